/*
 * Counts arrivals down under one mutex; the call that brings the count to zero wakes the waiters,
 * and zero is final, so later calls pass straight through.
 */
#include "zelcore/SyncPoint.h"

#include <stdexcept>

namespace zelcore::threads {

SyncPoint::SyncPoint(std::int32_t parties) : missing_(parties) {
  if (parties < 1) throw std::invalid_argument("SyncPoint needs at least one party");
}

void SyncPoint::Wait() {
  std::unique_lock lock(mutex_);
  if (missing_ > 0 && --missing_ == 0) {
    allArrived_.notify_all();
    return;
  }
  allArrived_.wait(lock, [this] { return missing_ == 0; });
}

}  // namespace zelcore::threads
