#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zelcore/Export.h"

namespace zelcore::threads {

/// A meeting point for a fixed number of parties: each Wait blocks until that many Wait calls have
/// been made, then all of them return. It is used once: later calls return at once. Any thread may
/// call Wait, without a time limit.
class ZEL_API SyncPoint {
 public:
  /// Throws std::invalid_argument when `parties` is below 1.
  explicit SyncPoint(std::int32_t parties);
  SyncPoint(const SyncPoint&) = delete;
  SyncPoint& operator=(const SyncPoint&) = delete;

  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable allArrived_;
  std::int32_t missing_;  // parties still to arrive; guarded by mutex_
};

}  // namespace zelcore::threads
