// The `o` table: argument rules, defaults, the wrong call forms and the
// values handed to the host API (a spy records them), plus o.bpm feeding
// the musical clock.
#include "DefaultRuntimeHostApi.h"
#include "LuaRuntime.h"
#include "LuaScriptChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk
{
namespace
{

// Records what the scripting layer asks for and answers from fields the
// test sets. failWith != "" makes every operation fail with that text;
// throwText != "" makes it throw instead.
class SpyHostApi final : public RuntimeHostApi
{
public:
    // Checks the Lua `o` table in two ways. First, against SpyHostApi: a script calls an o
    // function, which checks its arguments, fills in defaults, turns beats into seconds and calls
    // the host. The spy stores the arguments in public fields, and the test reads them back;
    // setting failWith or throwText makes the spy's calls fail or throw. Second, the LuaOApiTest
    // fixture runs the same functions on the in-memory host to check error messages, argument
    // errors, loops that survive a reset, and the tempo reaching the clock scheduler.
    HostValue<int> create(const LoopCreateOptions& options) override
    {
        // record runs first, so in throw mode created keeps its old value while the call name is
        // still logged.
        record("create");
        created = options;
        return answer(nextId);
    }
    HostResult destroy(int id) override { return plain("destroy", id); }
    HostResult clear(int id) override { return plain("clear", id); }
    HostValue<std::vector<int>> list() override
    {
        record("list");
        return answer(ids);
    }
    // The patch is stored before plain runs, so it is kept even when the call then fails or
    // throws.
    HostResult setLoop(int id, const LoopPropsPatch& patch) override
    {
        loopPatch = patch;
        return plain("setLoop", id);
    }
    HostValue<RuntimeLoopState> getLoop(int id) override
    {
        lastId = id;
        record("getLoop");
        return answer(loopState);
    }
    HostResult record(int id, bool on) override
    {
        lastFlag = on;
        return plain("record", id);
    }
    HostResult play(int id, bool on) override
    {
        lastFlag = on;
        return plain("play", id);
    }
    HostResult jump(int id, double seconds) override
    {
        lastNumber = seconds;
        return plain("jump", id);
    }
    HostResult jumpNormalized(int id, double position) override
    {
        lastNumber = position;
        return plain("jumpNormalized", id);
    }
    // In failure mode the tempo is still stored and only the answer reports the failure; in throw
    // mode record throws before the store.
    HostValue<double> setBpm(double bpm) override
    {
        record("setBpm");
        tempo = bpm;
        return answer(tempo);
    }
    HostValue<double> getBpm() override
    {
        record("getBpm");
        return answer(tempo);
    }
    HostResult setEngine(const EnginePropsPatch& patch) override
    {
        enginePatch = patch;
        // setEngine takes no id, so it passes 0; a lastId of 0 therefore shows that the engine
        // form was reached.
        return plain("setEngine", 0);
    }
    HostValue<RuntimeEngineState> getEngine() override
    {
        record("getEngine");
        return answer(engineState);
    }

    // Names are the host method names, such as destroy and jumpNormalized, not the Lua names, and
    // they are appended in call order.
    std::vector<std::string> calls;
    // Empty means success; otherwise every answer fails with this text.
    std::string failWith;
    // Empty means no throw; otherwise record throws std::runtime_error with this text after
    // logging the call.
    std::string throwText;
    // The id every create returns.
    int nextId = 7;
    std::vector<int> ids;
    // Returned by getBpm; CreateLength changes it to vary the tempo that the beats conversion
    // uses.
    double tempo = 120.0;
    LoopCreateOptions created;
    LoopPropsPatch loopPatch;
    EnginePropsPatch enginePatch;
    RuntimeLoopState loopState;
    RuntimeEngineState engineState;
    // Stays -1 until a call carrying an id arrives.
    int lastId = -1;
    bool lastFlag = false;
    double lastNumber = 0.0;

private:
    // Appends before throwing, so a call that throws is still counted.
    void record(const char* call)
    {
        calls.emplace_back(call);
        if (!throwText.empty())
            throw std::runtime_error(throwText);
    }
    // Only failWith is checked here, because throwing has already happened in record.
    template <typename T> HostValue<T> answer(const T& value)
    {
        return failWith.empty() ? HostValue<T>::success(value) : HostValue<T>::failure(failWith);
    }
    HostResult plain(const char* call, int id)
    {
        lastId = id;
        record(call);
        return failWith.empty() ? HostResult::success() : HostResult::failure(failWith);
    }
};

class LuaOApiSpyTest : public ::testing::Test
{
protected:
    // spy stays valid after ownership moves into the runtime, because lua owns it for the
    // fixture's whole life.
    LuaOApiSpyTest()
    {
        auto owned = std::make_unique<SpyHostApi>();
        spy = owned.get();
        lua = std::make_unique<LuaRuntime>(std::move(owned));
    }

    void expect(const std::string& code) { test::expectScript(*lua, code); }

    SpyHostApi* spy = nullptr;
    std::unique_ptr<LuaRuntime> lua;
};

TEST_F(LuaOApiSpyTest, CreateWithoutOptionsMakesATenSecondLoopWithFullGains)
{
    expect(R"(
        local id = o.create()
        expect_eq(id, 7, 'the host id')
        expect_eq(math.type(id), 'integer', 'an integer id')
    )");
    // With no options: 10 seconds, pre and rec at 1, and every fade, slew, db and pan at 0.
    const LoopCreateOptions& c = spy->created;
    EXPECT_EQ(c.seconds, 10.0);
    EXPECT_EQ(c.pre, 1.0);
    EXPECT_EQ(c.rec, 1.0);
    for (const double zero : {c.fade, c.preSlew, c.recSlew, c.db, c.dbSlew, c.pan, c.panSlew})
        EXPECT_EQ(zero, 0.0);
}

TEST_F(LuaOApiSpyTest, CreateLength)
{
    struct Case
    {
        const char* options;
        double tempo;
        double seconds;
    };
    // Length is beats * 60 / tempo when beats > 0: 8 at 120 gives 4, 3 at 90 gives 2, and beats 2
    // beats seconds 3 to give 1. With beats <= 0, seconds is used; a numeric string is converted;
    // seconds <= 0 or NaN falls back to 10; nil options means defaults.
    const Case cases[] = {
        {"{beats = 8}", 120.0, 4.0},
        {"{beats = 3}", 90.0, 2.0},
        {"{seconds = 3, beats = 2}", 120.0, 1.0},
        {"{seconds = 3, beats = 0}", 120.0, 3.0},
        {"{seconds = 3, beats = -4}", 120.0, 3.0},
        {"{seconds = '2.5'}", 120.0, 2.5},
        {"{seconds = 0}", 120.0, 10.0},
        {"{seconds = -2}", 120.0, 10.0},
        {"{seconds = 0/0}", 120.0, 10.0},
        {"nil", 120.0, 10.0},
    };
    for (const Case& c : cases)
    {
        spy->tempo = c.tempo;
        spy->created = {};
        // assert turns a nil return into an error, so run reports ok only when create succeeded.
        const RunResult result = lua->run(std::string("assert(o.create(") + c.options + "))", "=t");
        ASSERT_TRUE(result.ok) << c.options << ": " << result.message;
        // EXPECT_DOUBLE_EQ allows the rounding that comes from dividing by the tempo.
        EXPECT_DOUBLE_EQ(spy->created.seconds, c.seconds) << c.options;
    }
}

TEST_F(LuaOApiSpyTest, CreatePassesEveryOption)
{
    // Each snake_case key must reach its camelCase field; the values are all different, so a swap
    // would show.
    expect("assert(o.create{seconds = 2, fade = 0.1, pre = 0.5, pre_slew = 0.2, rec = 0.25, "
           "rec_slew = 0.3, db = -6, db_slew = 0.4, pan = -0.5, pan_slew = 0.6})");
    const LoopCreateOptions& c = spy->created;
    EXPECT_EQ(c.seconds, 2.0);
    EXPECT_EQ(c.fade, 0.1);
    EXPECT_EQ(c.pre, 0.5);
    EXPECT_EQ(c.preSlew, 0.2);
    EXPECT_EQ(c.rec, 0.25);
    EXPECT_EQ(c.recSlew, 0.3);
    EXPECT_EQ(c.db, -6.0);
    EXPECT_EQ(c.dbSlew, 0.4);
    EXPECT_EQ(c.pan, -0.5);
    EXPECT_EQ(c.panSlew, 0.6);
}

TEST_F(LuaOApiSpyTest, UnknownKeysAreIgnored)
{
    // A number first picks the loop form and a table alone picks the engine form; both return true
    // even though no key was known.
    expect(R"(
        expect_eq(o.set(7, {reverb = 0.2}), true, 'loop form')
        expect_eq(o.set({reverb = 0.2, bpm = 3}), true, 'engine form')
    )");
    const LoopPropsPatch& p = spy->loopPatch;
    for (const auto& field :
         {p.seconds, p.fade, p.pre, p.preSlew, p.rec, p.recSlew, p.db, p.dbSlew, p.pan, p.panSlew})
        EXPECT_FALSE(field.has_value());
    EXPECT_FALSE(spy->enginePatch.inDb.has_value());
    EXPECT_FALSE(spy->enginePatch.rvModDepthSlew.has_value());
    EXPECT_EQ(spy->lastId, 0) << "the engine form reached setEngine";
}

TEST_F(LuaOApiSpyTest, SetLoopPassesPresentValuesAndBeatsReplaceSeconds)
{
    // The string '-3' is converted to a number, and 2 beats at the default 120 bpm give 1.0
    // second, replacing seconds = 9.
    expect("assert(o.set(3, {pan = 0.25, db = '-3', beats = 2, seconds = 9}))");
    EXPECT_EQ(spy->lastId, 3);
    EXPECT_EQ(spy->loopPatch.pan, 0.25);
    EXPECT_EQ(spy->loopPatch.db, -3.0);
    EXPECT_EQ(spy->loopPatch.seconds, 1.0) << "2 beats at 120 bpm";
    EXPECT_FALSE(spy->loopPatch.fade.has_value());

    expect("assert(o.set(3, {beats = 0, seconds = 9}))");
    EXPECT_EQ(spy->loopPatch.seconds, 9.0) << "beats <= 0 leave seconds alone";
}

// Property name -> value the test writes; the mapping below states which
// field each name must reach.
struct EngineField
{
    const char* name;
    std::optional<double> EnginePropsPatch::*patch;
    double RuntimeEngineState::*state;
};

const EngineField engineFields[] = {
    {"in_db", &EnginePropsPatch::inDb, &RuntimeEngineState::inDb},
    {"dry_db", &EnginePropsPatch::dryDb, &RuntimeEngineState::dryDb},
    {"wet_db", &EnginePropsPatch::wetDb, &RuntimeEngineState::wetDb},
    {"in_db_slew", &EnginePropsPatch::inDbSlew, &RuntimeEngineState::inDbSlew},
    {"dry_db_slew", &EnginePropsPatch::dryDbSlew, &RuntimeEngineState::dryDbSlew},
    {"wet_db_slew", &EnginePropsPatch::wetDbSlew, &RuntimeEngineState::wetDbSlew},
    {"rv_predelay", &EnginePropsPatch::rvPredelay, &RuntimeEngineState::rvPredelay},
    {"rv_predelay_slew", &EnginePropsPatch::rvPredelaySlew, &RuntimeEngineState::rvPredelaySlew},
    {"rv_in", &EnginePropsPatch::rvIn, &RuntimeEngineState::rvIn},
    {"rv_in_slew", &EnginePropsPatch::rvInSlew, &RuntimeEngineState::rvInSlew},
    {"rv_lpf", &EnginePropsPatch::rvLpf, &RuntimeEngineState::rvLpf},
    {"rv_lpf_slew", &EnginePropsPatch::rvLpfSlew, &RuntimeEngineState::rvLpfSlew},
    {"rv_hpf", &EnginePropsPatch::rvHpf, &RuntimeEngineState::rvHpf},
    {"rv_hpf_slew", &EnginePropsPatch::rvHpfSlew, &RuntimeEngineState::rvHpfSlew},
    {"rv_damp", &EnginePropsPatch::rvDamp, &RuntimeEngineState::rvDamp},
    {"rv_damp_slew", &EnginePropsPatch::rvDampSlew, &RuntimeEngineState::rvDampSlew},
    {"rv_mod_freq", &EnginePropsPatch::rvModFreq, &RuntimeEngineState::rvModFreq},
    {"rv_mod_freq_slew", &EnginePropsPatch::rvModFreqSlew, &RuntimeEngineState::rvModFreqSlew},
    {"rv_mod_depth", &EnginePropsPatch::rvModDepth, &RuntimeEngineState::rvModDepth},
    {"rv_mod_depth_slew", &EnginePropsPatch::rvModDepthSlew, &RuntimeEngineState::rvModDepthSlew},
};

TEST_F(LuaOApiSpyTest, EnginePropertiesReachTheirFieldsBothWays)
{
    // Gives the properties the values 1 to 20 in table order and the state fields 101 to 120, so
    // any crossed mapping shows up as a wrong number. std::to_string writes them as text such as
    // 1.000000.
    std::string set = "assert(o.set{";
    std::string check = "local e = o.get()\n";
    double value = 1.0;
    for (const EngineField& field : engineFields)
    {
        set += std::string(field.name) + " = " + std::to_string(value) + ", ";
        spy->engineState.*field.state = value + 100.0;
        check += "expect_eq(e." + std::string(field.name) + ", " + std::to_string(value + 100.0) +
                 ", '" + field.name + "')\n";
        value += 1.0;
    }
    spy->engineState.bpm = 97.0;
    // Lua accepts the trailing comma left before the closing brace.
    expect(set + "})\n" + check + "expect_eq(e.bpm, 97.0, 'bpm')");

    value = 1.0;
    for (const EngineField& field : engineFields)
    {
        // Comparing an optional with a double is true only when the optional is engaged and holds
        // that value.
        EXPECT_EQ(spy->enginePatch.*field.patch, value) << field.name;
        value += 1.0;
    }
}

TEST_F(LuaOApiSpyTest, LoopStateTable)
{
    RuntimeLoopState& s = spy->loopState;
    // Designated initializers must follow the declaration order of RuntimeLoopState.
    s = RuntimeLoopState{.loopId = 4,
                         .playing = true,
                         .recording = false,
                         .pos = 1.5,
                         .posNorm = 0.25,
                         .seconds = 6.0,
                         .allocSeconds = 26.0,
                         .fade = 0.1,
                         .pre = 0.9,
                         .preSlew = 0.2,
                         .rec = 0.8,
                         .recSlew = 0.3,
                         .db = -3.0,
                         .dbSlew = 0.4,
                         .pan = 0.5,
                         .panSlew = 0.6};
    // 16 keys: loop_id, the two flags and the 13 numbers, so the count proves that no other key is
    // present.
    expect(R"(
        local l = o.get(4)
        expect_eq(l.loop_id, 4, 'loop_id')
        expect_eq(math.type(l.loop_id), 'integer', 'loop_id is an integer')
        expect_eq(l.playing, true, 'playing')
        expect_eq(l.recording, false, 'recording')
        local expected = {pos = 1.5, pos_norm = 0.25, seconds = 6.0, alloc_seconds = 26.0,
                          fade = 0.1, pre = 0.9, pre_slew = 0.2, rec = 0.8, rec_slew = 0.3,
                          db = -3.0, db_slew = 0.4, pan = 0.5, pan_slew = 0.6}
        local count = 0
        for key, value in pairs(expected) do expect_eq(l[key], value, key) end
        for _ in pairs(l) do count = count + 1 end
        expect_eq(count, 16, 'no other keys')
    )");
    EXPECT_EQ(spy->lastId, 4);
}

TEST_F(LuaOApiSpyTest, FlagsNumbersAndListReachTheHost)
{
    spy->ids = {2, 5, 9};
    // The host's vector comes back as a Lua sequence starting at index 1, in the same order.
    expect(R"(
        expect_eq(o.list(), {2, 5, 9}, 'list keeps the host order, 1-based')
        expect_eq(o.record(5, 0), true, 'record')
    )");
    EXPECT_TRUE(spy->lastFlag) << "0 is true in Lua";
    expect("assert(o.play(5))");
    EXPECT_FALSE(spy->lastFlag) << "a missing flag is false";
    expect("assert(o.jump(5, 1.25))");
    EXPECT_EQ(spy->lastNumber, 1.25);
    // Like the other numeric arguments, the string '0.5' is converted before it reaches the host.
    expect("assert(o.jumpn(5, '0.5'))");
    EXPECT_EQ(spy->lastNumber, 0.5);
    EXPECT_EQ(spy->calls.back(), "jumpNormalized");
    expect("assert(o.clear(5)); assert(o.delete(5))");
    EXPECT_EQ(spy->calls.back(), "destroy");
}

TEST_F(LuaOApiSpyTest, HostFailuresComeBackAsNilAndTheText)
{
    // Covers every o function that reaches the host, both forms of o.set and o.get, and create and
    // set with beats, which also need the tempo.
    const char* calls[] = {
        "o.create()",        "o.create{beats = 4}",
        "o.delete(1)",       "o.clear(1)",
        "o.list()",          "o.set(1, {pan = 0})",
        "o.set{in_db = 0}",  "o.set(1, {beats = 2})",
        "o.get()",           "o.get(1)",
        "o.record(1, true)", "o.play(1, true)",
        "o.jump(1, 0)",      "o.jumpn(1, 0)",
        "o.bpm()",           "o.bpm(100)",
    };
    // The first pass makes the host return a failure and the second makes it throw; a script must
    // see nil and the text in both cases.
    for (const char* text : {"engine_unavailable", "spy exploded"})
    {
        const bool throwing = std::string(text) == "spy exploded";
        spy->failWith = throwing ? "" : text;
        spy->throwText = throwing ? text : "";
        for (const char* call : calls)
        {
            const std::string code = std::string("local r, e = ") + call +
                                     "\nexpect_eq({r == nil, e}, {true, '" + text + "'}, '" + call +
                                     "')";
            expect(code);
        }
    }
}

TEST_F(LuaOApiSpyTest, IdsOutsideTheHostRangeNameNoLoop)
{
    // -1 is negative, and the others do not fit the host's int. math.tointeger turns the float
    // powers into integers, so delete gets an integer and not a float error.
    expect(R"(
        for _, id in ipairs({-1, 2^31, math.maxinteger, 2^32 + 1}) do
          local r, e = o.delete(math.tointeger(id))
          expect_eq({r, e}, {nil, 'invalid loop_id'}, 'id ' .. tostring(id))
        end
    )");
    // Shows that these ids are refused in the Lua layer before any host call.
    EXPECT_TRUE(spy->calls.empty()) << "no such id reached the host";
}

// The rest runs on the in-memory host API, as the stand-alone runtime does.
class LuaOApiTest : public ::testing::Test
{
protected:
    void expect(const std::string& code) { test::expectScript(lua, code); }

    // A default-constructed runtime uses the in-memory host, which starts empty, so the first ids
    // are 1, 2 and 3.
    LuaRuntime lua;
};

TEST_F(LuaOApiTest, WrongCallFormsReturnNilAndTheirMessage)
{
    // These calls return nil and a message instead of raising. Loop 99 was never created, so the
    // host refuses it, and the host also refuses a tempo that is not positive.
    const std::pair<const char*, const char*> cases[] = {
        {"o.create(5)", "o.create expects table options"},
        {"o.create('x')", "o.create expects table options"},
        {"o.create({seconds = 'abc'})", "o.create options must be numeric"},
        {"o.create({beats = {}})", "o.create options must be numeric"},
        {"o.create({pan_slew = true})", "o.create options must be numeric"},
        {"o.set(1, 2)", "o.set expects o.set(props) or o.set(loop_id, props)"},
        {"o.set()", "o.set expects o.set(props) or o.set(loop_id, props)"},
        {"o.set('x', {})", "o.set expects o.set(props) or o.set(loop_id, props)"},
        {"o.set({}, {})", "o.set expects o.set(props) or o.set(loop_id, props)"},
        {"o.set({in_db = 'loud'})", "engine property values must be numeric"},
        {"o.set(1, {pan = true})", "loop property values must be numeric"},
        {"o.set(1, {beats = 'two'})", "beats must be numeric"},
        {"o.get('x')", "o.get expects no args or loop_id"},
        {"o.get(1, 2)", "o.get expects no args or loop_id"},
        {"o.get(nil)", "o.get expects no args or loop_id"},
        {"o.delete(99)", "invalid loop_id"},
        {"o.get(99)", "invalid loop_id"},
        {"o.set(99, {pan = 0})", "invalid loop_id"},
        {"o.bpm(0)", "bpm must be > 0"},
        {"o.bpm(-120)", "bpm must be > 0"},
    };
    for (const auto& [call, message] : cases)
    {
        // The message goes inside single quotes, and the call goes inside long brackets because
        // calls contain quotes.
        const std::string code = std::string("local r, e = ") + call +
                                 "\nexpect_eq({r == nil, e}, {true, '" + message + "'}, [[" + call +
                                 "]])";
        expect(code);
    }
}

TEST_F(LuaOApiTest, ArgumentChecksRaise)
{
    // A wrong type, or a number with no integer value, for a numeric argument raises a Lua error
    // instead of returning nil.
    const std::pair<const char*, const char*> cases[] = {
        {"o.delete('abc')", "bad argument #1 to 'delete' (number expected, got string)"},
        {"o.delete(1.5)", "bad argument #1 to 'delete' (number has no integer representation)"},
        {"o.record()", "bad argument #1 to 'record' (number expected, got no value)"},
        {"o.jump(1)", "bad argument #2 to 'jump' (number expected, got no value)"},
        {"o.jumpn(1, {})", "bad argument #2 to 'jumpn' (number expected, got table)"},
        {"o.bpm('fast')", "bad argument #1 to 'bpm' (number expected, got string)"},
    };
    for (const auto& [call, message] : cases)
    {
        // A raised error makes run report failure with the standard bad argument text in its
        // message.
        const RunResult result = lua.run(call, "=t");
        EXPECT_FALSE(result.ok) << call;
        EXPECT_NE(result.message.find(message), std::string::npos)
            << call << ": " << result.message;
    }
    // Called through pcall (no name at the call site), the function is
    // still named in full, as are metro.start's arguments and ranges.
    expect(R"lua(
        local _, why = pcall(o.play, 'x', true)
        expect_eq(why, "bad argument #1 to 'o.play' (number expected, got string)", 'pcall names o.play')
        _, why = pcall(metro.start, 1, 'soon')
        expect_eq(why:find("bad argument #2 to 'metro.start' (seconds between ticks: a number > 0 expected, got soon)", 1, true) ~= nil, true, why)
        _, why = pcall(clock.sync, 1)
        expect_eq(why:find('clock.sync called outside a coroutine', 1, true) ~= nil, true, why)
    )lua");
}

TEST_F(LuaOApiTest, LoopsLiveInTheHostAcrossResets)
{
    expect(R"(
        local a = o.create()
        local b = o.create{seconds = 4}
        local c = o.create()
        expect_eq({a, b, c}, {1, 2, 3}, 'ids')
        expect_eq(o.delete(b), true, 'delete')
        expect_eq(o.list(), {1, 3}, 'list')
        expect_eq(o.get(b), nil, 'deleted loop')
        expect_eq(o.get(1).seconds, 10.0, 'default length')
        expect_eq(o.get(1).pre, 1.0, 'default pre')
        expect_eq(o.get(1).rec, 1.0, 'default rec')
    )");
    // reset rebuilds the Lua side only; the loops stay in the host, so the list is unchanged.
    lua.reset();
    expect("expect_eq(o.list(), {1, 3}, 'a reset leaves the loops alone')");
}

TEST_F(LuaOApiTest, BeatsFollowTheTempo)
{
    // 8 beats at 120 bpm give 4 seconds; after o.bpm(60), 2 beats give 2 seconds, so each
    // conversion uses the tempo current at the call.
    expect(R"(
        local id = o.create{beats = 8}
        expect_eq(o.get(id).seconds, 4.0, '8 beats at 120 bpm')
        expect_eq(o.bpm(60), 60.0, 'new tempo')
        expect_eq(o.set(id, {beats = 2}), true, 'set in beats')
        expect_eq(o.get(id).seconds, 2.0, '2 beats at 60 bpm')
        expect_eq(o.get().bpm, 60.0, 'engine table carries the tempo')
    )");
}

TEST_F(LuaOApiTest, BpmFeedsTheMusicalClock)
{
    expect("expect_eq(o.bpm(), 120.0, 'default tempo')");
    expect("expect_eq(o.bpm(90), 90.0, 'set')");
    // A tempo accepted by the host is also passed to the clock scheduler.
    EXPECT_EQ(lua.clockScheduler().tempo(), 90.0);
    expect("expect_eq(clock.get_tempo(), 90.0, 'scripts see it')");
    // NaN is refused with the same message as zero, and the clock keeps 90.
    expect("local r, e = o.bpm(0/0); expect_eq(e, 'bpm must be > 0', 'NaN')");
    EXPECT_EQ(lua.clockScheduler().tempo(), 90.0) << "a refused tempo leaves the clock alone";
    expect("expect_eq(o.bpm(), 90.0, 'and the host')");
}

} // namespace
} // namespace vesk
