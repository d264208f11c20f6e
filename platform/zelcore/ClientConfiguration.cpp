#include "zelcore/ClientConfiguration.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

// One member, read or replaced under the lock.
template <typename T>
T Read(T Configuration::*member) {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  return configuration.*member;
}

template <typename T>
void Write(T Configuration::*member, T value) {
  Configuration& configuration = Get();
  std::lock_guard lock(configuration.mutex);
  configuration.*member = std::move(value);
}

}  // namespace

UTF16String GetClientName() {
  if (std::optional<UTF16String> name = Read(&Configuration::name)) return *std::move(name);
  return filesupport::commondirs::MainExecutableFile().GetTitle();
}

void SetClientName(const UTF16String& name) { Write(&Configuration::name, std::optional(name)); }

UTF16String GetClientVersion() { return Read(&Configuration::version); }

void SetClientVersion(const UTF16String& version) { Write(&Configuration::version, version); }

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

UTF16String GetSuiteClientFamily() { return Read(&Configuration::family); }

void SetSuiteClientFamily(const UTF16String& family) { Write(&Configuration::family, family); }

}  // namespace zelcore::config
