// Independent pieces of one large job (a restore filling each loop's fresh
// buffers) shared between the calling thread and one helper: first writes
// into fresh memory make the system zero every page, and a second core
// halves the wait. Indices are handed out in order, so when a piece fails
// every lower index has run to its end, as it would one after another.
#pragma once

#include <cstddef>
#include <functional>

namespace vesk
{

/// Runs `piece(i)` for each i in [0, count), each exactly once, on this
/// thread and, when there are two or more, one helper thread (or this one
/// alone when no thread can be started). Once a piece returns false no
/// further index is started. Returns whether every piece ran and returned
/// true. `piece` must be safe to call from two threads at once for
/// different indices and must not throw. Not on the audio thread (starts a
/// thread).
bool splitAcrossTwoThreads(std::size_t count, const std::function<bool(std::size_t)>& piece);

} // namespace vesk
