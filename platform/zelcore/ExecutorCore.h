#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "zelcore/AsyncThreadedExecutor.h"

namespace zelcore::threads {

/// What the pool and the sub-executors share: the queue of one executor, the tasks of it that are
/// running, and the Drain and Flush logic over both. Not exported.
///
/// Every task gets a sequence number when it is queued; Drain and Flush wait for the numbers below
/// the one handed out at their call. A running task is known by its frame, which lives on the
/// running thread's stack; the frames of one thread form a chain, innermost first, which answers
/// IsCurrentThreadInExecutor and lets a waiting thread tell others that it is blocked.
class ExecutorCore {
 public:
  ExecutorCore(const ExecutorCore&) = delete;
  ExecutorCore& operator=(const ExecutorCore&) = delete;

  bool RunsTaskOnCurrentThread() const;

  /// What ScopedTaskWait does: marks the calling thread's running tasks as blocked, and unmarks
  /// them again. Mark returns the innermost of them, which Unmark is given.
  static void* MarkCurrentThreadBlocked();
  static void UnmarkBlocked(void* innermost);

  /// Drain (`includeRunning` false) and Flush (true); see AsyncThreadedExecutor.
  void WaitForEarlierTasks(bool includeRunning);

 protected:
  /// One running task. `flushing` counts the Drain or Flush calls that the task's thread is blocked
  /// in; it is guarded by the mutex of the frame's executor.
  struct Frame {
    ExecutorCore* core = nullptr;
    std::uint64_t seq = 0;
    int flushing = 0;
    Frame* outer = nullptr;
  };

  ExecutorCore() = default;
  ~ExecutorCore() = default;

  /// Both need `mutex_` held.
  void PushLocked(const Task& task);
  /// Takes the oldest queued task into `task` and records it as running under `frame`.
  void StartOldestLocked(Frame& frame, Task& task);

  /// Runs a task started by StartOldestLocked; takes `mutex_` itself, so it must not be held.
  void RunStarted(Frame& frame, Task& task);

  /// Guards the queue, the running frames, the counters below and the `flushing` of those frames.
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, Task>> queue_;
  /// How many tasks have been started; a pool that sees it stand still while work waits is starved.
  std::uint64_t started_ = 0;
  /// How many of its tasks may run at once, -1 for no limit; set by a sub-executor at its making.
  int slots_ = -1;

 private:
  class BlockedMark;

  static void ChangeBlocked(Frame* innermost, int by);
  bool EarlierRunningTaskPendsLocked(std::uint64_t last, bool insideTask) const;
  bool SlotsHeldByBlockedTasksLocked() const;

  /// The innermost running task of the calling thread, or null outside every executor.
  static thread_local Frame* innermost_;

  std::condition_variable changed_;
  std::map<std::uint64_t, Frame*> running_;
  std::uint64_t nextSeq_ = 1;
  /// Threads inside WaitForEarlierTasks; changes are signalled only when there are some.
  int waiters_ = 0;
};

}  // namespace zelcore::threads
