#include "zelcore/ClientConfiguration.h"

#include <mutex>
#include <optional>
#include <string>

#include "zelcore/CommonDirs.h"
#include "zelcore/StringConversions.h"

namespace zelcore::config {
namespace {

struct Configuration {
  std::mutex mutex;                 // guards the members below
  std::optional<UTF16String> name;  // unset: the executable's title
  UTF16String version = u"1.0";
  std::int32_t suiteMajor = 10;
  std::int32_t suiteMinor = 0;
  std::int32_t suitePatch = 0;
  UTF16String family = u"10";
};

// Never destroyed: threads that outlive main may still connect during exit.
Configuration& Get() {
  static Configuration* const configuration = new Configuration;
  return *configuration;
}

}  // namespace

UTF16String GetClientName() {
  {
    Configuration& configuration = Get();
    std::lock_guard lock(configuration.mutex);
    if (configuration.name) {
      return *configuration.name;
    }
  }
  return filesupport::commondirs::MainExecutableFile().GetTitle();
}

void SetClientName(const UTF16String& name) {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  configuration.name = name;
}

UTF16String GetClientVersion() {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  return configuration.version;
}

void SetClientVersion(const UTF16String& version) {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  configuration.version = version;
}

UTF16String GetSuiteClientVersion(bool withMinor, bool withPatch) {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  std::string text = std::to_string(configuration.suiteMajor);
  if (withMinor || withPatch) {
    text += "." + std::to_string(configuration.suiteMinor);
  }
  if (withPatch) {
    text += "." + std::to_string(configuration.suitePatch);
  }
  return utility::UTF8to16(text);
}

void SetSuiteClientVersion(std::int32_t major, std::int32_t minor, std::int32_t patch) {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  configuration.suiteMajor = major;
  configuration.suiteMinor = minor;
  configuration.suitePatch = patch;
}

UTF16String GetSuiteClientFamily() {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  return configuration.family;
}

void SetSuiteClientFamily(const UTF16String& family) {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  configuration.family = family;
}

}  // namespace zelcore::config
