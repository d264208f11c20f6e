#include "zelcore/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "zelcore/PollBeforeSleeping.h"

namespace zelcore::threads {

ThreadPool& ThreadPool::Instance() {
  // Never destroyed, on purpose (see the class comment); the pointer itself needs no destructor.
  static ThreadPool* const pool = new ThreadPool();
  return *pool;
}

ThreadPool::ThreadPool() : baseThreads_(std::max(2, static_cast<int>(std::thread::hardware_concurrency()))) {
  // Once a thread of the pool runs, the constructor must not throw: the pool's memory would go while
  // that thread still uses it. So the supervisor comes first, and workers that cannot be had now are
  // left to it: it adds one whenever work finds none free.
  std::thread([this] { SuperviseLoop(); }).detach();
  const std::lock_guard lock(mutex_);
  try {
    for (int i = 0; i < baseThreads_; ++i) StartWorkerLocked();
  } catch (const std::system_error&) {
    // Fewer workers for now.
  }
}

void ThreadPool::StartWorkerLocked() {
  std::thread([this] { WorkLoop(); }).detach();
  ++threads_;
}

void ThreadPool::Post(const Task& task, int /*priority*/) {
  std::condition_variable* wake = nullptr;
  {
    const std::lock_guard lock(mutex_);
    PushLocked(task);
    posts_.fetch_add(1, std::memory_order_release);
    wake = CallWorkerLocked();
  }
  // After the lock: a worker woken while it is still held would only wait for it once more.
  if (wake != nullptr) wake->notify_one();
}

bool ThreadPool::StarvingLocked() const {
  return idle_.empty() && static_cast<int>(queue_.size()) > called_ + (polling_ ? 1 : 0);
}

std::condition_variable* ThreadPool::CallWorkerLocked() {
  // Workers already called, and the one polling, take queued tasks first; only work beyond them
  // calls another.
  if (static_cast<int>(queue_.size()) <= called_ + (polling_ ? 1 : 0)) return nullptr;
  if (idle_.empty()) return &mayStarve_;
  Idler* const idler = idle_.back();
  idle_.pop_back();
  idler->called = true;
  ++called_;
  return &idler->woken;
}

bool ThreadPool::IsCurrentThreadInExecutor() const { return RunsTaskOnCurrentThread(); }

void ThreadPool::Drain() { WaitForEarlierTasks(false); }

void ThreadPool::Flush() { WaitForEarlierTasks(true); }

void ThreadPool::WorkLoop() {
  std::unique_lock lock(mutex_);
  Idler* idler = TakeIdlerLocked();
  bool conversing = false;  // the last task came soon after the one before
  for (;;) {
    const auto freeSince = std::chrono::steady_clock::now();
    if (queue_.empty() && conversing && !polling_) {
      polling_ = true;
      const std::uint64_t seen = posts_.load(std::memory_order_acquire);
      lock.unlock();
      PollFor(kPollForTheNextTask, [this, seen] { return posts_.load(std::memory_order_acquire) != seen; });
      lock.lock();
      polling_ = false;
    }
    if (queue_.empty()) {
      idler->called = false;
      idle_.push_back(idler);
      const auto isCalled = [idler] { return idler->called; };
      while (!idler->called) {
        if (threads_ <= baseThreads_) {
          idler->woken.wait(lock, isCalled);
        } else if (!idler->woken.wait_for(lock, kIdleBeforeLeaving, isCalled) && threads_ > baseThreads_) {
          // Idle for too long, and still above the base count: others that went idle with this
          // one may have left meanwhile.
          idle_.erase(std::find(idle_.begin(), idle_.end(), idler));
          spareIdlers_.push_back(idler);
          --threads_;
          return;
        }
      }
      --called_;
      conversing = std::chrono::steady_clock::now() - freeSince < kPollForTheNextTask;
      continue;
    }
    Frame frame;
    Task task;
    StartOldestLocked(frame, task);
    // Posts made while a called worker was on its way called nobody; work left behind now must.
    std::condition_variable* const wake = CallWorkerLocked();
    lock.unlock();
    if (wake != nullptr) wake->notify_one();
    RunStarted(frame, task);
    lock.lock();
  }
}

ThreadPool::Idler* ThreadPool::TakeIdlerLocked() {
  if (spareIdlers_.empty()) return new Idler;  // never deleted, see spareIdlers_
  Idler* const idler = spareIdlers_.back();
  spareIdlers_.pop_back();
  return idler;
}

void ThreadPool::SuperviseLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    mayStarve_.wait(lock, [this] { return StarvingLocked(); });
    const auto startedBefore = started_;
    // The full interval, whatever is posted meanwhile.
    mayStarve_.wait_for(lock, kStarvedAfter, [] { return false; });
    if (StarvingLocked() && started_ == startedBefore && threads_ < kMostThreads) {
      try {
        StartWorkerLocked();
      } catch (const std::system_error&) {
        // No thread to be had now; the next interval tries again.
      }
    }
  }
}

}  // namespace zelcore::threads
