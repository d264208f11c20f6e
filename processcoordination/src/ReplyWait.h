#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace processcoordination {

/// What a thread blocked on the broker's answer waits for, and what the answer's handler opens.
///
/// The waiter spins for a short, bounded while before it sleeps. The broker answers within tens of
/// microseconds; a waiter still on its CPU then takes the answer without being woken, which saves
/// the handler a wake-up call and the waiter a trip through the scheduler (on an idle machine, as
/// long again as the answer itself). A wait that outlasts the spin costs only that much more CPU.
///
/// Open never blocks; Wait returns once Open was called, without a time limit. Any thread may call
/// either, in any order; an opened wait stays open.
class ReplyWait {
 public:
  void Open() {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mOpen.store(true, std::memory_order_release);
    }
    mOpened.notify_all();
  }

  void Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    do {
      for (int i = 0; i < 64; ++i) {
        if (mOpen.load(std::memory_order_acquire)) return;
        Relax();
      }
    } while (std::chrono::steady_clock::now() < deadline);
    std::unique_lock<std::mutex> lock(mMutex);
    mOpened.wait(lock, [this] { return mOpen.load(std::memory_order_acquire); });
  }

 private:
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // About two of the broker's answers on a busy machine; beyond it the waiter sleeps.
  static constexpr std::chrono::microseconds kSpin{60};

  std::atomic<bool> mOpen{false};  // written under mMutex, so that a sleeping waiter hears of it
  std::mutex mMutex;
  std::condition_variable mOpened;
};

}  // namespace processcoordination
