// The decoder's regression corpus (also the fuzzer's seed corpus): files
// named "valid-*" decode, files named "bad-*" are refused whole.
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesk
{
namespace
{

TEST(StateChunkCorpus, EveryFileDecodesWholeOrNotAtAll)
{
    const std::filesystem::path corpus = VESK_STATE_CORPUS_DIR;
    int valid = 0;
    int bad = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus))
    {
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto decoded = decodeStateChunk(bytes);
        const std::string name = file.path().filename().string();
        if (name.rfind("valid-", 0) == 0)
        {
            ++valid;
            ASSERT_TRUE(decoded.has_value()) << name;
            for (const auto& dump : decoded->loops)
                EXPECT_EQ(dump.samples.size(), static_cast<std::size_t>(dump.header.frameCount) * 2u) << name;
        }
        else
        {
            ++bad;
            EXPECT_FALSE(decoded.has_value()) << name;
        }
    }
    EXPECT_GT(valid, 0) << "corpus missing: " << corpus;
    EXPECT_GT(bad, 0) << "corpus missing: " << corpus;
}

} // namespace
} // namespace vesk
