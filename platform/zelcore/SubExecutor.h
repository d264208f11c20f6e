#pragma once

#include <boost/enable_shared_from_this.hpp>

#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/ExecutorCore.h"

namespace zelcore::threads {

/// The executor behind CreateSubExecutor. Not exported.
///
/// Each task of its own is carried to the parent by a runner task, which holds this object: so
/// queued tasks keep it (and through it the parent) alive after its last owner has let go. At most
/// `maxConcurrency` runners exist at once; a runner runs the oldest queued task and then posts
/// itself again while tasks remain, which keeps posting order and lets the parent's other work in.
class SubExecutor final : public AsyncThreadedExecutor,
                          private ExecutorCore,
                          public boost::enable_shared_from_this<SubExecutor> {
 public:
  SubExecutor(ExecutorPtr parent, int maxConcurrency);

  void Post(const Task& task, int priority) override;
  bool IsCurrentThreadInExecutor() const override;
  void Drain() override;
  void Flush() override;

 private:
  void PostRunner();
  void RunOne();

  const ExecutorPtr parent_;
  const int maxConcurrency_;
  /// Runners posted to the parent and not finished; guarded by ExecutorCore's mutex.
  int runners_ = 0;
};

}  // namespace zelcore::threads
