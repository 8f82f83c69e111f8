// The head diagnostics: the lines a voice writes for commands, window
// changes, cuts and wraps, and its quarter-second status line.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test
{
namespace
{

// Sink callback with the engine's (line, context) signature: the context must be the
// std::vector<std::string> passed to setHeadDiagnosticsSink, and each delivered line is copied
// onto its end.
void collect(const char* line, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& prefix)
{
    std::vector<std::string> result;
    for (const std::string& line : lines)
    {
        // rfind with start position 0 can only match at the front, so this is a prefix test that
        // never scans the rest of the line.
        if (line.rfind(prefix, 0) == 0)
            result.push_back(line);
    }
    return result;
}

TEST(VoiceHeadDiagnostics, CommandWindowCutAndStatusLines)
{
    EngineHarness h(48000.0, 1024);
    std::vector<std::string> lines;
    h.engine.setHeadDiagnosticsSink(&collect, &lines);
    // The window of 0.1 s at 48 kHz is 4,800 frames, the wrap period the later checks count.
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.1);
    h.run(1024);
    h.engine.flushHeadDiagnostics();
    // Clearing after the first block's flush drops its status line at frame 1,024, so only lines
    // caused from here on are checked.
    lines.clear();

    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.engine.flushHeadDiagnostics();
    ASSERT_EQ(lines.size(), 2u);
    // t=0.021s is the clock after the first 1,024-frame block: 1,024 / 48,000 = 0.0213 s.
    EXPECT_EQ(lines[0], "[HEADDBG_CMD voice=0 t=0.021s setPlaybackEnabled(1) prev=0\n");
    EXPECT_EQ(lines[1], "[HEADDBG_CMD voice=0 t=0.021s setRecordEnabled(1) prev=0 state=0\n");

    lines.clear();
    // Brings the clock to exactly 48,000 frames, so the later window change happens at t=1.000s.
    h.run(48000 - 1024);
    h.engine.flushHeadDiagnostics();
    // One wrap every 4,800 frames.
    const auto wraps = startingWith(lines, "[HEADDBG_CUT kind=wrap voice=0 ");
    // 46,976 frames run at rate 1 from phase 0: 46,976 / 4,800 = 9.79, so nine whole wraps.
    EXPECT_EQ(wraps.size(), 9u);
    ASSERT_FALSE(wraps.empty());
    EXPECT_NE(wraps[0].find("audible=1 target=0.00 oldActive{phase=4800.00 rate=1.0000 "
                            "state=Playing} oldInactive{"),
              std::string::npos)
        << wraps[0];
    EXPECT_NE(wraps[0].find("newActive{phase=0.00 rate=1.0000 state=FadeIn} newInactive{"
                            "phase=4800.00 rate=1.0000 state=FadeOut}\n"),
              std::string::npos)
        << wraps[0];
    // At most one status line per 12,000 frames, at block ends: 1,024 (the
    // first block, before this run), then 13,312, 25,600 and 37,888.
    const auto status = startingWith(lines, "[HEADDBG voice=0 ");
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0].rfind("[HEADDBG voice=0 t=0.277s req=1 aud=1 fullStop=0 recEn=1 "
                              "recState=1 loop=[0,4800) active{phase=",
                              0),
              0u)
        << status[0];

    lines.clear();
    // The new window [9,600, 14,400) excludes the head's current phase, so the change forces a
    // cut.
    ASSERT_EQ(h.engine.queueLoopWindow(loop, 0.2, 0.3), EngineStatus::ok);
    // One frame is enough for the queued window to take effect and emit its three lines in this
    // order.
    h.run(1);
    h.engine.flushHeadDiagnostics();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("[HEADDBG_BOUNDARY_SET voice=0 t=1.000s loop=[9600,14400) phase=", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" outside=1 forceCut=1 activeState=Playing activeRate=1.0000]\n"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("[HEADDBG_BOUNDARY voice=0 t=1.000s outside=1 forceCut=1 phase=", 0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("[HEADDBG_CUT kind=explicit voice=0 t=1.000s audible=1 ", 0), 0u)
        << lines[2];
}

TEST(VoiceHeadDiagnostics, SilentWithoutASink)
{
    EngineHarness h(48000.0, 256);
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.1);
    std::vector<std::string> lines;
    h.engine.transport(loop, 2);
    h.run(48000);
    h.engine.setHeadDiagnosticsSink(&collect, &lines);
    // flushHeadDiagnostics returns how many lines it delivered; zero here shows nothing was
    // buffered during the 48,000 frames run with no sink installed.
    EXPECT_EQ(h.engine.flushHeadDiagnostics(), 0u) << "nothing was collected while off";
}

} // namespace
} // namespace vesk::test
