/*
 * Implements the functions of the `o` table. Each one reads its arguments from the Lua stack and
 * runs its RuntimeHostApi calls through callHost, which turns a thrown exception into a false
 * result with error text. The host's value is copied into the runtime's HostScratch before
 * anything is pushed. A call returns a value, or true, on success; nil plus the scratch's error
 * text when the host fails; and nil plus a fixed message for argument shapes it does not accept,
 * while luaL_check* argument errors raise as usual. The loopKeys and engineKeys tables pair each
 * Lua field name with member pointers, so reading options and building result tables share one
 * loop.
 */
#include "LuaOApi.h"

#include "LuaNative.h"
#include "LuaRuntime.h"
#include "RuntimeHostApi.h"

#include <lua.hpp>

#include <climits>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vesk
{
namespace
{


/// A loop length that is not > 0 (none given, zero, negative, NaN) becomes
/// this many seconds.
constexpr double defaultLoopSeconds = 10.0;
/// Beats to seconds: beats x secondsPerMinute / bpm.
constexpr double secondsPerMinute = 60.0;

// Fixed texts returned as nil plus message when the arguments have a shape for which the host is
// never called.
struct OMessages
{
    static constexpr const char* createExpectsTable = "o.create expects table options";
    static constexpr const char* createNotNumeric = "o.create options must be numeric";
    static constexpr const char* engineNotNumeric = "engine property values must be numeric";
    static constexpr const char* loopNotNumeric = "loop property values must be numeric";
    static constexpr const char* beatsNotNumeric = "beats must be numeric";
    static constexpr const char* setForms = "o.set expects o.set(props) or o.set(loop_id, props)";
    static constexpr const char* getForms = "o.get expects no args or loop_id";
    static constexpr const char* hostCallFailed = "host call failed";
};

// The optional patch member is filled when options are read; the plain state member is read when
// o.get builds its table. One entry serves both directions.
struct LoopKey
{
    const char* name;
    std::optional<double> LoopPropsPatch::*patch;
    double RuntimeLoopState::*state;
};

// Loop property names, in the order the host applies them.
constexpr LoopKey loopKeys[] = {
    {"seconds", &LoopPropsPatch::seconds, &RuntimeLoopState::seconds},
    {"fade", &LoopPropsPatch::fade, &RuntimeLoopState::fade},
    {"pre", &LoopPropsPatch::pre, &RuntimeLoopState::pre},
    {"pre_slew", &LoopPropsPatch::preSlew, &RuntimeLoopState::preSlew},
    {"rec", &LoopPropsPatch::rec, &RuntimeLoopState::rec},
    {"rec_slew", &LoopPropsPatch::recSlew, &RuntimeLoopState::recSlew},
    {"db", &LoopPropsPatch::db, &RuntimeLoopState::db},
    {"db_slew", &LoopPropsPatch::dbSlew, &RuntimeLoopState::dbSlew},
    {"pan", &LoopPropsPatch::pan, &RuntimeLoopState::pan},
    {"pan_slew", &LoopPropsPatch::panSlew, &RuntimeLoopState::panSlew},
};

// The engine counterpart of LoopKey. o.set reads through the patch member and o.get writes out
// through the state member.
struct EngineKey
{
    const char* name;
    std::optional<double> EnginePropsPatch::*patch;
    double RuntimeEngineState::*state;
};

// This order is the order in which o.set reads fields and o.get fills its result table.
constexpr EngineKey engineKeys[] = {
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

// Both helpers find the runtime through the state's extra space; the upvalue that registerOApi
// installs is not consulted.
LuaRuntime& runtimeOf(lua_State* L)
{
    return runtimeOfState(L);
}

HostScratch& scratchOf(lua_State* L)
{
    return runtimeOfState(L).hostScratch();
}

// It must not throw because it runs inside callHost's catch handlers, and assigning to std::string
// can throw bad_alloc.
void keepError(HostScratch& scratch, const char* text) noexcept
{
    try
    {
        scratch.error = text;
    }
    catch (...)
    {
        scratch.error.clear(); // no memory for the text: nil plus "" still says "failed"
    }
}

// Runs one host call (a callable returning whether it succeeded and storing
// its value in the scratch). Host APIs report failures as values; anything
// they throw anyway is turned into a failure here, so no exception reaches
// Lua's C frames.
template <typename Call> bool callHost(HostScratch& scratch, Call&& call) noexcept
{
    // The callable both stores its value in the scratch and reports success, so on a false return
    // the scratch's error holds the text for pushFailure.
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        keepError(scratch, e.what());
    }
    catch (...)
    {
        keepError(scratch, OMessages::hostCallFailed);
    }
    return false;
}

// True when ok; otherwise keeps the error text for pushFailure.
bool succeeded(HostScratch& scratch, const HostResult& result)
{
    // The error text is overwritten only on failure. Older text stays otherwise, but it is read
    // only after a false return.
    if (!result.ok)
        scratch.error = result.error;
    return result.ok;
}

int pushFailure(lua_State* L, const HostScratch& scratch)
{
    lua_pushnil(L);
    // Passing the size keeps embedded zero bytes; an empty error from keepError's fallback yields
    // nil and "".
    lua_pushlstring(L, scratch.error.data(), scratch.error.size());
    return 2;
}

int pushMessage(lua_State* L, const char* message)
{
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}

int pushTrue(lua_State* L)
{
    lua_pushboolean(L, 1);
    return 1;
}

// The standard integer check on argument `index`. Ids are the host's small
// positive ints; an integer outside that range cannot name a loop, so it is
// reported as an unknown id instead of being cut down to 32 bits (where
// 2^32 + 1 would become loop 1).
int checkLoopId(lua_State* L, int index, bool& inRange)
{
    // luaL_checkinteger raises for values like 1.5 or tables, and accepts 2.0 and integer-valued
    // numeric strings.
    const lua_Integer id = luaL_checkinteger(L, index);
    // Zero passes the range check and reaches the host like any other id; any negative value does
    // not.
    inRange = id >= 0 && id <= INT_MAX;
    return inRange ? static_cast<int>(id) : 0;
}

int pushInvalidLoopId(lua_State* L)
{
    return pushMessage(L, HostErrors::invalidLoopId);
}

// t[key] as a number: nil leaves `out` empty and succeeds, numbers and
// numeric strings are read, anything else fails.
bool readNumber(lua_State* L, int table, const char* key, std::optional<double>& out)
{
    // lua_getfield may run the table's __index metamethod.
    lua_getfield(L, table, key);
    bool ok = true;
    if (!lua_isnil(L, -1))
    {
        int isNumber = 0;
        // Numeric strings such as "2.5" are accepted; booleans and tables leave isNumber at 0, and
        // `out` then keeps what it held.
        const lua_Number value = lua_tonumberx(L, -1, &isNumber);
        if (isNumber != 0)
            out = static_cast<double>(value);
        else
            ok = false;
    }
    lua_pop(L, 1);
    return ok;
}

bool readLoopKeys(lua_State* L, int table, LoopPropsPatch& patch)
{
    // The loop stops at the first non-numeric key, leaving earlier keys written; every caller then
    // returns a message and drops the patch.
    for (const LoopKey& key : loopKeys)
        if (!readNumber(L, table, key.name, patch.*key.patch))
            return false;
    return true;
}

// seconds for `beats` at the host's tempo; false (error in the scratch)
// when the tempo cannot be read.
bool beatsToSeconds(LuaRuntime& runtime, HostScratch& scratch, double beats, double& seconds)
{
    // The tempo is fetched from the host on every conversion, not cached, and passes through
    // scratch.tempo.
    const bool ok = callHost(scratch,
                             [&]
                             {
                                 const HostValue<double> tempo = runtime.hostApi().getBpm();
                                 scratch.tempo = tempo.value;
                                 return succeeded(scratch, tempo);
                             });
    if (ok)
        seconds = beats * secondsPerMinute / scratch.tempo;
    return ok;
}

// The precondition is that the target table is on top of the stack when this is called; the pushed
// value then sits above it, so the table is at -2.
void setNumberField(lua_State* L, const char* key, double value)
{
    lua_pushnumber(L, static_cast<lua_Number>(value));
    lua_setfield(L, -2, key);
}

void setBooleanField(lua_State* L, const char* key, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

// o.create([options]) -> id
int oCreate(lua_State* L)
{
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);

    LoopPropsPatch given;
    std::optional<double> beats;
    // Missing or nil options mean every default below; any other non-table argument gets
    // createExpectsTable.
    if (!lua_isnoneornil(L, 1))
    {
        if (!lua_istable(L, 1))
            return pushMessage(L, OMessages::createExpectsTable);
        // Loop keys are read before beats, and a non-numeric value in either gets the same
        // message.
        if (!readLoopKeys(L, 1, given) || !readNumber(L, 1, "beats", beats))
            return pushMessage(L, OMessages::createNotNumeric);
    }

    // Defaults: pre and rec are 1.0, and every other property is 0 unless given.
    LoopCreateOptions options;
    options.fade = given.fade.value_or(0.0);
    options.pre = given.pre.value_or(1.0);
    options.preSlew = given.preSlew.value_or(0.0);
    options.rec = given.rec.value_or(1.0);
    options.recSlew = given.recSlew.value_or(0.0);
    options.db = given.db.value_or(0.0);
    options.dbSlew = given.dbSlew.value_or(0.0);
    options.pan = given.pan.value_or(0.0);
    options.panSlew = given.panSlew.value_or(0.0);

    double seconds = given.seconds.value_or(0.0);
    // A positive beats value replaces seconds. For example, {seconds = 5, beats = 4} at 120 bpm
    // gives 2 seconds. A beats value that is zero, negative or NaN is ignored, and seconds is
    // used.
    if (beats && *beats > 0.0 && !beatsToSeconds(runtime, scratch, *beats, seconds))
        return pushFailure(L, scratch);
    // Written as !(x > 0) so NaN falls back too.
    options.seconds = seconds > 0.0 ? seconds : defaultLoopSeconds;

    const bool ok = callHost(scratch,
                             [&]
                             {
                                 const HostValue<int> id = runtime.hostApi().create(options);
                                 scratch.loopId = id.value;
                                 return succeeded(scratch, id);
                             });
    if (!ok)
        return pushFailure(L, scratch);
    lua_pushinteger(L, scratch.loopId);
    return 1;
}

// o.delete(id), o.clear(id)
template <HostResult (RuntimeHostApi::*operation)(int)> int oLoopCall(lua_State* L)
{
    bool inRange = false;
    // Argument checks come before any host call, so an out-of-range id never reaches the host.
    const int id = checkLoopId(L, 1, inRange);
    if (!inRange)
        return pushInvalidLoopId(L);
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    if (!callHost(scratch, [&] { return succeeded(scratch, (runtime.hostApi().*operation)(id)); }))
        return pushFailure(L, scratch);
    return pushTrue(L);
}

// o.record(id, flag), o.play(id, flag)
template <HostResult (RuntimeHostApi::*operation)(int, bool)> int oFlagCall(lua_State* L)
{
    bool inRange = false;
    const int id = checkLoopId(L, 1, inRange);
    // Only nil, false or a missing argument mean off; 0 and "" mean on.
    const bool on = lua_toboolean(L, 2) != 0;
    if (!inRange)
        return pushInvalidLoopId(L);
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    if (!callHost(scratch,
                  [&] { return succeeded(scratch, (runtime.hostApi().*operation)(id, on)); }))
        return pushFailure(L, scratch);
    return pushTrue(L);
}

// o.jump(id, seconds), o.jumpn(id, position)
template <HostResult (RuntimeHostApi::*operation)(int, double)> int oNumberCall(lua_State* L)
{
    bool inRange = false;
    const int id = checkLoopId(L, 1, inRange);
    // luaL_checknumber runs before the range test, so a bad second argument raises even when the
    // id is out of range.
    const double value = static_cast<double>(luaL_checknumber(L, 2));
    if (!inRange)
        return pushInvalidLoopId(L);
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    if (!callHost(scratch,
                  [&] { return succeeded(scratch, (runtime.hostApi().*operation)(id, value)); }))
        return pushFailure(L, scratch);
    return pushTrue(L);
}

// o.list() -> {id, ...}
int oList(lua_State* L)
{
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    const bool ok = callHost(scratch,
                             [&]
                             {
                                 HostValue<std::vector<int>> ids = runtime.hostApi().list();
                                 scratch.ids = std::move(ids.value);
                                 return succeeded(scratch, ids);
                             });
    if (!ok)
        return pushFailure(L, scratch);
    // The array part is sized in advance, and ids are stored at 1..n in the order the host
    // returned them.
    lua_createtable(L, static_cast<int>(scratch.ids.size()), 0);
    lua_Integer position = 1;
    for (const int id : scratch.ids)
    {
        lua_pushinteger(L, id);
        lua_rawseti(L, -2, position++);
    }
    return 1;
}

// oSet has already checked that argument 1 is a table. Keys absent from it stay empty in the
// patch, so {} sends a patch with nothing set.
int setEngineProps(lua_State* L)
{
    EnginePropsPatch patch;
    for (const EngineKey& key : engineKeys)
        if (!readNumber(L, 1, key.name, patch.*key.patch))
            return pushMessage(L, OMessages::engineNotNumeric);
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    if (!callHost(scratch, [&] { return succeeded(scratch, runtime.hostApi().setEngine(patch)); }))
        return pushFailure(L, scratch);
    return pushTrue(L);
}

int setLoopProps(lua_State* L)
{
    bool inRange = false;
    const int id = checkLoopId(L, 1, inRange);
    LoopPropsPatch patch;
    std::optional<double> beats;
    // All property checks run before the range test, so non-numeric props are reported even for an
    // id that cannot exist.
    if (!readLoopKeys(L, 2, patch))
        return pushMessage(L, OMessages::loopNotNumeric);
    if (!readNumber(L, 2, "beats", beats))
        return pushMessage(L, OMessages::beatsNotNumeric);
    if (!inRange)
        return pushInvalidLoopId(L);

    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    // A positive beats value overrides any seconds in the same table; beats that are not positive
    // leave patch.seconds as given.
    if (beats && *beats > 0.0)
    {
        double seconds = 0.0;
        if (!beatsToSeconds(runtime, scratch, *beats, seconds))
            return pushFailure(L, scratch);
        patch.seconds = seconds;
    }
    if (!callHost(scratch,
                  [&] { return succeeded(scratch, runtime.hostApi().setLoop(id, patch)); }))
        return pushFailure(L, scratch);
    return pushTrue(L);
}

// o.set(props) or o.set(id, props)
int oSet(lua_State* L)
{
    // lua_isnumber also accepts numeric strings, so o.set("3", {…}) takes the loop path and
    // checkLoopId converts "3".
    if (lua_istable(L, 1) && lua_isnoneornil(L, 2))
        return setEngineProps(L);
    if (lua_isnumber(L, 1) && lua_istable(L, 2))
        return setLoopProps(L);
    return pushMessage(L, OMessages::setForms);
}

int getEngineProps(lua_State* L)
{
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    const bool ok = callHost(scratch,
                             [&]
                             {
                                 const HostValue<RuntimeEngineState> engine =
                                     runtime.hostApi().getEngine();
                                 scratch.engine = engine.value;
                                 return succeeded(scratch, engine);
                             });
    if (!ok)
        return pushFailure(L, scratch);
    // Room is reserved for every engine key plus bpm.
    lua_createtable(L, 0, static_cast<int>(std::size(engineKeys)) + 1);
    for (const EngineKey& key : engineKeys)
        setNumberField(L, key.name, scratch.engine.*key.state);
    setNumberField(L, "bpm", scratch.engine.bpm);
    return 1;
}

int getLoopProps(lua_State* L)
{
    bool inRange = false;
    const int id = checkLoopId(L, 1, inRange);
    if (!inRange)
        return pushInvalidLoopId(L);
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    const bool ok = callHost(scratch,
                             [&]
                             {
                                 const HostValue<RuntimeLoopState> loop =
                                     runtime.hostApi().getLoop(id);
                                 scratch.loop = loop.value;
                                 return succeeded(scratch, loop);
                             });
    if (!ok)
        return pushFailure(L, scratch);

    // The reference points into the runtime's scratch, so it stays valid while the table is
    // filled.
    const RuntimeLoopState& loop = scratch.loop;
    // loop_id, two flags, pos, pos_norm, alloc_seconds and the ten properties.
    constexpr int fieldCount = 16;
    lua_createtable(L, 0, fieldCount);
    lua_pushinteger(L, loop.loopId);
    lua_setfield(L, -2, "loop_id");
    setBooleanField(L, "playing", loop.playing);
    setBooleanField(L, "recording", loop.recording);
    setNumberField(L, "pos", loop.pos);
    setNumberField(L, "pos_norm", loop.posNorm);
    setNumberField(L, "alloc_seconds", loop.allocSeconds);
    for (const LoopKey& key : loopKeys)
        setNumberField(L, key.name, loop.*key.state);
    return 1;
}

// o.get() or o.get(id)
int oGet(lua_State* L)
{
    // Dispatch goes by argument count: o.get(nil) has count 1 and a non-number, so it gets the
    // getForms message rather than the engine state.
    const int count = lua_gettop(L);
    if (count == 0)
        return getEngineProps(L);
    if (count == 1 && lua_isnumber(L, 1))
        return getLoopProps(L);
    return pushMessage(L, OMessages::getForms);
}

// o.bpm([bpm]) -> tempo
int oBpm(lua_State* L)
{
    // An explicit nil reads the tempo like a missing argument; any other non-number raises.
    const bool setting = !lua_isnoneornil(L, 1);
    const double bpm = setting ? static_cast<double>(luaL_checknumber(L, 1)) : 0.0;
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    const bool ok = callHost(scratch,
                             [&]
                             {
                                 const HostValue<double> tempo = setting
                                                                     ? runtime.hostApi().setBpm(bpm)
                                                                     : runtime.hostApi().getBpm();
                                 scratch.tempo = tempo.value;
                                 return succeeded(scratch, tempo);
                             });
    if (!ok)
        return pushFailure(L, scratch);
    // The clock scheduler gets the tempo the host reports back, not the requested value, and only
    // after a successful set.
    if (setting)
        runtime.clockScheduler().setTempo(scratch.tempo);
    lua_pushnumber(L, static_cast<lua_Number>(scratch.tempo));
    return 1;
}

// o.loop(n) -> the id of the loop shown as number n
int oLoop(lua_State* L)
{
    const lua_Integer number = luaL_checkinteger(L, 1);
    // Loop numbers start at 1, so 0 is rejected here while id 0 passes checkLoopId.
    if (number < 1 || number > INT_MAX)
        return pushMessage(L, HostErrors::invalidLoopNumber);
    LuaRuntime& runtime = runtimeOf(L);
    HostScratch& scratch = scratchOf(L);
    const bool ok = callHost(scratch,
                             [&]
                             {
                                 const HostValue<int> id =
                                     runtime.hostApi().loopIdOfNumber(static_cast<int>(number));
                                 scratch.loopId = id.value;
                                 return succeeded(scratch, id);
                             });
    if (!ok)
        return pushFailure(L, scratch);
    lua_pushinteger(L, scratch.loopId);
    return 1;
}

// The {nullptr, nullptr} entry ends the list for luaL_setfuncs.
constexpr luaL_Reg oFunctions[] = {
    {"create", oCreate},
    {"delete", oLoopCall<&RuntimeHostApi::destroy>},
    {"clear", oLoopCall<&RuntimeHostApi::clear>},
    {"list", oList},
    {"set", oSet},
    {"get", oGet},
    {"record", oFlagCall<&RuntimeHostApi::record>},
    {"play", oFlagCall<&RuntimeHostApi::play>},
    {"jump", oNumberCall<&RuntimeHostApi::jump>},
    {"jumpn", oNumberCall<&RuntimeHostApi::jumpNormalized>},
    {"bpm", oBpm},
    {"loop", oLoop},
    {nullptr, nullptr},
};

} // namespace

void registerOApi(lua_State* L, LuaRuntime* runtime)
{
    // The record count excludes the sentinel entry.
    lua_createtable(L, 0, static_cast<int>(std::size(oFunctions)) - 1);
    lua_pushlightuserdata(L, runtime);
    // luaL_setfuncs pops the light userdata and gives it to every function as upvalue 1.
    luaL_setfuncs(L, oFunctions, 1);
    lua_setglobal(L, "o");
}

} // namespace vesk
