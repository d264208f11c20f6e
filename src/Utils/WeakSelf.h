#pragma once

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <utility>

namespace orvella::utils {

/// What an object of the library hands to other libraries, threads and executors instead of itself,
/// so that a message for an object that is being or has been destroyed is dropped.
///
/// The object keeps one as a member, calls Init once from its factory with the shared pointer that
/// owns it, and wraps every handler it gives away with Bind. A bound handler holds only a weak
/// reference: when it runs it takes a strong one for the length of the call, and does nothing once
/// the object is gone or Close has been called. The owner's destructor calls Close first, so a
/// handler that races with destruction sees the flag as well as the expired reference.
///
/// No lock is involved: a handler that runs a host's callback holds no lock of this piece, and
/// destroying the object never waits for a handler on another thread. If the last other owner lets
/// go while a handler runs, the object is destroyed on that handler's thread when it returns.
///
///   mSelf.Bind([](Connection& self, const Value& reply) { self.OnReply(reply); })
///
/// Every member may be called from any thread once Init has returned.
template <typename T>
class WeakSelf {
 public:
  WeakSelf() : mClosing(boost::make_shared<std::atomic<bool>>(false)) {}
  /// A copy of an object gets a reference and a flag of its own, never its original's.
  WeakSelf(const WeakSelf&) : WeakSelf() {}
  WeakSelf& operator=(const WeakSelf&) = delete;

  /// Called once by the factory, before any handler has been bound.
  void Init(const boost::weak_ptr<T>& self) { mSelf = self; }

  /// From now on every bound handler does nothing. Returns whether it had been called before.
  bool Close() { return mClosing->exchange(true, std::memory_order_acq_rel); }
  bool IsClosing() const { return mClosing->load(std::memory_order_acquire); }

  boost::weak_ptr<T> Weak() const { return mSelf; }

  /// A strong reference, or an empty one when the object is gone or closing.
  boost::shared_ptr<T> Lock() const { return LockFrom(mSelf, mClosing); }

  /// Wraps `step`, callable as step(T&, args...), into a handler callable with args... that runs
  /// the step only while the object lives and is not closing. The handler returns nothing; it
  /// converts to any boost::function whose arguments `step` accepts and whose result is void.
  template <typename Step>
  auto Bind(Step step) const {
    return [self = mSelf, closing = mClosing, step = std::move(step)](auto&&... args) {
      if (const boost::shared_ptr<T> strong = LockFrom(self, closing)) {
        step(*strong, std::forward<decltype(args)>(args)...);
      }
    };
  }

 private:
  static boost::shared_ptr<T> LockFrom(const boost::weak_ptr<T>& self,
                                       const boost::shared_ptr<std::atomic<bool>>& closing) {
    boost::shared_ptr<T> strong = self.lock();
    if (!strong || closing->load(std::memory_order_acquire)) {
      return {};
    }
    return strong;
  }

  boost::weak_ptr<T> mSelf;
  // Shared with the bound handlers, so that they can test it without touching the object.
  const boost::shared_ptr<std::atomic<bool>> mClosing;
};

}  // namespace orvella::utils
