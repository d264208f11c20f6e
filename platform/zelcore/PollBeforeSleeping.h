#pragma once

#include <sched.h>

#include <chrono>

#include "zelcore/Export.h"

namespace zelcore::threads {

/// How long a thread that expects its event within microseconds keeps looking before it sleeps.
/// Waking a sleeping thread, and on an idle machine the sleeping CPU under it, costs more than a
/// quick answer takes to come; looking this long is cheap next to it.
inline constexpr std::chrono::microseconds kPollBeforeSleeping{50};

/// How long a session's reader whose peer is in conversation looks for the next message before it
/// sleeps. In a stream of frames a session's next message comes a frame later, a few hundred
/// microseconds on; a reader that slept would be woken for each message, on the way of the frame.
inline constexpr std::chrono::microseconds kReaderLookAhead{400};

/// How long a caller that waits for another process's reply keeps looking. A reply needs at least
/// two sleeping threads woken on the way (the peer's reader, then ours), and on an idle machine each
/// wake-up can take tens of microseconds, so a reply comes later than other quick events do.
inline constexpr std::chrono::microseconds kPollForAReply{200};

/// How long a pool worker that went without work only briefly last time looks for its next task
/// before it sleeps. Tasks that come in a stream (a frame delivered, its callback asking for the
/// next, the next delivered) come a few hundred microseconds apart; a worker that slept between
/// them would be woken for each, on a CPU that has meanwhile gone to sleep.
inline constexpr std::chrono::microseconds kPollForTheNextTask{500};

/// Whether a thread that expects its event soon may look for it before sleeping: false for a while
/// after a yield of this process waited for another thread's time slice (NoteAYieldTookASlice),
/// which is what a yield does where a thread that computes shares the CPU. Internal to the
/// platform library.
ZEL_API bool MayLook();

/// Records that a yield came back only after another thread's time slice.
ZEL_API void NoteAYieldTookASlice();

/// Calls `ready` until it returns true or `limit` has passed, giving the CPU to any other thread
/// that is ready to run between two calls; returns whether it became true. Never sleeps. Once
/// another thread did take the CPU, it looks a last time and gives up: where the thread that will
/// answer shares this CPU, a thread that sleeps and is woken gets the CPU back sooner than one that
/// keeps looking. Where a thread that computes shares the CPU, though, a yield waits for the rest
/// of its time slice, milliseconds; after such a yield nothing looks for a while (MayLook), and
/// threads sleep at once, as a woken thread runs again within tens of microseconds. Internal to the
/// platform library.
template <typename Ready>
bool PollFor(std::chrono::nanoseconds limit, Ready&& ready) {
  // A yield that comes back later than this ran another thread; later than the second, one that
  // used a whole time slice.
  constexpr std::chrono::microseconds kYieldedAway{5};
  constexpr std::chrono::microseconds kYieldTookASlice{500};
  using Clock = std::chrono::steady_clock;
  if (!MayLook()) return ready();
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    const Clock::time_point before = Clock::now();
    ::sched_yield();
    const Clock::time_point after = Clock::now();
    if (after - before > kYieldTookASlice) NoteAYieldTookASlice();
    if (after - before > kYieldedAway || after >= deadline) return ready();
  }
}

/// Locks `mutex`, looking for it to come free for a moment first: a holder that is inside a system
/// call (a send, say) lets go within microseconds, and a thread that sleeps on the mutex would be
/// woken only after that, on a CPU that may have gone to sleep meanwhile. Internal to the platform
/// library.
template <typename Mutex>
void LockPolitely(Mutex& mutex) {
  if (!PollFor(kPollBeforeSleeping, [&mutex] { return mutex.try_lock(); })) mutex.lock();
}

}  // namespace zelcore::threads
