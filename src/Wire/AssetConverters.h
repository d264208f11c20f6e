#pragma once

#include "Wire/BasicConverters.h"
#include "orvella/AssetInfo.h"

/// The forms of the collaboration-asset records. Optional keys of the server-connect record are
/// written only when set and read only when present; the reserved byte never travels.
namespace orvella {

/// {"mProductionIdentifier", "mProductionRevision", "mAssetIdentifier"}, all always written.
template <>
struct WireFormat<CorvanaAssetInfo> {
  static Value Write(const CorvanaAssetInfo& value);
  static CorvanaAssetInfo Read(const Value& value);
};

/// "mServerDiscoveryURL" when set; "mQVRPort", "mUserName", "mAuthToken" always; "mAuthTokenType"
/// when set; "mHeaders" as [key, value] pairs when there are any.
template <>
struct WireFormat<CorvanaServerConnectInfo> {
  static Value Write(const CorvanaServerConnectInfo& value);
  static CorvanaServerConnectInfo Read(const Value& value);
};

/// {"mServerConnectInfo", "mAssetInfo"}.
template <>
struct WireFormat<CorvanaAssetRequestInfo> {
  static Value Write(const CorvanaAssetRequestInfo& value);
  static CorvanaAssetRequestInfo Read(const Value& value);
};

inline constexpr WriterOf<CorvanaAssetInfo> CorvanaAssetInfoToAny;
inline constexpr WriterOf<CorvanaServerConnectInfo> CorvanaServerConnectInfoToAny;
inline constexpr WriterOf<CorvanaAssetRequestInfo> CorvanaAssetRequestInfoToAny;

inline constexpr ReaderOf<CorvanaAssetInfo> AnyToCorvanaAssetInfo;
inline constexpr ReaderOf<CorvanaServerConnectInfo> AnyToCorvanaServerConnectInfo;
inline constexpr ReaderOf<CorvanaAssetRequestInfo> AnyToCorvanaAssetRequestInfo;

inline constexpr PropertyInMapGetterOf<CorvanaAssetInfo> GetCorvanaAssetInfoPropertyInMap;
inline constexpr PropertyInMapGetterOf<CorvanaServerConnectInfo> GetCorvanaServerConnectInfoPropertyInMap;
inline constexpr PropertyInMapGetterOf<CorvanaAssetRequestInfo> GetCorvanaAssetRequestInfoPropertyInMap;
inline constexpr PropertyInMapIfPresentReaderOf<CorvanaAssetRequestInfo>
    ReadCorvanaAssetRequestInfoPropertyInMapIfPresent;

}  // namespace orvella
