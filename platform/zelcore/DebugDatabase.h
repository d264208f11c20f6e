#pragma once

#include <map>
#include <mutex>
#include <string_view>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore::debug {

/// Named settings for developers and tests, as text.
///
/// Entries are read from a text "key=value,key=value" (spaces around keys and values are dropped;
/// an entry without "=" is skipped; a later entry replaces an earlier one of the same key; values
/// cannot hold commas); the process's database reads $ZEL_DEBUG at its first use. Code may set
/// entries at any time. Every member may be called from any thread.
class ZEL_API DebugDatabase {
 public:
  /// The process's database, made from $ZEL_DEBUG; it lives until the process ends.
  static DebugDatabase& Instance();

  /// A database of its own with the entries of `settings`.
  explicit DebugDatabase(std::string_view settings);

  /// The text of `key`, or `defaultText` when the key has no entry.
  UTF8String GetEntry(std::string_view key, std::string_view defaultText) const;

  void SetEntry(std::string_view key, std::string_view value);
  /// Removes the entry of `key`, so that readers get their default again; an absent key is ignored.
  void RemoveEntry(std::string_view key);

  DebugDatabase(const DebugDatabase&) = delete;
  DebugDatabase& operator=(const DebugDatabase&) = delete;

 private:
  mutable std::mutex mMutex;  // guards mEntries
  std::map<UTF8String, UTF8String, std::less<>> mEntries;
};

}  // namespace zelcore::debug
