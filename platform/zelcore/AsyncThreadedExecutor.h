#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "zelcore/Export.h"

namespace zelcore::threads {

using Task = boost::function<void()>;

/// Runs posted tasks on worker threads.
///
/// A posted task runs even when the last owner lets go right after posting, and never on the
/// poster's stack. Releasing the last owner does not wait for running or queued tasks. A task that
/// throws is traced and does not end its thread. Every member may be called from any thread.
class ZEL_API AsyncThreadedExecutor {
 public:
  virtual ~AsyncThreadedExecutor();

  /// Queues `task`; `priority` is accepted for the callers that pass one and does not reorder.
  virtual void Post(const Task& task, int priority = 0) = 0;

  /// Whether the calling thread is running a task of this executor.
  virtual bool IsCurrentThreadInExecutor() const = 0;

  /// Returns once every task posted before the call has run. Called from one of this executor's
  /// own tasks it does not wait for that task, and never hangs.
  virtual void Flush() = 0;
};

using ExecutorPtr = boost::shared_ptr<AsyncThreadedExecutor>;

/// The process's pool of worker threads, one per core; made on first use and kept for the process.
ZEL_API ExecutorPtr CreateCPUBoundExecutor();

/// An executor whose tasks run on `parent`'s threads. `maxConcurrency` limits how many of its tasks
/// run at once; -1 means no limit beyond the parent's threads.
ZEL_API ExecutorPtr CreateSubExecutor(const ExecutorPtr& parent, int maxConcurrency);

}  // namespace zelcore::threads
