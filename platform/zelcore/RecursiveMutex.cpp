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

}  // namespace zelcore::threads
