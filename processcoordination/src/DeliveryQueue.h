#pragma once

#include <boost/shared_ptr.hpp>

#include "zelcore/AsyncThreadedExecutor.h"

namespace processcoordination {

/// The deliveries of one client on its executor, and their end.
///
/// Each delivery posted runs once on one of the executor's threads, never on the poster's stack,
/// unless Close comes first. It runs inside the task posted for it, so that the executor's Flush
/// returns only once the deliveries posted before it have ended.
///
/// Close drops the deliveries not yet started, uncalled, and waits for those running on other
/// threads, so that none runs once it has returned. It runs nothing itself, so it nests no task on
/// the caller's stack, and it may be called from inside a delivery, which it does not wait for.
/// Only the queue's own deliveries are waited for, never other tasks of the executor.
///
/// Any member may be called from any thread; none throws but what the executor's Post throws.
class DeliveryQueue {
 public:
  explicit DeliveryQueue(zelcore::threads::ExecutorPtr executor);
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  /// Queues `delivery`. False once closed: then it is not queued and the caller still holds it.
  bool Post(const zelcore::threads::Task& delivery);

  /// From now on nothing queued starts and nothing new is queued. Returns once no delivery runs on
  /// another thread; the dropped ones are released on the calling thread before it returns, under
  /// no lock. Blocks while deliveries run elsewhere.
  void Close();

 private:
  struct State;

  const zelcore::threads::ExecutorPtr mExecutor;
  const boost::shared_ptr<State> mState;  // shared with the runners posted to the executor
};

}  // namespace processcoordination
