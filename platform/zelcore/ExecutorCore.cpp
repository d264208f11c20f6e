#include "zelcore/ExecutorCore.h"

#include <exception>
#include <string>
#include <utility>

#include "zelcore/Trace.h"

namespace zelcore::threads {

namespace {

void RunGuarded(const Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    ZEL_TRACE("zelcore", 0, "a task threw: " << error.what());
  } catch (...) {
    ZEL_TRACE("zelcore", 0, "a task threw something that is no std::exception");
  }
}

}  // namespace

thread_local ExecutorCore::Frame* ExecutorCore::innermost_ = nullptr;

/// Marks every task on the calling thread's stack as blocked while it waits, so that a Flush
/// elsewhere does not wait for them. Each executor's mutex is taken on its own, never two at once.
class ExecutorCore::BlockedMark {
 public:
  explicit BlockedMark(Frame* innermost) : innermost_(innermost) { ChangeBlocked(innermost_, 1); }
  ~BlockedMark() { ChangeBlocked(innermost_, -1); }
  BlockedMark(const BlockedMark&) = delete;
  BlockedMark& operator=(const BlockedMark&) = delete;

 private:
  Frame* const innermost_;
};

void ExecutorCore::ChangeBlocked(Frame* innermost, int by) {
  for (Frame* frame = innermost; frame != nullptr; frame = frame->outer) {
    const std::lock_guard lock(frame->core->mutex_);
    frame->flushing += by;
    if (by > 0 && frame->core->waiters_ > 0) frame->core->changed_.notify_all();
  }
}

void* ExecutorCore::MarkCurrentThreadBlocked() {
  ChangeBlocked(innermost_, 1);
  return innermost_;
}

void ExecutorCore::UnmarkBlocked(void* innermost) { ChangeBlocked(static_cast<Frame*>(innermost), -1); }

ScopedTaskWait::ScopedTaskWait() : mInnermost(ExecutorCore::MarkCurrentThreadBlocked()) {}

ScopedTaskWait::~ScopedTaskWait() { ExecutorCore::UnmarkBlocked(mInnermost); }

bool ExecutorCore::RunsTaskOnCurrentThread() const {
  for (const Frame* frame = innermost_; frame != nullptr; frame = frame->outer) {
    if (frame->core == this) return true;
  }
  return false;
}

void ExecutorCore::PushLocked(const Task& task) { queue_.emplace_back(nextSeq_++, task); }

void ExecutorCore::StartOldestLocked(Frame& frame, Task& task) {
  frame.core = this;
  frame.seq = queue_.front().first;
  task.swap(queue_.front().second);
  queue_.pop_front();
  running_.emplace(frame.seq, &frame);
  ++started_;
  if (waiters_ > 0) changed_.notify_all();
}

void ExecutorCore::RunStarted(Frame& frame, Task& task) {
  frame.outer = innermost_;
  innermost_ = &frame;
  RunGuarded(task);
  // What the task captured goes before the task counts as run: a Flush that returns has seen the
  // captured objects released too.
  task.clear();
  innermost_ = frame.outer;
  const std::lock_guard lock(mutex_);
  running_.erase(frame.seq);
  if (waiters_ > 0) changed_.notify_all();
}

bool ExecutorCore::EarlierRunningTaskPendsLocked(std::uint64_t last, bool insideTask) const {
  for (auto it = running_.begin(); it != running_.end() && it->first <= last; ++it) {
    // A blocked task is not waited for by a thread that is itself inside a task: it may be
    // waiting for that very thread. The caller's own frames are blocked, so they never pend.
    if (!(insideTask && it->second->flushing > 0)) return true;
  }
  return false;
}

// Whether every slot is taken by a task blocked in a wait: a queued task starts only once one of
// them returns.
bool ExecutorCore::SlotsHeldByBlockedTasksLocked() const {
  if (slots_ == -1 || running_.size() < static_cast<std::size_t>(slots_)) return false;
  for (const auto& [seq, frame] : running_) {
    if (frame->flushing == 0) return false;
  }
  return true;
}

void ExecutorCore::WaitForEarlierTasks(bool includeRunning) {
  const bool insideTask = innermost_ != nullptr;
  const bool ownTask = RunsTaskOnCurrentThread();
  const BlockedMark mark(innermost_);
  std::unique_lock lock(mutex_);
  const std::uint64_t last = nextSeq_ - 1;
  ++waiters_;
  for (;;) {
    const bool earlierQueued = !queue_.empty() && queue_.front().first <= last;
    if (earlierQueued && ownTask) {
      // No worker may be free to take it (a concurrency of 1 is this very task), so run it here.
      Frame frame;
      Task task;
      StartOldestLocked(frame, task);
      lock.unlock();
      RunStarted(frame, task);
      lock.lock();
      continue;
    }
    // Like a blocked task, a queued one that can start only once a blocked task has returned is not
    // waited for from inside a task: that blocked task may be waiting for the calling thread.
    const bool queuedPends = earlierQueued && !(insideTask && SlotsHeldByBlockedTasksLocked());
    if (!queuedPends && !(includeRunning && EarlierRunningTaskPendsLocked(last, insideTask))) break;
    changed_.wait(lock);
  }
  --waiters_;
}

}  // namespace zelcore::threads
