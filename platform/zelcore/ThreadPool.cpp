#include "zelcore/ThreadPool.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace zelcore::threads {

ThreadPool& ThreadPool::Instance() {
  // Never destroyed, on purpose (see the class comment); the pointer itself needs no destructor.
  static ThreadPool* const pool = new ThreadPool();
  return *pool;
}

ThreadPool::ThreadPool() : baseThreads_(std::max(2, static_cast<int>(std::thread::hardware_concurrency()))) {
  const std::lock_guard lock(mutex_);
  for (int i = 0; i < baseThreads_; ++i) StartWorkerLocked();
  std::thread([this] { SuperviseLoop(); }).detach();
}

void ThreadPool::StartWorkerLocked() {
  std::thread([this] { WorkLoop(); }).detach();
  ++threads_;
}

void ThreadPool::Post(const Task& task, int /*priority*/) {
  const std::lock_guard lock(mutex_);
  PushLocked(task);
  if (idle_ > 0) {
    workQueued_.notify_one();
  } else {
    mayStarve_.notify_one();
  }
}

bool ThreadPool::IsCurrentThreadInExecutor() const { return RunsTaskOnCurrentThread(); }

void ThreadPool::Drain() { WaitForEarlierTasks(false); }

void ThreadPool::Flush() { WaitForEarlierTasks(true); }

void ThreadPool::WorkLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool leave = false;
      if (threads_ > baseThreads_) {
        leave = !workQueued_.wait_for(lock, kIdleBeforeLeaving, [this] { return !queue_.empty(); });
      } else {
        workQueued_.wait(lock, [this] { return !queue_.empty(); });
      }
      --idle_;
      if (leave) {
        --threads_;
        return;
      }
      continue;
    }
    Frame frame;
    Task task;
    StartOldestLocked(frame, task);
    // Posts made while workers were idle did not wake the supervisor; work left behind now must.
    if (!queue_.empty() && idle_ == 0) mayStarve_.notify_one();
    lock.unlock();
    RunStarted(frame, task);
    lock.lock();
  }
}

void ThreadPool::SuperviseLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    mayStarve_.wait(lock, [this] { return !queue_.empty() && idle_ == 0; });
    const auto startedBefore = started_;
    // The full interval, whatever is posted meanwhile.
    mayStarve_.wait_for(lock, kStarvedAfter, [] { return false; });
    if (!queue_.empty() && idle_ == 0 && started_ == startedBefore && threads_ < kMostThreads) {
      try {
        StartWorkerLocked();
      } catch (const std::system_error&) {
        // No thread to be had now; the next interval tries again.
      }
    }
  }
}

}  // namespace zelcore::threads
