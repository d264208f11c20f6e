#pragma once

#include <chrono>
#include <condition_variable>

#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/ExecutorCore.h"

namespace zelcore::threads {

/// The process's CPU-bound pool behind CreateCPUBoundExecutor. Not exported.
///
/// It is made once and never destroyed, and its threads are detached: at exit, static destruction
/// neither joins a blocked worker nor pulls the queue from under a running one. One supervising
/// thread adds a worker when work has waited with no worker free and no task started for
/// `kStarvedAfter`; a worker above the base count leaves after `kIdleBeforeLeaving` without work.
class ThreadPool final : public AsyncThreadedExecutor, private ExecutorCore {
 public:
  static constexpr std::chrono::milliseconds kStarvedAfter{50};
  static constexpr std::chrono::seconds kIdleBeforeLeaving{10};
  static constexpr int kMostThreads = 1024;

  /// The one pool, made on the first call.
  static ThreadPool& Instance();

  void Post(const Task& task, int priority) override;
  bool IsCurrentThreadInExecutor() const override;
  void Drain() override;
  void Flush() override;

 private:
  ThreadPool();
  ~ThreadPool() override = default;

  void StartWorkerLocked();
  void WorkLoop();
  void SuperviseLoop();

  /// Guarded by ExecutorCore's mutex, as the queue.
  int baseThreads_;
  int threads_ = 0;
  int idle_ = 0;
  std::condition_variable workQueued_;
  std::condition_variable mayStarve_;
};

}  // namespace zelcore::threads
