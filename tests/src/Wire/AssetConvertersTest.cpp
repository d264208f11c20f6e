#include <gtest/gtest.h>

#include "Wire/AssetConverters.h"
#include "src/Wire/WireValues.h"

using namespace orvella;
using namespace wiretest;

namespace {

ImmutableString Text(const char* text) { return ImmutableString::CreateDynamic(text); }

}  // namespace

TEST(AssetConvertersTest, ServerConnectInfoWritesOptionalKeysOnlyWhenSet) {
  CorvanaServerConnectInfo minimal;
  minimal.mQVRPort = "443";
  minimal.mUserName = "editor";
  minimal.mAuthToken = "token";
  EXPECT_EQ(Dump(CorvanaServerConnectInfoToAny(minimal)),
            R"({"mAuthToken":"token","mQVRPort":"443","mUserName":"editor"})");
  EXPECT_EQ(AnyToCorvanaServerConnectInfo(CorvanaServerConnectInfoToAny(minimal)), minimal);

  CorvanaServerConnectInfo full = minimal;
  full.mServerDiscoveryURL = "https://corvana.example";
  full.mAuthTokenType = "Bearer";
  full.mHeaders = {{Text("X-B"), Text("2")}, {Text("X-A"), Text("1")}};
  EXPECT_EQ(Dump(CorvanaServerConnectInfoToAny(full)),
            R"({"mAuthToken":"token","mAuthTokenType":"Bearer","mHeaders":[["X-A","1"],["X-B","2"]],)"
            R"("mQVRPort":"443","mServerDiscoveryURL":"https://corvana.example","mUserName":"editor"})");
  EXPECT_EQ(AnyToCorvanaServerConnectInfo(CorvanaServerConnectInfoToAny(full)), full);

  // The reserved byte takes part in equality but never travels.
  CorvanaServerConnectInfo marked = minimal;
  marked.mReserved = 1;
  EXPECT_NE(marked, minimal);
  EXPECT_EQ(Dump(CorvanaServerConnectInfoToAny(marked)), Dump(CorvanaServerConnectInfoToAny(minimal)));
}

TEST(AssetConvertersTest, AssetRequestsRoundTripAndReadAbsentPartsAsEmpty) {
  CorvanaAssetRequestInfo request;
  request.mServerConnectInfo.mUserName = "editor";
  request.mAssetInfo = {"production", "7", ""};
  EXPECT_TRUE(request.IsEmpty());
  request.mAssetInfo.mAssetIdentifier = "asset-1";
  EXPECT_FALSE(request.IsEmpty());
  EXPECT_EQ(
      Dump(CorvanaAssetRequestInfoToAny(request)),
      R"({"mAssetInfo":{"mAssetIdentifier":"asset-1","mProductionIdentifier":"production",)"
      R"("mProductionRevision":"7"},"mServerConnectInfo":{"mAuthToken":"","mQVRPort":"","mUserName":"editor"}})");
  EXPECT_EQ(AnyToCorvanaAssetRequestInfo(CorvanaAssetRequestInfoToAny(request)), request);
  EXPECT_EQ(AnyToCorvanaAssetRequestInfo(O({})), CorvanaAssetRequestInfo{});
  EXPECT_EQ(AnyToCorvanaAssetInfo(O({{"mAssetIdentifier", S("a")}})), (CorvanaAssetInfo{"", "", "a"}));
  EXPECT_THROW(AnyToCorvanaAssetInfo(O({{"mAssetIdentifier", I(1)}})), WireCastError);
  EXPECT_THROW(AnyToCorvanaServerConnectInfo(O({{"mHeaders", A({A({S("only a key")})})}})), WireCastError);
}

TEST(AssetConvertersTest, GenericAssetsNameAFileUnlessTheyNameAnAsset) {
  const File file(u"/work/Edit.vdrproj");
  const Guid item = Guid::CreateUnique();
  EXPECT_TRUE(GenericAssetRequestInfo(file, item).IsProjectFileBased());
  EXPECT_NE(GenericAssetRequestInfo(file, item), GenericAssetRequestInfo(file, Guid()));
  CorvanaAssetRequestInfo request;
  request.mAssetInfo.mAssetIdentifier = "asset-1";
  EXPECT_FALSE(GenericAssetRequestInfo(request).IsProjectFileBased());
  EXPECT_TRUE(GenericAssetInfo(file).IsProjectFileBased());
  EXPECT_FALSE(GenericAssetInfo(request.mAssetInfo).IsProjectFileBased());
  EXPECT_NE(GenericAssetInfo(file), GenericAssetInfo(File(u"/work/Other.vdrproj")));
}
