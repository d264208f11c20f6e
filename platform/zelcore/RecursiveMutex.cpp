#include "zelcore/RecursiveMutex.h"

#include "zelcore/PollBeforeSleeping.h"

namespace zelcore::threads {

void RecursiveMutex::Lock(const char* label) {
  LockPolitely(mutex_);
  if (depth_++ == 0) holder_ = label;
}

void RecursiveMutex::Unlock() {
  if (--depth_ == 0) holder_ = nullptr;
  mutex_.unlock();
}

}  // namespace zelcore::threads
