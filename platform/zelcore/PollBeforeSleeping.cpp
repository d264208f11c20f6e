#include "zelcore/PollBeforeSleeping.h"

#include <atomic>

namespace zelcore::threads {

namespace {

using Clock = std::chrono::steady_clock;

// How long nothing looks after a yield waited for another thread's time slice. A thread that
// computes beside the process costs one such yield in this time, and no more.
constexpr Clock::duration kNoLookAfterASlice = std::chrono::milliseconds(100);

std::atomic<Clock::rep> gNoLookUntil{0};

}  // namespace

bool MayLook() {
  return Clock::now().time_since_epoch().count() >= gNoLookUntil.load(std::memory_order_relaxed);
}

void NoteAYieldTookASlice() {
  gNoLookUntil.store((Clock::now() + kNoLookAfterASlice).time_since_epoch().count(),
                     std::memory_order_relaxed);
}

}  // namespace zelcore::threads
