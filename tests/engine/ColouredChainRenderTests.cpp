// The voice chain's output against the reference values taken before its
// kernels were vectorised: the same samples to within -120 dB of the render's
// peak (on x86-64 they are identical to the last bit).
#include "ColouredChainRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vesk
{
namespace
{

constexpr double reference[] = {
#include "fixtures/ColouredChainReference.inc"
};

TEST(ColouredChainRender, PlaysTheReferenceSamplesWithinMinus120Db)
{
    const std::vector<double> rendered = test::renderColouredChain();
    ASSERT_EQ(rendered.size(), std::size(reference));
    double peak = 0.0;
    for (const double v : reference)
        peak = std::max(peak, std::abs(v));
    ASSERT_GT(peak, 0.1) << "the reference render is (nearly) silent";
    const double tolerance = peak * std::pow(10.0, -120.0 / 20.0);
    for (std::size_t i = 0; i < rendered.size(); ++i)
        ASSERT_NEAR(rendered[i], reference[i], tolerance)
            << (i % 2 == 0 ? "left" : "right") << " channel, frame "
            << i / 2 * test::colouredRenderStride;
}

} // namespace
} // namespace vesk
