#pragma once

#include <chrono>

namespace zelcore::threads {

/// How long a thread that expects its event within microseconds keeps looking before it sleeps.
/// Waking a sleeping thread, and on an idle machine the sleeping CPU under it, costs more than a
/// quick answer takes to come; looking this long is cheap next to it.
inline constexpr std::chrono::microseconds kPollBeforeSleeping{50};

/// Calls `ready` until it returns true or `limit` has passed, pausing the CPU briefly between two
/// calls; returns whether it became true. Never sleeps. Internal to the platform library.
template <typename Ready>
bool PollFor(std::chrono::nanoseconds limit, Ready&& ready) {
  // Pauses between two looks, so that a look (often a system call) is a small share of the wait.
  constexpr int kPausesBetweenLooks = 16;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (ready()) return true;
    for (int i = 0; i < kPausesBetweenLooks; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return ready();
}

}  // namespace zelcore::threads
