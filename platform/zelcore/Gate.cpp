#include "zelcore/Gate.h"

#include <chrono>

namespace zelcore::threads {

Gate::Gate(bool open) : open_(open) {}

void Gate::Open() {
  const std::lock_guard lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void Gate::Close() {
  const std::lock_guard lock(mutex_);
  open_ = false;
}

bool Gate::PassThrough(std::int32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs < 0) {
    opened_.wait(lock, [this] { return open_; });
    return true;
  }
  return opened_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return open_; });
}

}  // namespace zelcore::threads
