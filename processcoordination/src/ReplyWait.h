#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace processcoordination {

/// What a thread blocked on the broker's answer waits for, and what the answer's handler opens.
///
/// While the broker answers quickly, the waiter spins for a short, bounded while before it sleeps:
/// a waiter still on its CPU takes the answer without being woken, which spares the handler a
/// wake-up call and the waiter a trip through the scheduler (on an idle machine, as long again as
/// the answer itself). Once an answer took longer than the spin, as on a machine short of CPUs,
/// waiters sleep at once and leave the CPU to others, until an answer comes quickly again.
///
/// Open never blocks; Wait returns once Open was called, without a time limit. Any thread may call
/// either, in any order; an opened wait stays open.
class ReplyWait {
 public:
  void Open() {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mOpenedAt = Clock::now();
      mOpen.store(true, std::memory_order_release);
    }
    mOpened.notify_all();
  }

  void Wait() {
    const Clock::time_point start = Clock::now();
    if (QuickAnswers().load(std::memory_order_relaxed)) {
      const Clock::time_point deadline = start + kSpin;
      do {
        for (int i = 0; i < 64; ++i) {
          if (mOpen.load(std::memory_order_acquire)) {
            Learn(start);
            return;
          }
          Relax();
        }
      } while (Clock::now() < deadline);
    }
    std::unique_lock<std::mutex> lock(mMutex);
    mOpened.wait(lock, [this] { return mOpen.load(std::memory_order_acquire); });
    lock.unlock();
    Learn(start);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // About two of the broker's answers on a machine with CPUs to spare.
  static constexpr std::chrono::microseconds kSpin{50};

  // Whether the last answer came within the spin: shared by every wait of the process.
  static std::atomic<bool>& QuickAnswers() {
    static std::atomic<bool> quick{true};
    return quick;
  }

  // How long the answer took to come, not to be noticed: a sleeping waiter learns it as well.
  void Learn(Clock::time_point start) {
    Clock::time_point openedAt;
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      openedAt = mOpenedAt;
    }
    QuickAnswers().store(openedAt - start < kSpin, std::memory_order_relaxed);
  }

  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> mOpen{false};  // written under mMutex, so that a sleeping waiter hears of it
  std::mutex mMutex;               // guards mOpenedAt and the sleep
  std::condition_variable mOpened;
  Clock::time_point mOpenedAt;
};

}  // namespace processcoordination
