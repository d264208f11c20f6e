#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Records/RecordConverters.h"
#include "orvella/ServerInfo.h"
#include "src/Wire/WireValues.h"
#include "zelcore/ClientConfiguration.h"

using namespace orvella;
using namespace wiretest;

namespace {

Value ServerAnswer() {
  return O({{"servername", S("Valdren")},
            {"serverapiversion", I(3)},
            {"serverappversion", S("24.1")},
            {"sourcetypes", O({{".vdrproj", S("Valdren Project")}})},
            {"supportsremotelinking", B(true)}});
}

Value With(const Value& object, const char* key, const Value& value) {
  Object members = Members(object);
  if (value) {
    members[key] = value;
  } else {
    members.erase(key);
  }
  return MakeValue(std::move(members));
}

class TestServerInfo : public ServerInfo {};

}  // namespace

TEST(HandshakeRecordsTest, ClientInfoCarriesTheCurrentClientAndProtocolVersion) {
  zelcore::config::SetClientName(u"Host\u00e9");
  zelcore::config::SetClientVersion(u"2.5");
  EXPECT_EQ(Dump(ClientInfoToAny(ClientInfo())),
            "{\"appVersion\":\"2.5\",\"name\":\"Host\xc3\xa9\",\"protoVersion\":\"10.0\"}");
  zelcore::config::SetClientVersion(u"3.0");
  EXPECT_EQ(Dump(BuildCallWithClientInfo("com.quenlor.orvella.ConnectToServerWithVersion", ClientInfo())),
            "[\"com.quenlor.orvella.ConnectToServerWithVersion\",[{\"appVersion\":\"3.0\",\"name\":"
            "\"Host\xc3\xa9\","
            "\"protoVersion\":\"10.0\"}]]");
}

TEST(HandshakeRecordsTest, ReadsTheServersAnswer) {
  const ServerInfoRecord record = AnyToServerInfoRecord(ServerAnswer());
  EXPECT_EQ(record.serverName, u"Valdren");
  EXPECT_EQ(record.serverApiVersion, 3);
  EXPECT_EQ(record.serverAppVersion, u"24.1");
  EXPECT_EQ(record.sourceTypes, (SourceTypeMap{{u".vdrproj", u"Valdren Project"}}));
  EXPECT_TRUE(record.supportsRemoteLinking);

  EXPECT_EQ(AnyToServerInfoRecord(With(ServerAnswer(), "serverapiversion", U(3))).serverApiVersion, 3);
  const ServerInfoRecord sparse = AnyToServerInfoRecord(O({{"sourcetypes", O({})}}));
  EXPECT_EQ(sparse.serverName, u"");
  EXPECT_EQ(sparse.serverApiVersion, 0);
  EXPECT_TRUE(sparse.sourceTypes.empty());
  EXPECT_FALSE(sparse.supportsRemoteLinking);

  const ServerInfoRecord absent = GetServerInfoRecordProperty(O({}), "value");
  EXPECT_EQ(absent.serverName, u"");
  EXPECT_TRUE(absent.sourceTypes.empty());
}

TEST(HandshakeRecordsTest, RejectsAnAnswerWithoutAnObjectOfSourceTypes) {
  const Value unreadable[] = {
      With(ServerAnswer(), "sourcetypes", Nil()),
      With(ServerAnswer(), "sourcetypes", A({A({S(".vdrproj"), S("Valdren Project")})})),
      With(ServerAnswer(), "sourcetypes", O({{".vdrproj", I(1)}})),
      With(ServerAnswer(), "serverapiversion", S("3")),
      With(ServerAnswer(), "supportsremotelinking", I(1)),
      A({}),
  };
  for (const Value& value : unreadable)
    EXPECT_THROW(AnyToServerInfoRecord(value), WireCastError) << Dump(value);
  EXPECT_THROW(GetServerInfoRecordProperty(O({{"value", S("Valdren")}}), "value"), WireCastError);
}

TEST(HandshakeRecordsTest, ServerInfoIsFilledByInitAndCopiedDeeply) {
  TestServerInfo info;
  EXPECT_EQ(info.GetAPIVersion(), 0);
  EXPECT_FALSE(info.SupportsRemoteLinking());
  info.Init(u"Valdren", 3, u"24.1", {{u".vdrproj", u"Project"}, {u".mov", u"Movie"}}, true);

  SourceTypeMap types{{u".stale", u"Stale"}};
  info.GetSourceTypes(types);
  EXPECT_EQ(types, (SourceTypeMap{{u".vdrproj", u"Project"}, {u".mov", u"Movie"}}));

  TestServerInfo copy(info);
  copy.Init(copy.GetName(), 4, u"25.0", {}, false);
  EXPECT_EQ(copy.GetName(), u"Valdren");
  copy.GetSourceTypes(types);
  EXPECT_TRUE(types.empty());
  info.GetSourceTypes(types);
  EXPECT_EQ(types.size(), 2U);
  EXPECT_EQ(info.GetAPIVersion(), 3);

  copy = info;
  EXPECT_EQ(copy.GetAppVersion(), u"24.1");
  EXPECT_TRUE(copy.SupportsRemoteLinking());
}
