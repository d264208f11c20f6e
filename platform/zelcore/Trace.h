#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "zelcore/Export.h"

namespace zelcore::debug {

/// The process's trace: lines on named channels, each written at a level (0 is the most important;
/// larger levels are more detailed).
///
/// A channel configured at level N shows the lines of levels 0 to N; a channel that is not
/// configured takes the level of "*", and with no "*" shows nothing. At first use the
/// configuration is read from $ZEL_TRACE, "channel=level,channel=level" (a channel without
/// "=level" shows every level); code may change it at any time.
///
/// A line is "<thread id> <channel> <level> message\r\n". It goes to standard error in one write,
/// or to the sink that is set instead. Every member may be called from any thread, also while the
/// process exits; none throws.
class ZEL_API Trace {
 public:
  /// Receives each whole line, on the thread that traced it; may be called from several threads at
  /// once. It must not trace.
  using Sink = boost::function<void(const std::string& line)>;

  /// Whether a line of `level` on `channel` would be shown. Takes a lock: call sites use Site.
  static bool IsEnabled(std::string_view channel, int level);

  /// Changes whenever the configuration changes; never 0.
  static std::uint32_t GetChangeCount();

  /// Shows levels 0 to `level` of `channel` ("*": of every channel not named); a negative level
  /// hides the channel.
  static void SetLevel(std::string_view channel, int level);

  /// Replaces the whole configuration with `settings`, in the form of $ZEL_TRACE. Malformed entries
  /// are skipped.
  static void Configure(std::string_view settings);

  /// Writes one line whether or not the channel is enabled; call sites test first (ZEL_TRACE).
  static void Write(std::string_view channel, int level, std::string_view message);

  /// Sends lines to `sink` instead of standard error (an empty sink restores standard error) and
  /// returns the sink it replaces. A line being written while the sink changes may still reach the
  /// old one.
  static Sink SetSink(const Sink& sink);

  /// The cached answer of one call site. Its channel and level are fixed; it asks IsEnabled again
  /// only when the change count has moved, so a disabled site costs two atomic loads.
  class Site {
   public:
    constexpr Site(const char* channel, int level) : mChannel(channel), mLevel(level) {}

    bool Enabled() {
      const std::uint32_t now = GetChangeCount();
      std::uint64_t cached = mCache.load(std::memory_order_acquire);
      if (static_cast<std::uint32_t>(cached >> 1) != now) {
        cached = (std::uint64_t{now} << 1) | (IsEnabled(mChannel, mLevel) ? 1u : 0u);
        mCache.store(cached, std::memory_order_release);
      }
      return (cached & 1u) != 0;
    }

   private:
    const char* mChannel;
    int mLevel;
    // Change count << 1 | enabled; 0 until the first check, since the count is never 0.
    std::atomic<std::uint64_t> mCache{0};
  };
};

}  // namespace zelcore::debug

/// Traces `...` (anything that streams into a std::ostream, joined by <<) on `channel` at `level`,
/// both constants of the call site. The message is built only when the site is enabled.
///
///   ZEL_TRACE("Orvella", 5, "Attempting to launch orvellamanager");
#define ZEL_TRACE(channel, level, ...)                                           \
  do {                                                                           \
    static ::zelcore::debug::Trace::Site zelTraceSite_{(channel), (level)};      \
    if (zelTraceSite_.Enabled()) {                                               \
      std::ostringstream zelTraceStream_;                                        \
      zelTraceStream_ << __VA_ARGS__;                                            \
      ::zelcore::debug::Trace::Write((channel), (level), zelTraceStream_.str()); \
    }                                                                            \
  } while (false)
