#include "zelcore/PollBeforeSleeping.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zelcore::threads {

namespace {

using Clock = std::chrono::steady_clock;

// How often the machine's CPU pressure is read again.
constexpr Clock::duration kReadPressureEvery = std::chrono::milliseconds(10);
// The machine counts as busy while some thread waited for a CPU longer than this share of the time.
constexpr double kBusyShare = 0.05;

// Microseconds that some thread of the machine has spent waiting for a CPU since it started, from
// the kernel's pressure report; -1 where it gives none.
std::int64_t MicrosSomeThreadWaited() {
  const int fd = ::open("/proc/pressure/cpu", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[256];
  const ssize_t count = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (count <= 0) return -1;
  text[count] = '\0';
  const char* total = std::strstr(text, "total=");  // the first line's, "some"
  return total != nullptr ? std::strtoll(total + 6, nullptr, 10) : -1;
}

class Pressure {
 public:
  bool Busy() {
    if (Clock::now() >= NextReading() && mReading.try_lock()) {
      const std::lock_guard<std::mutex> lock(mReading, std::adopt_lock);
      const Clock::time_point now = Clock::now();
      if (now >= NextReading()) {  // no other thread read it meanwhile
        const std::int64_t waited = MicrosSomeThreadWaited();
        const double elapsedMicros = std::chrono::duration<double, std::micro>(now - mReadAt).count();
        mBusy.store(waited >= 0 && mWaited >= 0 && waited - mWaited > kBusyShare * elapsedMicros,
                    std::memory_order_relaxed);
        mWaited = waited;
        mReadAt = now;
        mNextReading.store((now + kReadPressureEvery).time_since_epoch().count(), std::memory_order_relaxed);
      }
    }
    return mBusy.load(std::memory_order_relaxed);
  }

 private:
  Clock::time_point NextReading() const {
    return Clock::time_point(Clock::duration(mNextReading.load(std::memory_order_relaxed)));
  }

  std::atomic<Clock::rep> mNextReading{0};
  std::atomic<bool> mBusy{false};
  std::mutex mReading;  // held by the thread that reads; guards the two below and the reading itself
  std::int64_t mWaited = -1;
  Clock::time_point mReadAt;
};

}  // namespace

bool CpuToSpare() {
  static Pressure* const pressure = new Pressure;  // never destroyed: threads look while the process exits
  return !pressure->Busy();
}

}  // namespace zelcore::threads
