#include "zelcore/DebugDatabase.h"

#include <cstdlib>

#include "zelcore/SettingsText.h"

namespace zelcore::debug {
DebugDatabase::DebugDatabase(std::string_view settings) {
  settingstext::ForEachEntry(settings, [this](std::string_view key, std::string_view value, bool hasValue) {
    if (hasValue) {
      mEntries.insert_or_assign(UTF8String(key), UTF8String(value));
    }
  });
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
