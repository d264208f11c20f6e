#pragma once

#include <boost/function.hpp>
#include <cstdint>

namespace zeltransport {

/// Runs callbacks that must not run on the caller's stack: a failure known at the moment of a send,
/// a close handler added after its session closed. One thread of its own serves the process, so a
/// deferred callback never needs a free thread of any executor. Internal.
class Deferrer {
 public:
  /// Queues `task` and returns at once; it runs later, on the deferrer's thread, in posting order.
  /// An exception from it is traced.
  static void Post(boost::function<void()> task);

  /// Queues `task` to run once `delay` nanoseconds of HighPrecisionTime have passed (so a test that
  /// hurries that clock hurries this too); returns at once. Runs on the same thread as Post's tasks.
  static void PostAfter(std::int64_t delay, boost::function<void()> task);
};

}  // namespace zeltransport
