// The loop field's arithmetic on its own: box sizes, radius from length, the
// volume mapping both ways, the id hash, the wobbly rim, angles, hit areas and
// the short-way-round position ramp.
#include "Loop.h"
#include "LoopFieldGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk
{
namespace
{

// Each case pairs a field size with the expected box side. 900 x 600 has 600 as its shorter side,
// which is capped to 512. 300 x 200 and 200 x 300 both give 200, so orientation does not matter. 0
// x 0 gives 1, so a degenerate field still yields a box at least one pixel wide.
TEST(LoopFieldGeometry, BoxSideIsTheShorterFieldSideCappedAt512)
{
    struct Case
    {
        int w, h, side;
    };
    for (const Case c : {Case{900, 600, 512}, Case{300, 200, 200}, Case{200, 300, 200},
                         Case{840, 760, 512}, Case{0, 0, 1}, Case{1, 5000, 1}})
        EXPECT_EQ(loopBoxSide(c.w, c.h), c.side) << c.w << "x" << c.h;
}

// The parameter `a` in the formula is the largest radius for the box. The cases use 94 for a 200
// px box and 250 for a 512 px box.
TEST(LoopFieldGeometry, RadiusGrowsWithTheSquareOfTheLogLength)
{
    // e = (log10 L + 2) / (log10 600 + 2); radius = 7 + (a - 7) e^2.
    const auto expected = [](float a, double seconds)
    {
        // A length of 0.01 s gives log10 = -2, so e = 0 and the radius is the 7 px floor. A length
        // of 600 s gives e = 1 and the full radius.
        const double e = (std::log10(seconds) + 2.0) / (std::log10(600.0) + 2.0);
        return static_cast<float>(7.0 + (a - 7.0) * e * e);
    };
    struct Case
    {
        float box;
        double seconds;
        float radius;
    };
    // The cases cover both ends of the range. Lengths past 600 s stay at the largest radius, and
    // lengths at or under 0.01 s, including 0, stay at 7. Boxes too small for a radius above 7,
    // such as 10 px and 1 px, also give 7.
    const Case cases[] = {
        {200.0f, 600.0, 94.0f},
        {200.0f, 10000.0, 94.0f},
        {512.0f, 600.0, 250.0f},
        {512.0f, 0.01, 7.0f},
        {512.0f, 0.005, 7.0f},
        {512.0f, 0.0, 7.0f},
        {512.0f, 1.0, expected(250.0f, 1.0)},
        {512.0f, 60.0, expected(250.0f, 60.0)},
        {10.0f, 600.0, 7.0f},
        {1.0f, 600.0, 7.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(loopRadius(c.box, c.box, c.seconds), c.radius, 1e-3)
            << c.box << " px box, " << c.seconds << " s";
    // Worked example for 1 s: e = 2 / 4.778 = 0.4186 and e^2 = 0.1752. The radius is then 7 + 243
    // x 0.1752 = 49.58.
    EXPECT_NEAR(loopRadius(512.0f, 512.0f, 1.0), 49.58f, 0.01f) << "1 s in the largest box";
}

// The cases trace two rules. The upper half runs linearly in dB, with 0 giving +12, 0.25 giving 6
// and 0.5 giving 0. The lower half is linear in amplitude, 2(1 - v), so 0.75 gives half amplitude
// and 0.95 gives a tenth. Positions at or past 1, and even 1 - 1e-9, floor at -160, while
// positions under 0 clamp to +12.
TEST(LoopFieldGeometry, VolumeMappingRunsFromPlus12AtTheTopToSilenceAtTheBottom)
{
    struct Case
    {
        double v, db;
    };
    for (const Case c :
         {Case{0.0, 12.0}, Case{0.25, 6.0}, Case{0.5, 0.0}, Case{0.75, 20.0 * std::log10(0.5)},
          Case{0.95, 20.0 * std::log10(0.1)}, Case{1.0, -160.0}, Case{1.0 - 1e-9, -160.0},
          Case{-0.5, 12.0}, Case{2.0, -160.0}})
        EXPECT_NEAR(volumeFromPosition(c.v), c.db, 1e-9) << "v = " << c.v;

    // Going the other way, anything louder than +12 maps to the top. Anything at or below -160,
    // including minus infinity and NaN, maps to the bottom at 1.
    struct Inverse
    {
        double db, v;
    };
    for (const Inverse c :
         {Inverse{12.0, 0.0}, Inverse{40.0, 0.0}, Inverse{6.0, 0.25}, Inverse{0.0, 0.5},
          Inverse{20.0 * std::log10(0.5), 0.75}, Inverse{-160.0, 1.0}, Inverse{-400.0, 1.0},
          Inverse{-std::numeric_limits<double>::infinity(), 1.0},
          Inverse{std::numeric_limits<double>::quiet_NaN(), 1.0}})
        EXPECT_NEAR(positionFromVolume(c.db), c.v, 1e-9) << c.db << " dB";

    // The round trip stops at 0.99 because positions just under 1 already floor to -160 and could
    // not come back unchanged.
    for (int i = 0; i < 100; ++i)
    {
        const double v = i / 100.0;
        EXPECT_NEAR(positionFromVolume(volumeFromPosition(v)), v, 1e-9) << "round trip at " << v;
    }
}

TEST(LoopFieldGeometry, IdHashMatchesTheMixerOnBothHalves)
{
    // Expected values from an independent implementation of the same mixer.
    struct Case
    {
        // The handles set bits in both 32-bit halves, so the expected values check that the upper
        // half also feeds the hash.
        VoiceHandle id;
        std::uint32_t hash;
    };
    for (const Case c :
         {Case{0, 3431391616u}, Case{1, 3270396080u}, Case{VoiceHandle{1} << 32, 1237664442u},
          Case{(VoiceHandle{7} << 32) | 5u, 2686879784u}, Case{~VoiceHandle{0}, 98204481u}})
        EXPECT_EQ(loopIdHash(c.id), c.hash) << c.id;
}

TEST(LoopFieldGeometry, RimTableAgreesWithTheFreeAngleFormulaAndStaysNearTheRadius)
{
    // The second shape departs from the defaults in every field, so the table and the direct
    // formula are compared away from the default values too.
    const RimShape shapes[] = {RimShape{}, RimShape{1.03f, 0.41f * 5.0f, 0.88f, 4.0f}};
    for (const RimShape& shape : shapes)
        for (const float t : {0.0f, 1.7f, 250.0f})
        {
            // The check at the end reads index 120 of this table.
            std::array<float, rimPointCount> table{};
            rimDistances(100.0f, 123456789u, t, shape, table);
            // W is the mean rim distance, the radius scaled by the shape's radius factor.
            const float w = 100.0f * shape.radiusFactor;
            for (int i = 0; i < rimPointCount; ++i)
            {
                // Index i sits at i/120 of a full turn, so index 120 lands back on index 0.
                // Comparing those two entries at the end checks that the outline closes.
                const float theta = static_cast<float>(i) / 120.0f * 6.2831853f;
                const float single = rimDistance(100.0f, theta, 123456789u, t, shape);
                // Harmonics from the table differ from direct sines only by rounding.
                EXPECT_NEAR(table[static_cast<std::size_t>(i)], single, 0.02f) << i;
                // Amplitudes sum to 1.26 x 0.075 + 0.62 x 0.022 of W.
                EXPECT_LE(std::abs(single - w), 0.109f * w) << i;
            }
            EXPECT_NEAR(table[0], table[120], 0.02f) << "the polyline closes";
        }
    // A zero radius still returns a distance of 1.
    EXPECT_EQ(rimDistance(0.0f, 0.3f, 1u, 0.0f, RimShape{}), 1.0f) << "at least 1";
}

TEST(LoopFieldGeometry, AnglesRunClockwiseFromTwelveOClock)
{
    struct Case
    {
        float x, y;
        double fraction;
    };
    // Screen y grows downwards, so (0, -10) is 12 o'clock and gives fraction 0. With x to the
    // right, (10, 0) gives a quarter turn, which means the fractions increase clockwise.
    for (const Case c : {Case{0, -10, 0.0}, Case{10, 0, 0.25}, Case{0, 10, 0.5}, Case{-10, 0, 0.75},
                         Case{10, -10, 0.125}, Case{-10, -10, 0.875}})
    {
        EXPECT_NEAR(fractionOfOffset({c.x, c.y}), c.fraction, 1e-6) << c.x << "," << c.y;
        // The angle returned for a fraction is in screen terms: its cosine and sine match the unit
        // offset the fraction came from.
        const float theta = angleOfFraction(c.fraction);
        const float length = std::hypot(c.x, c.y);
        EXPECT_NEAR(std::cos(theta), c.x / length, 1e-5) << c.fraction;
        EXPECT_NEAR(std::sin(theta), c.y / length, 1e-5) << c.fraction;
    }
}

TEST(LoopFieldGeometry, HitAreaIsAQuarterLargerPlusTenPixels)
{
    const juce::Point<float> centre(100.0f, 100.0f);
    // The hit radius is 1.25 r + 10. For r = 40 that is 60, so 160 is exactly on the edge and
    // 160.1 is just outside.
    EXPECT_TRUE(hitsCircle(centre, 40.0f, {160.0f, 100.0f}));
    EXPECT_FALSE(hitsCircle(centre, 40.0f, {160.1f, 100.0f}));
    // For r = 7 the hit radius is 18.75, so y = 81.25 is on the edge and y = 81 is outside.
    EXPECT_TRUE(hitsCircle(centre, 7.0f, {100.0f, 81.25f}));
    EXPECT_FALSE(hitsCircle(centre, 7.0f, {100.0f, 81.0f}));
}

TEST(LoopFieldGeometry, BoxCentresAreClampedInsideTheField)
{
    struct Case
    {
        juce::Rectangle<int> field;
        int side;
        juce::Point<float> wanted, clamped;
    };
    // With a 900 x 600 field and a 512 side, the centre stays within [256, 644] x [256, 344],
    // which is why y values of 366 and 900 both become 344. For the 300 x 200 field at offset (10,
    // 20) with side 200, the range is [110, 210] x [120, 120]. A side of 512 there gives the same
    // result as 200 would.
    const Case cases[] = {
        {{0, 0, 900, 600}, 512, {450, 300}, {450, 300}},
        {{0, 0, 900, 600}, 512, {450 + 66, 300 + 66}, {516, 344}},
        {{0, 0, 900, 600}, 512, {-50, 900}, {256, 344}},
        {{10, 20, 300, 200}, 200, {0, 0}, {110, 120}},
        {{10, 20, 300, 200}, 512, {400, 400}, {210, 120}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clampBoxCentre(c.field, c.side, c.wanted), c.clamped)
            << c.field.toString() << " " << c.wanted.toString();
}

TEST(LoopFieldGeometry, PositionRampTakesTheShortWayAcrossTwelveOClock)
{
    // The first argument keeps its whole turns and the second is moved by a full turn if that is
    // nearer. From 0.95, the target 0.05 becomes 1.05, and from 0.05, the target 0.95 becomes
    // -0.05.
    EXPECT_DOUBLE_EQ(shortWayTarget(0.95, 0.05), 1.05);
    EXPECT_NEAR(shortWayTarget(0.05, 0.95), -0.05, 1e-12);
    EXPECT_DOUBLE_EQ(shortWayTarget(3.2, 0.4), 3.4);

    LoopEngine engine;
    Loop circle(engine, 1, themeDark, false);
    circle.setBounds(0, 0, 200, 200);
    LoopDisplayRecord record;
    record.playing = true;
    record.lengthSeconds = 2.0;
    record.position = 0.95;
    // This is the first snapshot, so the ramp starts from 0. Reaching 0.95 by going backwards 0.05
    // is shorter than going forwards 0.95, so the unwrapped value ends at -0.05.
    circle.applySnapshot(record);
    for (int i = 0; i < Loop::positionRampTicks; ++i)
        circle.advanceAnimation();
    ASSERT_NEAR(circle.getAnimatedPosition(), 0.95, 1e-9);
    EXPECT_NEAR(circle.getUnwrappedPosition(), -0.05, 1e-9) << "from 0 backwards is shorter";

    record.position = 0.05;
    circle.applySnapshot(record);
    double previous = circle.getUnwrappedPosition();
    // The ramp from -0.05 to 0.05 must rise on every tick, never falling back through 0.95.
    for (int i = 0; i < Loop::positionRampTicks; ++i)
    {
        circle.advanceAnimation();
        EXPECT_GT(circle.getUnwrappedPosition(), previous) << "tick " << i << " goes forward";
        previous = circle.getUnwrappedPosition();
    }
    EXPECT_NEAR(circle.getUnwrappedPosition(), 0.05, 1e-9) << "a tenth of a turn forwards";
    EXPECT_NEAR(circle.getAnimatedPosition(), 0.05, 1e-9);
}

TEST(LoopFieldGeometry, LengthRampStartsAtTheFirstValueAndArrivesIn102Ticks)
{
    LoopEngine engine;
    Loop circle(engine, 1, themeDark, false);
    circle.setBounds(0, 0, 512, 512);
    LoopDisplayRecord record;
    // A zero length is ignored and the animated length stays at 0. The first positive length is
    // then taken without a ramp.
    record.lengthSeconds = 0.0;
    circle.applySnapshot(record);
    EXPECT_EQ(circle.getAnimatedLength(), 0.0) << "only positive lengths are taken";
    record.lengthSeconds = 600.0;
    circle.applySnapshot(record);
    EXPECT_EQ(circle.getAnimatedLength(), 600.0) << "the first length is taken at once";
    EXPECT_FLOAT_EQ(circle.getRadius(), 250.0f);
    record.lengthSeconds = 0.01;
    circle.applySnapshot(record);
    // After one tick short of the ramp length the value is still above the target. Only the final
    // tick lands exactly on 0.01 and the 7 px radius.
    for (int i = 0; i < Loop::lengthRampTicks - 1; ++i)
        circle.advanceAnimation();
    EXPECT_GT(circle.getAnimatedLength(), 0.01);
    circle.advanceAnimation();
    EXPECT_EQ(circle.getAnimatedLength(), 0.01);
    EXPECT_FLOAT_EQ(circle.getRadius(), 7.0f);
}

TEST(LoopFieldGeometry, TrailsFollowFastHeadsOnlyAndStayBounded)
{
    // A fixed seed makes the particle counts repeatable.
    std::mt19937 random(7);
    ParticleEmitter slow;
    // Moving 0.05 px per tick at 120 ticks a second gives a head speed of 6 px/s.
    for (int i = 0; i < 240; ++i)
        slow.feed({100.0f + 0.05f * static_cast<float>(i), 100.0f}, 1.0f / 120.0f, random);
    EXPECT_TRUE(slow.particles().empty()) << "6 px/s is below the 10 px/s threshold";

    ParticleEmitter fast;
    fast.feed({0.0f, 0.0f}, 1.0f / 120.0f, random);
    EXPECT_EQ(fast.velocity(), juce::Point<float>()) << "first feed";
    for (int i = 1; i <= 120; ++i)
        fast.feed({10.0f * static_cast<float>(i), 0.0f}, 1.0f / 120.0f, random);
    // 1200 px/s for a second: about (1200 - 10) x 0.08 = 95 particles once
    // the smoothed velocity has settled.
    EXPECT_GT(fast.particles().size(), 80u);
    EXPECT_LT(fast.particles().size(), 100u);
    for (const auto& p : fast.particles())
        // Backwards at 20..70 px/s within 0.55 rad, plus 6 % of the head: at
        // most 72 - 20 cos(0.55) forwards.
        EXPECT_LT(p.velocity.x, 72.0f - 17.0f) << "flies backwards";
    // Two hundred ticks are about 1.67 s, which is longer than the 1.25 s particle life.
    for (int i = 0; i < 200; ++i)
        fast.advance(1.0f / 120.0f);
    EXPECT_TRUE(fast.particles().empty()) << "life runs out after 1.25 s";

    ParticleEmitter flood;
    // The head jumps 400 px on every tick, so emission is far above the cap and the count must
    // stop at maxParticles.
    for (int i = 0; i < 2000; ++i)
        flood.feed({static_cast<float>(i % 2) * 400.0f, 0.0f}, 1.0f / 120.0f, random);
    EXPECT_EQ(flood.particles().size(), ParticleEmitter::maxParticles);
}

} // namespace
} // namespace vesk

namespace vesk
{
namespace
{

/// A circle alone in a 300 x 300 parent, painted on the theme background.
struct LoneCircle
{
    // The circle fills its 300 x 300 parent at the origin, so the circle's own coordinates are
    // also image pixels.
    explicit LoneCircle(int theme) : circle(engine, 42, theme, false)
    {
        parent.setBounds(0, 0, 300, 300);
        parent.addAndMakeVisible(circle);
        circle.setBounds(0, 0, 300, 300);
    }
    juce::Image paint(int theme)
    {
        // The image starts transparent. Filling it with the theme background lets any pixel the
        // circle leaves undrawn compare equal to that background.
        juce::Image image(juce::Image::ARGB, 300, 300, true);
        juce::Graphics g(image);
        g.fillAll(themePalette(theme).background);
        parent.paintEntireComponent(g, true);
        return image;
    }
    juce::Colour at(const juce::Image& image, double fraction)
    {
        // `rimPoint` gives a point in the circle's coordinates. Because the circle sits at the
        // origin, the point can be read straight from the image.
        const auto p = circle.rimPoint(fraction).roundToInt();
        return image.getPixelAt(p.x, p.y);
    }

    LoopEngine engine;
    juce::Component parent;
    Loop circle;
};

HeadInfo head(std::uint8_t kind, double phase, double rate, std::uint8_t note = 0,
              double gain = 1.0)
{
    HeadInfo h;
    h.kind = kind;
    h.phase = phase;
    h.rate = rate;
    h.note = note;
    h.gain = gain;
    return h;
}

TEST(LoopCircle, HeadsNotesAndTheMainHeadAreDrawnWhereTheyPlay)
{
    LoneCircle lone(themeDark);
    LoopDisplayRecord record;
    record.playing = true;
    record.lengthSeconds = 4.0;
    record.position = 0.9; // replaced by the kind-0 entry
    record.rate = -2.0;
    // The heads are given in this order: a backward note with gain 0.5, the active kind-0 head, an
    // inactive kind-1 head, and a note with note number 200.
    record.heads = {head(2, 0.75, -1.0, 60, 0.5), head(0, 0.125, 1.0), head(1, 0.5, 1.0),
                    head(2, 0.3, 1.0, 200)};
    lone.circle.applySnapshot(record);
    for (int i = 0; i < Loop::positionRampTicks; ++i)
        lone.circle.advanceAnimation();
    // The animated position follows the kind-0 head's phase rather than record.position. That
    // head's rate of 1 overrides the record's rate of -2.
    EXPECT_NEAR(lone.circle.getAnimatedPosition(), 0.125, 1e-9) << "the active head leads";
    EXPECT_EQ(lone.circle.getDirection(), 1) << "and its rate gives the direction";

    const ThemePalette& palette = themePalette(themeDark);
    const juce::Image image = lone.paint(themeDark);
    EXPECT_NE(lone.at(image, 0.5), palette.background) << "the inactive head's dot";
    EXPECT_NE(lone.at(image, 0.75), palette.background) << "the note's arrowhead";
    EXPECT_NE(lone.at(image, 0.3), palette.background) << "a note above 127 still draws";
    EXPECT_EQ(image.getPixelAt(150, 150), palette.background) << "dark rims are not filled";

    // Recording: a filled disc; armed: a hollow one (background inside).
    record.recording = true;
    lone.circle.applySnapshot(record);
    const juce::Point<int> main = lone.circle.rimPoint(0.125).roundToInt();
    EXPECT_EQ(lone.paint(themeDark).getPixelAt(main.x, main.y), palette.text);
    record.recording = false;
    record.armed = true;
    lone.circle.applySnapshot(record);
    EXPECT_EQ(lone.paint(themeDark).getPixelAt(main.x, main.y), palette.background);
}

TEST(LoopCircle, EveryMovingHeadLeavesATrailAndVanishedHeadsStopFeedingIt)
{
    LoneCircle lone(themeSmile);
    LoopDisplayRecord record;
    record.playing = true;
    record.lengthSeconds = 2.0;
    // Snapshots arrive on every second tick while animation runs on every tick, giving half as
    // many snapshots as frames.
    for (int tick = 0; tick < 120; ++tick)
    {
        const double p = tick / 120.0;
        record.heads = {head(0, p, 1.0), head(1, 1.0 - p, -1.0),
                        head(2, p * 2.0 - std::floor(p * 2.0), 1.0, 64)};
        if (tick % 2 == 0)
            lone.circle.applySnapshot(record);
        lone.circle.advanceAnimation();
    }
    const std::size_t withNotes = lone.circle.particleCount();
    EXPECT_GT(lone.circle.mainEmitter().particles().size(), 0u);
    EXPECT_GT(withNotes, lone.circle.mainEmitter().particles().size())
        << "the inactive head and the note trail too";

    // Heads gone: trails fade out within 1.25 s and nothing new appears.
    record.heads.clear();
    record.playing = false;
    lone.circle.applySnapshot(record);
    // One hundred sixty ticks are about 1.33 s, which exceeds the 1.25 s particle life, so every
    // trail has died out.
    for (int tick = 0; tick < 160; ++tick)
        lone.circle.advanceAnimation();
    EXPECT_EQ(lone.circle.particleCount(), 0u);

    const juce::Image image = lone.paint(themeSmile);
    EXPECT_NE(image.getPixelAt(150, 150), themePalette(themeSmile).background)
        << "the smile blob fills the circle";
}

} // namespace
} // namespace vesk
