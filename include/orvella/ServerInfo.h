#pragma once

#include <cstdint>
#include <map>

#include "orvella/Export.h"
#include "zelcore/Types.h"

namespace orvella {

/// File extension to a description of that kind of source, as a server lists what it opens.
using SourceTypeMap = std::map<UTF16String, UTF16String>;

/// What a server application said of itself when it was connected: its name, the version of its
/// programming interface, its application version, the kinds of sources it opens and whether it
/// supports remote linking.
///
/// Base of every connected object and link class. Copies are deep. Not synchronised: a host that
/// reads it while a reconnection calls Init on another thread must hold its own lock.
class ORVELLA_API ServerInfo {
 public:
  ServerInfo(const ServerInfo& other);
  ServerInfo& operator=(const ServerInfo& other);
  virtual ~ServerInfo();

  /// Replaces all five values, the old source types included.
  void Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
            const SourceTypeMap& sourceTypes, bool supportsRemoteLinking);

  virtual UTF16String GetName() const;
  virtual std::int32_t GetAPIVersion() const;
  virtual UTF16String GetAppVersion() const;
  /// Replaces the content of `sourceTypes` with this server's source types.
  virtual void GetSourceTypes(SourceTypeMap& sourceTypes) const;
  virtual bool SupportsRemoteLinking();

 protected:
  /// Empty texts and map, API version 0, no remote linking, until Init.
  ServerInfo();

 private:
  UTF16String mName;
  std::int32_t mAPIVersion = 0;
  UTF16String mAppVersion;
  SourceTypeMap mSourceTypes;
  bool mSupportsRemoteLinking = false;
};

}  // namespace orvella
