// Work the window hands off so that it keeps drawing: writing a session
// archive, reading one. Each task runs on a thread of its own. The threads
// are joined when the library unloads, so a save still running when the
// window (or the whole plug-in) closes is finished, not cut off.
#pragma once

#include <chrono>
#include <functional>

namespace vesk
{

/// Starts `task` on a thread of its own (on this one when no thread can be
/// started). Any thread.
void runInBackground(std::function<void()> task);

/// Waits until every task has finished or `timeout` has passed; true when
/// none is left. Any thread but a task's own.
bool waitForBackgroundTasks(std::chrono::milliseconds timeout);

} // namespace vesk
