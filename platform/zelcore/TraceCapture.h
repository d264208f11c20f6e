#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "zelcore/Export.h"
#include "zelcore/Trace.h"

namespace zelcore::debug {

/// For tests: while it lives, trace lines are kept here instead of going to standard error.
///
/// Construction installs it as the trace sink; destruction puts the previous sink back (captures
/// nest when destroyed in reverse order). It does not change which channels are enabled. All
/// members may be called from any thread.
class ZEL_API TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  /// Every line so far, whole ("<thread id> <channel> <level> message\r\n"), in the order written.
  std::vector<std::string> Lines() const;

  /// How many lines so far contain `fragment`.
  std::size_t Count(std::string_view fragment) const;

  /// Waits until a line contains `fragment`, at most `timeout`; returns whether one does.
  bool WaitFor(std::string_view fragment, std::chrono::milliseconds timeout) const;

 private:
  struct Store;
  boost::shared_ptr<Store> mLines;
  Trace::Sink mPrevious;
};

}  // namespace zelcore::debug
