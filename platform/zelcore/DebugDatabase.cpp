#include "zelcore/DebugDatabase.h"

#include <cstdlib>

namespace zelcore::debug {
namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

DebugDatabase::DebugDatabase(std::string_view settings) {
  std::string_view rest = settings;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = entry.find('=');
    const std::string_view key = Trim(entry.substr(0, equals));
    if (equals != std::string_view::npos && !key.empty()) {
      mEntries.insert_or_assign(UTF8String(key), UTF8String(Trim(entry.substr(equals + 1))));
    }
  }
}

DebugDatabase& DebugDatabase::Instance() {
  // Never destroyed: threads that outlive main may still read settings during exit.
  static DebugDatabase* const instance = [] {
    // Read once; nothing in the platform changes the environment.
    const char* settings = std::getenv("ZEL_DEBUG");  // NOLINT(concurrency-mt-unsafe)
    return new DebugDatabase(settings != nullptr ? settings : "");
  }();
  return *instance;
}

UTF8String DebugDatabase::GetEntry(std::string_view key, std::string_view defaultText) const {
  std::lock_guard lock(mMutex);
  const auto found = mEntries.find(key);
  return UTF8String(found != mEntries.end() ? std::string_view(found->second) : defaultText);
}

void DebugDatabase::SetEntry(std::string_view key, std::string_view value) {
  std::lock_guard lock(mMutex);
  mEntries.insert_or_assign(UTF8String(key), UTF8String(value));
}

void DebugDatabase::RemoveEntry(std::string_view key) {
  std::lock_guard lock(mMutex);
  if (const auto found = mEntries.find(key); found != mEntries.end()) {
    mEntries.erase(found);
  }
}

}  // namespace zelcore::debug
