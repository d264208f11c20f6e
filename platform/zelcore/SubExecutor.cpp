#include "zelcore/SubExecutor.h"

#include <utility>

namespace zelcore::threads {

SubExecutor::SubExecutor(ExecutorPtr parent, int maxConcurrency)
    : parent_(std::move(parent)), maxConcurrency_(maxConcurrency) {
  slots_ = maxConcurrency;
}

void SubExecutor::Post(const Task& task, int /*priority*/) {
  {
    const std::lock_guard lock(mutex_);
    PushLocked(task);
    if (maxConcurrency_ != -1 && runners_ >= maxConcurrency_) return;
    ++runners_;
  }
  PostRunner();
}

void SubExecutor::PostRunner() {
  try {
    parent_->Post([self = shared_from_this()] { self->RunOne(); });
  } catch (...) {
    const std::lock_guard lock(mutex_);
    --runners_;
    throw;
  }
}

void SubExecutor::RunOne() {
  Frame frame;
  Task task;
  {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) {  // a Drain or Flush inside a task took it
      --runners_;
      return;
    }
    StartOldestLocked(frame, task);
  }
  RunStarted(frame, task);
  {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      --runners_;
      return;
    }
  }
  PostRunner();
}

bool SubExecutor::IsCurrentThreadInExecutor() const { return RunsTaskOnCurrentThread(); }

void SubExecutor::Drain() { WaitForEarlierTasks(false); }

void SubExecutor::Flush() { WaitForEarlierTasks(true); }

}  // namespace zelcore::threads
