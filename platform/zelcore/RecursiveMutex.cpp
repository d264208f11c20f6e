#include "zelcore/RecursiveMutex.h"

namespace zelcore::threads {

void RecursiveMutex::Lock(const char* label) {
  mutex_.lock();
  if (depth_++ == 0) holder_ = label;
}

void RecursiveMutex::Unlock() {
  if (--depth_ == 0) holder_ = nullptr;
  mutex_.unlock();
}

bool RecursiveMutex::try_lock() {
  if (!mutex_.try_lock()) return false;
  if (depth_++ == 0) holder_ = "RecursiveMutex::try_lock";
  return true;
}

}  // namespace zelcore::threads
