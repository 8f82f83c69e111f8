/*
 * Runs each handed-off task on a std::thread of its own, tracked by a process-wide singleton that
 * keeps a list of Running records under one mutex. When a task returns, its thread marks its
 * record finished under that mutex and notifies the condition variable. The next run or waitAll
 * joins and drops every finished record, so the list holds only threads not yet joined. The
 * destructor runs at static destruction and joins whatever is still listed. When no thread can be
 * started, the task runs on the caller's thread.
 */
#include "BackgroundTasks.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk
{
namespace
{

class TaskThreads final
{
public:
    static TaskThreads& instance()
    {
        // A function-local static is built on first use, thread-safely, and destroyed at exit;
        // that destructor is what joins the tasks still running.
        static TaskThreads threads;
        return threads;
    }

    void run(std::function<void()> task)
    {
        std::unique_lock lock(mutex);
        // Reaping on every start keeps threads that have already ended from piling up in the list.
        joinFinished(lock);
        auto running = std::make_shared<Running>();
        // The task sits behind a shared_ptr so the thread can release it before marking itself
        // finished, and so the catch branch can still run it when constructing the thread throws.
        auto work = std::make_shared<std::function<void()>>(std::move(task));
        try
        {
            running->thread = std::thread(
                [this, running, work]
                {
                    (*work)();
                    *work = nullptr; // what the task holds goes before it counts as done
                    // Writing finished under the mutex lets waitAll's predicate and joinFinished
                    // read it consistently.
                    std::lock_guard guard(mutex);
                    running->finished = true;
                    changed.notify_all();
                });
        }
        catch (...)
        {
            // std::thread throws std::system_error when no thread can be started. The
            // non-recursive mutex is released first, so a task that itself calls runInBackground
            // does not deadlock.
            lock.unlock();
            (*work)();
            return;
        }
        // The mutex is still held here, so the new thread cannot mark itself finished before its
        // record is in the list.
        threads.push_back(std::move(running));
    }

    bool waitAll(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        // The predicate is also true for an empty list. wait_for returns the predicate's final
        // value, so a timeout with a task still running gives false.
        const bool done = changed.wait_for(lock, timeout,
                                           [&]
                                           {
                                               for (const auto& running : threads)
                                                   if (!running->finished)
                                                       return false;
                                               return true;
                                           });
        // Finished threads are reaped even on timeout; unfinished ones stay listed.
        joinFinished(lock);
        return done;
    }

    ~TaskThreads()
    {
        std::list<std::shared_ptr<Running>> left;
        {
            std::lock_guard guard(mutex);
            // Threads are joined outside the lock, because each one needs the mutex once more to
            // mark itself finished.
            left.swap(threads);
        }
        for (auto& running : left)
            if (running->thread.joinable())
                running->thread.join();
    }

private:
    // Shared by the list and the thread's lambda, so the record outlives its removal from the list
    // while the thread still writes to it.
    struct Running
    {
        std::thread thread;
        bool finished = false;
    };

    /// Joins the threads whose task has ended (they are about to exit).
    void joinFinished(std::unique_lock<std::mutex>& lock)
    {
        std::list<std::shared_ptr<Running>> done;
        for (auto it = threads.begin(); it != threads.end();)
        {
            if ((*it)->finished)
            {
                done.push_back(*it);
                it = threads.erase(it);
            }
            else
                ++it;
        }
        // Joining without the lock lets other callers proceed while the finished threads exit.
        lock.unlock();
        for (auto& running : done)
            if (running->thread.joinable())
                running->thread.join();
        lock.lock();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::shared_ptr<Running>> threads;
};

} // namespace

void runInBackground(std::function<void()> task)
{
    TaskThreads::instance().run(std::move(task));
}

bool waitForBackgroundTasks(std::chrono::milliseconds timeout)
{
    return TaskThreads::instance().waitAll(timeout);
}

} // namespace vesk
