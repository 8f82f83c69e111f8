// The grid protocol's byte level: level-map packing and the stream splitter
// with pieces, unknown headers and random garbage.
#include "FakeGrid.h"
#include "GridProtocol.h"

#include <gtest/gtest.h>

#include <random>

namespace vesk
{
namespace
{

// One decoded message, with the header and its own copy of the payload. The defaulted equality
// lets whole message lists be compared in one EXPECT_EQ.
struct Message
{
    std::uint8_t header;
    std::vector<std::uint8_t> payload;
    bool operator==(const Message&) const = default;
};

// Feeds the bytes to a fresh reader in pieces of the given size, with the last piece shorter, and
// collects what comes out. The same stream can then be split at different points and the results
// compared.
std::vector<Message> splitAll(GridLink link, std::span<const std::uint8_t> bytes, std::size_t piece)
{
    GridFrameReader reader(link);
    std::vector<Message> messages;
    // With the 45-byte stream below and pieces of 33, the reader sees 33 bytes and then 12.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        reader.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)),
                    [&](std::uint8_t header, std::span<const std::uint8_t> payload) {
                        messages.push_back({header, {payload.begin(), payload.end()}});
                    });
    return messages;
}

TEST(GridProtocol, LevelMapPacksTwoLevelsPerByteHighNibbleFirst)
{
    std::array<std::uint8_t, 64> levels{};
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<std::uint8_t>((i * 7) % 16);
    levels[5] = 40; // out of range: clamped to 15

    // Offsets 8 and 16 become bytes 1 and 2. The three-byte head plus 64 levels at two per byte
    // gives 35 bytes.
    const auto bytes = encodeLevelMap(8, 16, levels);
    ASSERT_EQ(bytes.size(), 35u);
    EXPECT_EQ(bytes[0], 0x1A);
    EXPECT_EQ(bytes[1], 8);
    EXPECT_EQ(bytes[2], 16);
    EXPECT_EQ(bytes[3], 0x07);           // levels 0 and 7
    EXPECT_EQ(bytes[4], (14 << 4) | 5);  // levels 14 and 21 % 16
    EXPECT_EQ(bytes[5], (12 << 4) | 15); // level 28 % 16, then the clamped 40

    // Decoding gives back the clamped 15, not 40, so the expected array is set to 15 before the
    // round trip.
    levels[5] = 15;
    EXPECT_EQ(decodeLevelMap(std::span<const std::uint8_t, 32>(bytes.data() + 3, 32)), levels);
}

TEST(GridProtocol, MessagesSplitAcrossReadsComeOutWhole)
{
    // size, an id, a key down, a key up, a query response.
    std::vector<std::uint8_t> stream = {0x03, 16, 8, 0x01};
    // The id message carries 32 bytes, so the text is padded with zeros. The stream is 4 + 32 + 9
    // = 45 bytes.
    const std::string id = "monome 128";
    // Byte by byte: g++ 12 with -fsanitize=thread warns falsely on a ranged insert here.
    for (std::size_t i = 0; i < 32; ++i)
        stream.push_back(i < id.size() ? static_cast<std::uint8_t>(id[i]) : 0);
    for (const std::uint8_t byte : {0x21, 3, 4, 0x20, 3, 4, 0x00, 1, 1})
        stream.push_back(byte);

    const auto whole = splitAll(GridLink::deviceToHost, stream, stream.size());
    ASSERT_EQ(whole.size(), 5u);
    EXPECT_EQ(whole[0], (Message{0x03, {16, 8}}));
    EXPECT_EQ(whole[1].header, 0x01);
    EXPECT_EQ(whole[1].payload.size(), 32u);
    EXPECT_EQ(whole[2], (Message{0x21, {3, 4}}));
    EXPECT_EQ(whole[3], (Message{0x20, {3, 4}}));
    EXPECT_EQ(whole[4], (Message{0x00, {1, 1}}));
    // Pieces of 1 and 2 cut every message, and pieces of 5 and 33 both end inside the id payload,
    // which spans bytes 4 to 35.
    for (const std::size_t piece : {1u, 2u, 5u, 33u})
        EXPECT_EQ(splitAll(GridLink::deviceToHost, stream, piece), whole) << "pieces of " << piece;
}

TEST(GridProtocol, UnknownHeadersAreSkippedByteByByte)
{
    // The 1 and 2 after each known header are read as payload, not as headers. The skipped bytes
    // are 0xFF, 0x7E, 0x55, 0x9A, 0xE0 and the trailing 0x10, six in all.
    const std::vector<std::uint8_t> stream = {0xFF, 0x7E, 0x21, 1, 2, 0x55,
                                              0x9A, 0xE0, 0x20, 1, 2, 0x10};
    GridFrameReader reader(GridLink::deviceToHost);
    std::vector<Message> messages;
    reader.feed(stream,
                [&](std::uint8_t header, std::span<const std::uint8_t> payload) {
                    messages.push_back({header, {payload.begin(), payload.end()}});
                });
    EXPECT_EQ(messages, (std::vector<Message>{{0x21, {1, 2}}, {0x20, {1, 2}}}));
    EXPECT_EQ(reader.skippedBytes(), 6u);
}

TEST(GridProtocol, RandomGarbageOnlyEverYieldsMessagesOfTheirFixedLength)
{
    // A fixed seed gives the same garbage on every run, so a failure repeats.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const GridLink link : {GridLink::deviceToHost, GridLink::hostToDevice})
    {
        std::vector<std::uint8_t> garbage(1 << 16);
        for (auto& b : garbage)
            b = static_cast<std::uint8_t>(byte(random));
        GridFrameReader reader(link);
        std::size_t consumed = 0;
        std::size_t messages = 0;
        // 65536 bytes in 97-byte pieces make 675 full pieces and one of 61, so messages straddle
        // piece edges.
        for (std::size_t at = 0; at < garbage.size(); at += 97)
            reader.feed(std::span<const std::uint8_t>(garbage).subspan(
                            at, std::min<std::size_t>(97, garbage.size() - at)),
                        [&](std::uint8_t header, std::span<const std::uint8_t> payload)
                        {
                            // Each emitted message must have exactly the payload length its link
                            // assigns to its header.
                            ASSERT_EQ(static_cast<int>(payload.size()),
                                      gridPayloadLength(link, header));
                            // The header byte counts along with its payload, so consumed plus
                            // skipped covers every finished message.
                            consumed += 1 + payload.size();
                            ++messages;
                        });
        // At least one header was recognised, so the length check above really ran.
        EXPECT_GT(messages, 0u);
        // Every byte is either skipped, part of a message, or of the one unfinished message.
        EXPECT_LE(garbage.size() - consumed - reader.skippedBytes(), gridmsg::maxPayload + 1);
    }
}

TEST(GridProtocol, FakeGridAnswersTheQueriesAndLogsLedMessages)
{
    // The id "unit" is shorter than the 32-byte field, so the reply pads it with zeros; reply[8]
    // checks this.
    FakeGrid grid({.cols = 8, .rows = 16, .id = "unit", .silent = false});
    std::vector<std::string> log;
    grid.onLog = [&](const std::string& line) { log.push_back(line); };

    std::array<std::uint8_t, 64> levels{};
    levels[0] = 15;
    levels[63] = 3;
    const auto map = encodeLevelMap(0, 8, levels);
    std::vector<std::uint8_t> host = {0x00, 0x01, 0x05, 0xEE, 0x19, 0x00, 0x12};
    host.insert(host.end(), map.begin(), map.end());

    // Replies follow request order: the query answer, the 33-byte id message, then the size
    // message with 8 columns and 16 rows.
    const auto reply = grid.receive(host);
    ASSERT_EQ(reply.size(), 3u + 33u + 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 3),
              (std::vector<std::uint8_t>{0x00, 1, 1}));
    EXPECT_EQ(reply[3], 0x01);
    EXPECT_EQ(std::string(reply.begin() + 4, reply.begin() + 8), "unit");
    EXPECT_EQ(reply[8], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.end() - 3, reply.end()),
              (std::vector<std::uint8_t>{0x03, 8, 16}));

    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "query");
    EXPECT_EQ(log[3], "all-level 0");
    EXPECT_EQ(log[4], "all-off");
    // The map line gives offsets 0 and 8, then the levels in order: first levels[0] = 15, last
    // levels[62] = 0 and levels[63] = 3.
    EXPECT_EQ(log[5].substr(0, 11), "map 0 8 15 ");
    EXPECT_EQ(log[5].substr(log[5].size() - 4), " 0 3");
    ASSERT_EQ(grid.ledMaps().size(), 1u);
    EXPECT_EQ(grid.ledMaps()[0].levels, levels);
}

TEST(GridProtocol, GridSizeTextParses)
{
    struct Case
    {
        const char* text;
        bool ok;
        int cols, rows;
    };
    // Rejected: a zero side, a missing side, 256, another separator and trailing text.
    for (const Case c :
         {Case{"16x8", true, 16, 8}, Case{"8x8", true, 8, 8}, Case{"16x16", true, 16, 16},
          Case{"0x8", false, 0, 0}, Case{"16x", false, 0, 0}, Case{"256x8", false, 0, 0},
          Case{"16*8", false, 0, 0}, Case{"16x8x", false, 0, 0}})
    {
        int cols = 0, rows = 0;
        EXPECT_EQ(parseGridSize(c.text, cols, rows), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(cols, c.cols) << c.text;
            EXPECT_EQ(rows, c.rows) << c.text;
        }
    }
}

} // namespace
} // namespace vesk
