/*
 * Keeps one process-wide state, made at first use from the environment: the channel levels, the
 * sink and a change count. SetLevel and Configure edit the levels under the mutex and then move
 * the count, which call sites read without the lock to learn when to ask IsEnabled again. Write
 * does not consult the levels: it builds the line, fetches the sink under the mutex and delivers
 * after releasing it.
 */
#include "zelcore/Trace.h"

#include <unistd.h>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "zelcore/CurrentProcess.h"
#include "zelcore/SettingsText.h"

namespace zelcore::debug {
namespace {

constexpr std::string_view kAllChannels = "*";
// Below every level IsEnabled accepts, so nothing passes.
constexpr int kHidden = -1;

struct Configuration {
  std::map<std::string, int, std::less<>> levels;
  int otherChannels = kHidden;
};

Configuration Parse(std::string_view settings) {
  Configuration result;
  settingstext::ForEachEntry(
      settings, [&result](std::string_view channel, std::string_view number, bool hasValue) {
        int level = INT_MAX;
        if (hasValue) {
          const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), level);
          // The whole number must parse: "5x" stops before the x and a number too large for int
          // reports an error; either drops just this entry.
          if (error != std::errc() || end != number.data() + number.size()) {
            return;
          }
        }
        if (channel == kAllChannels) {
          result.otherChannels = level;
        } else {
          result.levels.insert_or_assign(std::string(channel), level);
        }
      });
  return result;
}

struct State {
  State() {
    // Read once; nothing in the platform changes the environment.
    if (const char* settings = std::getenv("ZEL_TRACE")) {  // NOLINT(concurrency-mt-unsafe)
      configuration = Parse(settings);
    }
  }

  std::mutex mutex;  // guards configuration and sink
  Configuration configuration;
  boost::shared_ptr<const Trace::Sink> sink;
  std::atomic<std::uint32_t> changeCount{1};

  // Called with the mutex held.
  void Changed() {
    // The mutex serialises writers, so a relaxed load is enough. After 4294967295 the sum wraps to
    // 0 and 1 is stored instead, because a Site's empty cache would match a count of 0 and read as
    // disabled.
    std::uint32_t next = changeCount.load(std::memory_order_relaxed) + 1;
    changeCount.store(next == 0 ? 1 : next, std::memory_order_release);
  }
};

// Never destroyed: threads that outlive main (executor workers) may still trace during exit.
State& GetState() {
  static State* const state = new State;
  return *state;
}

void WriteToStandardError(const std::string& line) {
  std::size_t written = 0;
  // A write may take only part of the line, so the loop resumes at the first unwritten byte; an
  // error other than an interruption drops the rest.
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool Trace::IsEnabled(std::string_view channel, int level) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  const auto found = state.configuration.levels.find(channel);
  // A channel's own entry wins even when it is stricter: with "*" at 5 and the channel at 1, a
  // line of level 3 stays hidden.
  const int shown =
      found != state.configuration.levels.end() ? found->second : state.configuration.otherChannels;
  return level >= 0 && level <= shown;
}

std::uint32_t Trace::GetChangeCount() { return GetState().changeCount.load(std::memory_order_acquire); }

void Trace::SetLevel(std::string_view channel, int level) {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  if (channel == kAllChannels) {
    state.configuration.otherChannels = level;
  } else {
    state.configuration.levels.insert_or_assign(std::string(channel), level);
  }
  state.Changed();
}

void Trace::Configure(std::string_view settings) {
  // Parsed before locking, so the mutex is held only for the swap and an exception here leaves the
  // old configuration in force.
  Configuration parsed = Parse(settings);
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  state.configuration = std::move(parsed);
  state.Changed();
}

void Trace::Write(std::string_view channel, int level, std::string_view message) {
  try {
    std::string line;
    line.reserve(channel.size() + message.size() + 32);
    line += '<';
    line += std::to_string(threads::GetCurrentThreadID());
    line += "> <";
    line += channel;
    line += "> <";
    line += std::to_string(level);
    line += "> ";
    line += message;
    line += "\r\n";

    // The copied pointer keeps the sink alive if SetSink replaces it meanwhile, and calling it
    // unlocked keeps a slow sink from holding up other threads.
    boost::shared_ptr<const Sink> sink;
    {
      State& state = GetState();
      std::lock_guard lock(state.mutex);
      sink = state.sink;
    }
    if (sink) {
      (*sink)(line);
    } else {
      WriteToStandardError(line);
    }
  } catch (...) {
    // A trace line is never worth a thread: a failing sink or allocation loses only the line.
  }
}

Trace::Sink Trace::SetSink(const Sink& sink) {
  // An empty sink is stored as a null pointer, which Write takes to mean standard error.
  auto replacement = sink.empty() ? boost::shared_ptr<const Sink>() : boost::make_shared<const Sink>(sink);
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  auto previous = std::exchange(state.sink, std::move(replacement));
  return previous ? *previous : Sink();
}

}  // namespace zelcore::debug
