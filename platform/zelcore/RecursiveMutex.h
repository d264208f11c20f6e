#pragma once

#include <mutex>

#include "zelcore/Export.h"

namespace zelcore::threads {

/// A mutex that the thread holding it may lock again; it is free once every Lock has been matched
/// by an Unlock. The label of a Lock names the call site that holds it, for diagnostics only (it is
/// kept while held, for a debugger to show); it must point to text that outlives the hold, such as
/// a literal. Nothing here throws except std::system_error from the system's mutex.
class ZEL_API RecursiveMutex {
 public:
  /// Holds the mutex for its scope.
  class ScopedLock {
   public:
    ScopedLock(RecursiveMutex& mutex, const char* label) : mutex_(mutex) { mutex_.Lock(label); }
    ~ScopedLock() { mutex_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    RecursiveMutex& mutex_;
  };

  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  /// Blocks until the calling thread holds the mutex.
  void Lock(const char* label);
  /// Releases one Lock of the calling thread, which must hold the mutex.
  void Unlock();

 private:
  std::recursive_mutex mutex_;
  /// Both guarded by `mutex_`: how often the holder has locked it, and the label of its first Lock.
  int depth_ = 0;
  const char* holder_ = nullptr;
};

}  // namespace zelcore::threads
