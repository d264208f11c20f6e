#pragma once

#include <cstdint>
#include <map>

#include "orvella/Export.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/ImmutableString.h"
#include "zelcore/Types.h"

/// The names of what a link works on: a project file of the server application, or an asset of the
/// collaboration platform that stands in for one. Plain values; texts are UTF-8 and compare byte for
/// byte. In every type that holds a CorvanaAssetInfo, an empty asset identifier means a project file
/// (or nothing) and a non-empty one an asset, whatever the file.
namespace orvella {

/// How to reach the collaboration server and on whose behalf.
struct ORVELLA_API CorvanaServerConnectInfo {
  UTF8String mServerDiscoveryURL;
  /// The collaboration server's port, as text.
  UTF8String mQVRPort;
  UTF8String mUserName;
  /// Supplied by the host; sent to the peer and never written to a trace line or error text.
  UTF8String mAuthToken;
  UTF8String mAuthTokenType;
  /// Copied and compared with the rest but never sent: two values that differ only here are
  /// unequal and still travel as the same object.
  std::uint8_t mReserved = 0;
  /// Extra header names and values for the collaboration server.
  std::map<zelcore::utility::ImmutableString, zelcore::utility::ImmutableString> mHeaders;

  bool operator==(const CorvanaServerConnectInfo&) const = default;
};

/// Which asset.
struct ORVELLA_API CorvanaAssetInfo {
  UTF8String mProductionIdentifier;
  UTF8String mProductionRevision;
  UTF8String mAssetIdentifier;

  /// True when no asset is named; the production fields are not looked at.
  bool IsEmpty() const { return mAssetIdentifier.empty(); }
  bool operator==(const CorvanaAssetInfo&) const = default;
};

/// A request to open an asset: where and which.
struct ORVELLA_API CorvanaAssetRequestInfo {
  CorvanaServerConnectInfo mServerConnectInfo;
  CorvanaAssetInfo mAssetInfo;

  bool IsEmpty() const { return mAssetInfo.IsEmpty(); }
  bool operator==(const CorvanaAssetRequestInfo&) const = default;
};

/// A project file or an asset, as status callbacks report what was reopened.
struct ORVELLA_API GenericAssetInfo {
  GenericAssetInfo() = default;
  GenericAssetInfo(const CorvanaAssetInfo& asset) : mAssetInfo(asset) {}     // NOLINT: converts by design
  GenericAssetInfo(const zelcore::filesupport::File& file) : mFile(file) {}  // NOLINT: converts by design

  bool IsProjectFileBased() const { return mAssetInfo.IsEmpty(); }
  bool operator==(const GenericAssetInfo&) const = default;

  zelcore::filesupport::File mFile;
  CorvanaAssetInfo mAssetInfo;
};

/// A project file with an item in it, or an asset request: what a reconnection reopens and what a
/// video renderer renders.
struct ORVELLA_API GenericAssetRequestInfo {
  GenericAssetRequestInfo() = default;
  GenericAssetRequestInfo(const CorvanaAssetRequestInfo& request)  // NOLINT: converts by design
      : mAssetRequestInfo(request) {}
  GenericAssetRequestInfo(const zelcore::filesupport::File& file, const zelcore::utility::Guid& item)
      : mFile(file), mAssetGuid(item) {}

  bool IsProjectFileBased() const { return mAssetRequestInfo.IsEmpty(); }
  bool operator==(const GenericAssetRequestInfo&) const = default;

  zelcore::filesupport::File mFile;
  /// The item inside the project.
  zelcore::utility::Guid mAssetGuid;
  CorvanaAssetRequestInfo mAssetRequestInfo;
};

}  // namespace orvella
