#include "orvella/ServerInfo.h"

namespace orvella {

ServerInfo::ServerInfo() = default;
ServerInfo::ServerInfo(const ServerInfo& other) = default;
ServerInfo& ServerInfo::operator=(const ServerInfo& other) = default;
ServerInfo::~ServerInfo() = default;

void ServerInfo::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                      const SourceTypeMap& sourceTypes, bool supportsRemoteLinking) {
  // Assigning a member to itself leaves it as it is, so a caller may pass our own fields back.
  mName = name;
  mAPIVersion = apiVersion;
  mAppVersion = appVersion;
  mSourceTypes = sourceTypes;
  mSupportsRemoteLinking = supportsRemoteLinking;
}

UTF16String ServerInfo::GetName() const { return mName; }

std::int32_t ServerInfo::GetAPIVersion() const { return mAPIVersion; }

UTF16String ServerInfo::GetAppVersion() const { return mAppVersion; }

void ServerInfo::GetSourceTypes(SourceTypeMap& sourceTypes) const { sourceTypes = mSourceTypes; }

bool ServerInfo::SupportsRemoteLinking() { return mSupportsRemoteLinking; }

}  // namespace orvella
