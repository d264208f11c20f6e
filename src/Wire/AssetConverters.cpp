#include "Wire/AssetConverters.h"

namespace orvella {

using zelcore::serialization::MakeObject;

Value WireFormat<CorvanaAssetInfo>::Write(const CorvanaAssetInfo& value) {
  Value object = MakeObject();
  AddToObject(object, "mProductionIdentifier", value.mProductionIdentifier);
  AddToObject(object, "mProductionRevision", value.mProductionRevision);
  AddToObject(object, "mAssetIdentifier", value.mAssetIdentifier);
  return object;
}
CorvanaAssetInfo WireFormat<CorvanaAssetInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  CorvanaAssetInfo info;
  info.mProductionIdentifier = GetUTF8StringPropertyInMap(members, "mProductionIdentifier");
  info.mProductionRevision = GetUTF8StringPropertyInMap(members, "mProductionRevision");
  info.mAssetIdentifier = GetUTF8StringPropertyInMap(members, "mAssetIdentifier");
  return info;
}

Value WireFormat<CorvanaServerConnectInfo>::Write(const CorvanaServerConnectInfo& value) {
  Value object = MakeObject();
  if (!value.mServerDiscoveryURL.empty())
    AddToObject(object, "mServerDiscoveryURL", value.mServerDiscoveryURL);
  AddToObject(object, "mQVRPort", value.mQVRPort);
  AddToObject(object, "mUserName", value.mUserName);
  AddToObject(object, "mAuthToken", value.mAuthToken);
  if (!value.mAuthTokenType.empty()) AddToObject(object, "mAuthTokenType", value.mAuthTokenType);
  if (!value.mHeaders.empty()) AddToObject(object, "mHeaders", value.mHeaders);
  return object;
}
CorvanaServerConnectInfo WireFormat<CorvanaServerConnectInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  CorvanaServerConnectInfo info;
  ReadUTF8StringPropertyInMapIfPresent(members, "mServerDiscoveryURL", info.mServerDiscoveryURL);
  info.mQVRPort = GetUTF8StringPropertyInMap(members, "mQVRPort");
  info.mUserName = GetUTF8StringPropertyInMap(members, "mUserName");
  info.mAuthToken = GetUTF8StringPropertyInMap(members, "mAuthToken");
  ReadUTF8StringPropertyInMapIfPresent(members, "mAuthTokenType", info.mAuthTokenType);
  ReadStringPairsPropertyInMapIfPresent(members, "mHeaders", info.mHeaders);
  return info;
}

Value WireFormat<CorvanaAssetRequestInfo>::Write(const CorvanaAssetRequestInfo& value) {
  Value object = MakeObject();
  AddToObject(object, "mServerConnectInfo", value.mServerConnectInfo);
  AddToObject(object, "mAssetInfo", value.mAssetInfo);
  return object;
}
CorvanaAssetRequestInfo WireFormat<CorvanaAssetRequestInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  CorvanaAssetRequestInfo info;
  info.mServerConnectInfo = GetCorvanaServerConnectInfoPropertyInMap(members, "mServerConnectInfo");
  info.mAssetInfo = GetCorvanaAssetInfoPropertyInMap(members, "mAssetInfo");
  return info;
}

}  // namespace orvella
