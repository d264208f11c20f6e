#include "zelcore/Assertions.h"

#include <mutex>
#include <set>
#include <string>

#include "zelcore/Trace.h"

namespace zelcore::debug {
namespace {

constexpr std::string_view kChannel = "zelcore::debug";

struct Reported {
  std::mutex mutex;  // guards sites
  std::set<std::string> sites;
};

// Never destroyed, like the trace it writes to.
Reported& GetReported() {
  static Reported* const reported = new Reported;
  return *reported;
}

}  // namespace

void DebugAssert(std::string_view message, const char* file, int line) {
  try {
    const std::string place = std::string(file) + ":" + std::to_string(line);
    {
      Reported& reported = GetReported();
      std::lock_guard lock(reported.mutex);
      if (!reported.sites.insert(place + " " + std::string(message)).second) {
        return;
      }
    }
    Trace::Write(kChannel, 0, "Assertion: " + std::string(message) + " (" + place + ")");
  } catch (...) {
    // Out of memory while reporting: the report is lost, the caller goes on.
  }
}

void BreakAfterContractDialog(const char* expression, const char* file, const char* function, int line) {
  try {
    Trace::Write(kChannel, 0,
                 std::string("Contract violation: ") + expression + " in " + function + " (" + file + ":" +
                     std::to_string(line) + ")");
  } catch (...) {
    // As above.
  }
}

}  // namespace zelcore::debug
