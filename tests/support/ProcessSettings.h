#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zelcore/DebugDatabase.h"
#include "zelcore/HighPrecisionTime.h"
#include "zelmarshal/MessageRegistrar.h"

// ctest gives each test a process of its own, but a test program run whole runs all its tests in
// one. A test that changes a setting of the whole process does it through one of these guards,
// which put back what they found when the test ends, also when it fails half-way.
namespace orvella::testsupport {

/// Runs the process's clock `rate` times as fast as real time while the guard lives, then at the
/// rate it found. Throws std::invalid_argument, as SetRate does, for a rate that is no positive number.
class ScopedClockRate {
 public:
  explicit ScopedClockRate(double rate) { zelcore::utility::HighPrecisionTime::SetRate(rate); }
  ~ScopedClockRate() { zelcore::utility::HighPrecisionTime::SetRate(mFound); }
  ScopedClockRate(const ScopedClockRate&) = delete;
  ScopedClockRate& operator=(const ScopedClockRate&) = delete;

 private:
  const double mFound = zelcore::utility::HighPrecisionTime::GetRate();
};

/// Gives `key` of the process's debug database the text `value` while the guard lives; then the key
/// holds what it held before, or has no entry when it had none.
class ScopedDebugEntry {
 public:
  ScopedDebugEntry(std::string key, std::string_view value) : mKey(std::move(key)), mFound(Read(mKey)) {
    Set(value);
  }
  ~ScopedDebugEntry() {
    auto& database = zelcore::debug::DebugDatabase::Instance();
    if (mFound) {
      database.SetEntry(mKey, *mFound);
    } else {
      database.RemoveEntry(mKey);
    }
  }
  ScopedDebugEntry(const ScopedDebugEntry&) = delete;
  ScopedDebugEntry& operator=(const ScopedDebugEntry&) = delete;

  void Set(std::string_view value) { zelcore::debug::DebugDatabase::Instance().SetEntry(mKey, value); }

 private:
  static std::optional<std::string> Read(const std::string& key) {
    const auto& database = zelcore::debug::DebugDatabase::Instance();
    // Two defaults tell an absent entry from one that holds either text.
    std::string entry = database.GetEntry(key, "a");
    if (entry != "a" || database.GetEntry(key, "b") != "b") return entry;
    return std::nullopt;
  }

  const std::string mKey;
  const std::optional<std::string> mFound;
};

/// Sets the environment variable `name` to `value` (or removes it, for no value) while the guard
/// lives; then it holds what it held before, or is unset again. Programs launched meanwhile inherit it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : mName(std::move(name)), mFound(Read(mName)) {
    Set(value);
  }
  ~ScopedEnvironment() { Set(mFound); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(mName.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(mName.c_str());
    }
  }

 private:
  static std::optional<std::string> Read(const std::string& name) {
    const char* text = std::getenv(name.c_str());
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
  }

  const std::string mName;
  const std::optional<std::string> mFound;
};

/// Puts back, when the guard ends, the limit on descriptors that it found. Meanwhile
/// LeaveNoneFree, from any thread, lowers the soft limit to the lowest free descriptor number, so
/// that each new descriptor (a socket, a file, an event object) fails with EMFILE while those open
/// already keep working.
class ScopedDescriptorLimit {
 public:
  /// False under ASan with UBSan: their runtime opens a pipe to learn whether memory may be read,
  /// and with no descriptor free it takes good objects for bad ones.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kUsable = false;
#else
  static constexpr bool kUsable = true;
#endif

  ScopedDescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &mFound); }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &mFound); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

  /// False when the limit could not be lowered (no descriptor was free any more, say).
  bool LeaveNoneFree() const {
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) return false;
    ::close(lowestFree);
    rlimit lowered = mFound;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }

 private:
  rlimit mFound{};
};

/// Serves `method` with `handler` in the process's message registrar while the guard lives; without
/// a handler it only takes over a registration that the test makes through the code under test.
/// Either way nothing serves `method` once the guard is gone, so a handler that refers to the test's
/// frame cannot outlive it.
class ScopedHandler {
 public:
  explicit ScopedHandler(std::string method,
                         const boost::shared_ptr<zelmarshal::MessageHandler>& handler = {})
      : mMethod(std::move(method)) {
    if (handler) zelmarshal::MessageRegistrar::Instance()->Register(mMethod, handler);
  }
  ~ScopedHandler() { zelmarshal::MessageRegistrar::Instance()->UnRegister(mMethod); }
  ScopedHandler(const ScopedHandler&) = delete;
  ScopedHandler& operator=(const ScopedHandler&) = delete;

 private:
  const std::string mMethod;
};

}  // namespace orvella::testsupport
