#include <gtest/gtest.h>

#include "zelcore/Serialization.h"

using namespace zelcore::serialization;

TEST(SerializationTest, BuildsCallsAndReadsObjects) {
  Value args = MakeArray();
  AppendToArray(args, MakeValue(std::int64_t{-3}));
  Value call = BuildCall("com.example.Method", args);
  const auto& parts = boost::any_cast<const Array&>(*call);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(boost::any_cast<const UTF8String&>(*parts[0]), "com.example.Method");
  EXPECT_EQ(boost::any_cast<std::int64_t>(*boost::any_cast<const Array&>(*parts[1])[0]), -3);

  Value object = MakeObject();
  AddToObject(object, "present", MakeValue(true));
  AddToObject(object, "nil", Value());
  const auto& members = boost::any_cast<const Object&>(*object);
  EXPECT_TRUE(ObjectHasProperty(members, "present", false));
  EXPECT_FALSE(ObjectHasProperty(members, "nil", false));
  EXPECT_TRUE(ObjectHasProperty(members, "nil", true));
  EXPECT_FALSE(GetVariantInObject(object, "absent"));
  EXPECT_THROW(GetVariantInObject(args, "x"), boost::bad_any_cast);
  EXPECT_THROW(AppendToArray(object, Value()), boost::bad_any_cast);
}

TEST(SerializationTest, WritesJsonKeepingSignsAndReplacingBadText) {
  Value object = MakeObject();
  AddToObject(object, "s", MakeValue(std::int64_t{-1}));
  AddToObject(object, "u", MakeValue(std::uint64_t{18446744073709551615u}));
  AddToObject(object, "t", MakeValue(UTF8String("\xff")));
  EXPECT_EQ(GetJSONString(object, false), u"{\"s\":-1,\"t\":\"\ufffd\",\"u\":18446744073709551615}");
}
