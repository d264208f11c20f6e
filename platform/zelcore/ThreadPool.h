#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/ExecutorCore.h"

namespace zelcore::threads {

/// The process's CPU-bound pool behind CreateCPUBoundExecutor. Not exported.
///
/// It is made once and never destroyed, and its threads are detached: at exit, static destruction
/// neither joins a blocked worker nor pulls the queue from under a running one. One supervising
/// thread adds a worker when work has waited with no worker free and no task started for
/// `kStarvedAfter`; a worker above the base count leaves after `kIdleBeforeLeaving` without work.
/// Base workers that cannot be started at the making come the same way, when work waits.
///
/// A post wakes the worker that went idle last: its CPU and caches are the warmest, and the others
/// sleep on undisturbed, so that the extra ones really go idle and leave. A worker whose last wait
/// for work was short looks for the next task for up to kPollForTheNextTask before it goes idle,
/// one worker at a time; a post it would take wakes nobody. After a longer wait it sleeps at once,
/// so a pool without a stream of work costs nothing.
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

  /// How a post calls an idle worker. Each worker has one; it outlives the worker, so that a post
  /// may notify it after letting go of the lock.
  struct Idler {
    std::condition_variable woken;
    bool called = false;  // a post chose it; guarded by ExecutorCore's mutex
  };

  void StartWorkerLocked();
  /// Chooses whom to notify once the lock is released, for queued work that no called worker will
  /// take: the idle worker that went idle last, or, with none idle, the supervisor. Null when
  /// nobody needs to be.
  std::condition_variable* CallWorkerLocked();
  /// Work waits that no worker will take.
  bool StarvingLocked() const;
  Idler* TakeIdlerLocked();
  void WorkLoop();
  void SuperviseLoop();

  /// Guarded by ExecutorCore's mutex, as the queue.
  int baseThreads_;
  int threads_ = 0;
  /// The idle workers not yet called, the one that went idle last at the back.
  std::vector<Idler*> idle_;
  /// Workers called by a post that have not yet taken a task.
  int called_ = 0;
  /// Whether a worker is looking for the next task before it goes idle; it takes the first one.
  bool polling_ = false;
  /// Counts the posts, so that the polling worker can see one without the lock.
  std::atomic<std::uint64_t> posts_{0};
  /// The idlers of workers that left, for the next ones; never deleted, as the pool itself.
  std::vector<Idler*> spareIdlers_;
  std::condition_variable mayStarve_;
};

}  // namespace zelcore::threads
