#include "zelcore/HighPrecisionTime.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace zelcore::utility {

namespace {

/// The clock reads anchor + (real now - realAnchor) * rate; a rate change moves both anchors to the
/// present, which keeps the clock monotonic.
struct Clock {
  std::mutex mutex;  // guards the rest
  bool started = false;
  std::int64_t realAnchor = 0;
  std::int64_t anchor = 0;
  double rate = 1.0;
};

// Trivially destructible members only, so that a worker thread may still read it during exit.
constinit Clock s_clock;

std::int64_t RealNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double RateFromEnvironment() {
  const char* text = std::getenv("ZEL_CLOCK_RATE");  // NOLINT(concurrency-mt-unsafe): nothing of ours sets it
  if (text == nullptr) return 1.0;
  char* end = nullptr;
  const double rate = std::strtod(text, &end);
  return (end != text && std::isfinite(rate) && rate > 0.0) ? rate : 1.0;
}

std::int64_t NowLocked(std::int64_t real) {
  if (!s_clock.started) {
    s_clock.started = true;
    s_clock.rate = RateFromEnvironment();
    s_clock.realAnchor = real;
    s_clock.anchor = real;
  }
  return s_clock.anchor +
         static_cast<std::int64_t>(static_cast<double>(real - s_clock.realAnchor) * s_clock.rate);
}

}  // namespace

HighPrecisionTime::TimeStamp HighPrecisionTime::GetTickCount() {
  const std::lock_guard lock(s_clock.mutex);
  return NowLocked(RealNow());
}

double HighPrecisionTime::ConvertTimeStampToSeconds(TimeStamp ticks) {
  return static_cast<double>(ticks) / 1e9;
}

void HighPrecisionTime::SetRate(double rate) {
  if (!std::isfinite(rate) || rate <= 0.0)
    throw std::invalid_argument("HighPrecisionTime: rate must be above 0");
  const std::lock_guard lock(s_clock.mutex);
  const std::int64_t real = RealNow();
  s_clock.anchor = NowLocked(real);
  s_clock.realAnchor = real;
  s_clock.rate = rate;
}

double HighPrecisionTime::GetRate() {
  const std::lock_guard lock(s_clock.mutex);
  NowLocked(RealNow());
  return s_clock.rate;
}

}  // namespace zelcore::utility
