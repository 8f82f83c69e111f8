// The engine's own assertion: checked in debug and sanitizer builds, gone in
// Release. Never used for conditions that outside input can trigger (those
// return an EngineStatus).
#pragma once

#include <cstdio>
#include <cstdlib>

#ifndef NDEBUG
#define VESK_ENGINE_ASSERT(condition)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "engine assertion failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);  \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
#else
#define VESK_ENGINE_ASSERT(condition) ((void)0)
#endif
