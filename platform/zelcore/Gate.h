#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zelcore/Export.h"

namespace zelcore::threads {

/// A gate that threads pass while it is open and wait at while it is closed. Opening lets every
/// waiting thread through; passing does not close it. Any thread may call any member; nothing
/// here throws except std::system_error from the system's primitives.
class ZEL_API Gate {
 public:
  explicit Gate(bool open);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Open();
  void Close();

  /// Blocks until the gate is open or `timeoutMs` milliseconds have passed (-1, or any negative
  /// value: no limit; 0: only looks) and returns whether it passed. The limit is real time: the
  /// hurried test clock of HighPrecisionTime does not shorten it.
  bool PassThrough(std::int32_t timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_;  // guarded by mutex_
};

}  // namespace zelcore::threads
