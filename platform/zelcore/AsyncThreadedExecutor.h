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
/// throws (anything, not only std::exception) is traced and does not end its thread. Every member
/// may be called from any thread.
///
/// A task may block, also on every thread of the pool at once: when queued work has found no free
/// thread for a short while (about 50 ms) the pool adds a thread, so blocked tasks delay the others
/// but never starve them. The extra threads go again after they have been idle for a while.
class ZEL_API AsyncThreadedExecutor {
 public:
  virtual ~AsyncThreadedExecutor();

  /// Queues `task`; `priority` is accepted for the callers that pass one and does not reorder.
  virtual void Post(const Task& task, int priority = 0) = 0;

  /// Whether the calling thread is running a task of this executor (for a sub-executor's task this
  /// holds for the parent too).
  virtual bool IsCurrentThreadInExecutor() const = 0;

  /// Returns once no task posted before the call is still waiting to start, without waiting for
  /// tasks that already run. Called from one of this executor's own tasks it starts them itself:
  /// they run on the calling thread, nested in the calling task, one after the other in posting
  /// order (so a concurrency of 1 still holds). Called from any other thread it waits for the
  /// workers to take them. An owner calls it before Flush when it is going away and its tasks hold
  /// plain pointers to it: afterwards none of them is still queued, wherever it was called from.
  virtual void Drain() = 0;

  /// Returns once every task posted before the call has run. Called from one of this executor's
  /// own tasks it runs the earlier queued ones itself as Drain does, does not wait for the calling
  /// task, and never hangs. Called from inside any executor's task it does not wait for earlier
  /// tasks that are themselves blocked in a Drain or Flush (two tasks flushing each other would
  /// otherwise wait forever), nor for earlier queued ones that cannot start before such a task
  /// returns, since it holds the executor's every slot (two serial executors whose running tasks
  /// flush each other); from a thread outside every executor it waits for all of them.
  virtual void Flush() = 0;
};

using ExecutorPtr = boost::shared_ptr<AsyncThreadedExecutor>;

/// Held on the stack of a task that waits for other tasks in a way of its own rather than through
/// Drain or Flush. While it lives, the tasks running on the calling thread count as blocked in a
/// flush, as they do inside Drain and Flush: a Flush called from inside another task does not wait
/// for them, so that the two waits never wait for each other. Does nothing on a thread outside
/// every executor. Never throws.
class ZEL_API ScopedTaskWait {
 public:
  ScopedTaskWait();
  ~ScopedTaskWait();
  ScopedTaskWait(const ScopedTaskWait&) = delete;
  ScopedTaskWait& operator=(const ScopedTaskWait&) = delete;

 private:
  void* const mInnermost;  // the calling thread's innermost running task when it was made
};

/// The process's pool of worker threads, one per core (at least two); made on the first call, kept
/// for the rest of the process and never stopped: releasing the returned pointer does nothing. The
/// process may exit while its tasks run or wait: the threads are not joined. Threads that the system
/// cannot give at the first call are added later, as work needs them; throws std::system_error only
/// when not even one thread can be started, and a later call tries again.
ZEL_API ExecutorPtr CreateCPUBoundExecutor();

/// An executor whose tasks run on `parent`'s threads, in posting order as far as `maxConcurrency`
/// allows. `maxConcurrency` limits how many of its tasks run at once; -1 means no limit beyond the
/// parent's threads. The new executor keeps `parent` alive. Throws std::invalid_argument for an
/// empty parent or a `maxConcurrency` of 0 or below -1.
ZEL_API ExecutorPtr CreateSubExecutor(const ExecutorPtr& parent, int maxConcurrency);

}  // namespace zelcore::threads
