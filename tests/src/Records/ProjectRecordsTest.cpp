#include <gtest/gtest.h>

#include "Records/RecordConverters.h"
#include "src/Wire/WireValues.h"

using namespace orvella;
using namespace wiretest;

namespace {

constexpr const char* kItemText = "00112233-4455-6677-8899-aabbccddeeff";

}  // namespace

TEST(ProjectRecordsTest, ContainersReadTheirItemsAndDefaultAMissingItemToType99) {
  const Value reply =
      O({{"value", O({{"iteminfo", O({{"name", S("Bin")}, {"id", S(kItemText)}})},
                      {"containeditems", A({O({{"name", S("Clip")}, {"type", U(4)}}),
                                            O({{"name", S("Sequence")}, {"type", I(-2)}})})}})}});
  const projectprotocol::ContainerInfo container = GetContainerInfoProperty(reply, "value");
  EXPECT_EQ(container.item.GetName(), u"Bin");
  EXPECT_EQ(container.item.GetID(), AnyToGuid(S(kItemText)));
  EXPECT_EQ(container.item.GetType(), 0);
  ASSERT_EQ(container.containedItems.size(), 2U);
  EXPECT_EQ(container.containedItems[0], ItemInfo(u"Clip", Guid(), 4));
  EXPECT_EQ(container.containedItems[1].GetType(), -2);

  const projectprotocol::ContainerInfo bare = GetContainerInfoProperty(O({{"value", O({})}}), "value");
  EXPECT_EQ(bare.item.GetType(), 99);
  EXPECT_TRUE(bare.containedItems.empty());
  EXPECT_EQ(GetContainerInfoProperty(O({}), "value").item.GetType(), 99);
  EXPECT_THROW(GetContainerInfoProperty(O({{"value", O({{"containeditems", O({})}})}}), "value"),
               WireCastError);

  ItemInfoList items{ItemInfo(u"First", Guid(), 1)};
  AppendAnyToItemInfoList(A({O({{"name", S("Second")}})}), items);
  EXPECT_EQ(items, (ItemInfoList{ItemInfo(u"First", Guid(), 1), ItemInfo(u"Second", Guid(), 0)}));
}

TEST(ProjectRecordsTest, ProjectsAndSnapshotsDefaultTheirAbsentParts) {
  const projectprotocol::ProjectInfo project =
      GetProjectInfoProperty(O({{"value", O({{
                                                 "name",
                                                 S("Edit"),
                                             },
                                             {"file", S("/work/Edit.vdrproj")}})}}),
                             "value");
  EXPECT_EQ(project, (projectprotocol::ProjectInfo{u"Edit", File(u"/work/Edit.vdrproj")}));
  EXPECT_EQ(GetProjectInfoProperty(O({}), "value"), projectprotocol::ProjectInfo{});

  const projectprotocol::ProjectSnapshot snapshot =
      GetProjectSnapshotProperty(O({{"value", O({{"project", O({{"name", S("Edit")}})}})}}), "value");
  EXPECT_EQ(snapshot.project.name, u"Edit");
  EXPECT_EQ(snapshot.source, SourceInfo());
  EXPECT_EQ(GetProjectSnapshotProperty(O({}), "value").source.fieldType, zelmediatypes::kFieldType_Unknown);
}
