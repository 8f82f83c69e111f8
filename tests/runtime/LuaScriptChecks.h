// Checks written in Lua for tests that exercise scripts: the chunk fails
// with a message naming the check, so a C++ test only asserts that it ran.
#pragma once

#include "LuaRuntime.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::test
{

/// expect_eq(actual, expected, label) compares values and whole tables deeply
/// (array part and every other key);
/// expect_near(actual, expected, tolerance, label) compares numbers;
/// take(f, n) collects n results of calling f.
inline constexpr const char* luaChecks = R"lua(
local function show(v)
  if type(v) == 'string' then return string.format('%q', v) end
  if type(v) ~= 'table' then return tostring(v) end
  local parts = {}
  for i, x in ipairs(v) do parts[i] = show(x) end
  local named = {}
  for k in pairs(v) do
    if not (math.type(k) == 'integer' and k >= 1 and k <= #parts) then named[#named + 1] = k end
  end
  table.sort(named, function(a, b) return tostring(a) < tostring(b) end)
  for _, k in ipairs(named) do parts[#parts + 1] = '[' .. show(k) .. '] = ' .. show(v[k]) end
  return '{' .. table.concat(parts, ', ') .. '}'
end
-- Whole tables: every key of either side, recursively.
local function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) ~= 'table' then return a == b end
  for k, x in pairs(a) do
    if not same(x, b[k]) then return false end
  end
  for k in pairs(b) do
    if a[k] == nil then return false end
  end
  return true
end
function expect_eq(actual, expected, label)
  if not same(actual, expected) then
    error((label or 'value') .. ': expected ' .. show(expected) .. ', got ' .. show(actual), 2)
  end
end
function expect_near(actual, expected, tolerance, label)
  if type(actual) ~= 'number' or math.abs(actual - expected) > tolerance then
    error((label or 'value') .. ': expected ' .. tostring(expected) .. ' +- ' .. tostring(tolerance)
          .. ', got ' .. show(actual), 2)
  end
end
function take(f, n)
  local out = {}
  for i = 1, n do out[i] = f() end
  return out
end
)lua";

/// Runs the checks library and then code in lua; the test fails with the
/// Lua message when the chunk does.
inline void expectScript(LuaRuntime& lua, const std::string& code)
{
    const RunResult checks = lua.run(luaChecks, "=checks");
    ASSERT_TRUE(checks.ok) << checks.message;
    const RunResult result = lua.run(code, "=script");
    EXPECT_TRUE(result.ok) << result.message;
}

} // namespace vesk::test
