#pragma once

#include <sched.h>

#include <chrono>

namespace zelcore::threads {

/// How long a thread that expects its event within microseconds keeps looking before it sleeps.
/// Waking a sleeping thread, and on an idle machine the sleeping CPU under it, costs more than a
/// quick answer takes to come; looking this long is cheap next to it.
inline constexpr std::chrono::microseconds kPollBeforeSleeping{50};

/// Calls `ready` until it returns true or `limit` has passed, giving the CPU to any other thread
/// that is ready to run between two calls; returns whether it became true. Never sleeps. The
/// yield matters where the thread that will answer shares this CPU: looking on without yielding
/// would keep it from running for the whole limit. Internal to the platform library.
template <typename Ready>
bool PollFor(std::chrono::nanoseconds limit, Ready&& ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (ready()) return true;
    ::sched_yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return ready();
}

}  // namespace zelcore::threads
