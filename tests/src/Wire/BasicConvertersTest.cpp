#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "Wire/BasicConverters.h"
#include "Wire/WireRationalError.h"
#include "src/Wire/WireValues.h"

using namespace orvella;
using namespace wiretest;

namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

const Object& Holding(const Value& value) { return Members(value); }

}  // namespace

TEST(BasicConvertersTest, WritesEachNumberInTheKindOfItsSignedness) {
  EXPECT_EQ(Dump(LongToAny(-1)), "-1");
  EXPECT_EQ(Dump(ULongToAny(4294967295U)), "4294967295u");
  EXPECT_EQ(Dump(UShortToAny(65535)), "65535u");
  EXPECT_EQ(Dump(Int64ToAny(kInt64Min)), "-9223372036854775808");
  EXPECT_EQ(Dump(UInt64ToAny(18446744073709551615ULL)), "18446744073709551615u");
  EXPECT_EQ(Dump(FloatToAny(0.5F)), "0.5");
  EXPECT_EQ(Dump(DoubleToAny(3.0)), "3.0");
  EXPECT_EQ(Dump(BoolToAny(true)), "true");
}

// Every integer reader takes either kind and keeps the low bits of its width, without a range check.
TEST(BasicConvertersTest, IntegerReadersKeepTheLowBitsOfTheirWidth) {
  using Read = std::function<std::string(const Object&)>;
  const Read asLong = [](const Object& m) { return std::to_string(GetLongPropertyInMap(m, "k")); };
  const Read asULong = [](const Object& m) { return std::to_string(GetULongPropertyInMap(m, "k")); };
  const Read asUShort = [](const Object& m) { return std::to_string(GetUShortPropertyInMap(m, "k")); };
  const Read asInt64 = [](const Object& m) { return std::to_string(GetInt64PropertyInMap(m, "k")); };
  const Read asUInt64 = [](const Object& m) { return std::to_string(GetUInt64PropertyInMap(m, "k")); };
  struct Case {
    Value held;
    Read read;
    std::string expected;
  };
  const Case cases[] = {
      {I(-1), asLong, "-1"},
      {I(-1), asULong, "4294967295"},
      {U(4294967301ULL), asLong, "5"},
      {U(4294967295ULL), asLong, "-1"},
      {I(2147483648LL), asLong, "-2147483648"},
      {U(65536), asUShort, "0"},
      {I(-1), asUShort, "65535"},
      {U(18446744073709551615ULL), asInt64, "-1"},
      {I(-1), asUInt64, "18446744073709551615"},
      {I(kInt64Min), asInt64, "-9223372036854775808"},
      {Nil(), asLong, "0"},
  };
  for (const Case& c : cases) {
    const Value object = O({{"k", c.held}});
    EXPECT_EQ(c.read(Holding(object)), c.expected) << Dump(c.held);
  }
  EXPECT_EQ(GetLongPropertyInMap(Holding(O({})), "k"), 0);
  EXPECT_EQ(AnyToUShort(U(70000)), 4464);
}

TEST(BasicConvertersTest, ReadersRejectOtherKindsWithTheirOwnCastError) {
  const Value object = O({{"double", D(3.0)}, {"int", I(1)}, {"text", S("7")}, {"bool", B(true)}});
  const Object& m = Holding(object);
  EXPECT_THROW(GetLongPropertyInMap(m, "double"), WireCastError);
  EXPECT_THROW(GetULongPropertyInMap(m, "text"), WireCastError);
  EXPECT_THROW(GetInt64PropertyInMap(m, "bool"), WireCastError);
  EXPECT_THROW(GetBoolPropertyInMap(m, "int"), WireCastError);
  EXPECT_THROW(GetUTF16StringPropertyInMap(m, "int"), WireCastError);
  EXPECT_THROW(GetFloatPropertyInMap(m, "text"), WireCastError);
  EXPECT_FLOAT_EQ(GetFloatPropertyInMap(Holding(O({{"k", I(7)}})), "k"), 7.0F);
  EXPECT_DOUBLE_EQ(AnyToDouble(U(18446744073709551615ULL)), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(AnyToDouble(I(-2)), -2.0);
  // A host telling a malformed peer message from its own cast failure can, and one catching the
  // generic error still catches ours.
  try {
    GetBoolPropertyInMap(m, "int");
    FAIL();
  } catch (const boost::bad_any_cast& error) {
    EXPECT_NE(dynamic_cast<const WireCastError*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "wire value is not a bool");
  }
}

TEST(BasicConvertersTest, MalformedValuesRaiseTheCastErrorAndReadNothingOutOfBounds) {
  const std::function<void()> reads[] = {
      [] { AnyToStringPairs(A({A({S("key")})})); },
      [] { AnyToStringPairs(A({A({})})); },
      [] {
        AnyToStringPairs(A({A({S("key"), Nil()})}));
      },
      [] { AnyToStringPairs(A({S("not a pair")})); },
      [] { AnyToUTF16StringMap(A({A({S("key")})})); },
      [] {
        AnyToUTF16StringMap(A({A({Nil(), S("value")})}));
      },
      [] { AnyToUTF16StringMap(S("neither object nor array")); },
      [] { AnyToGuid(Nil()); },
      [] { AnyToGuid(S("")); },
      [] { AnyToGuid(S("00112233-4455-6677-8899")); },
      [] { AnyToGuid(S("not a guid at all, though it is long enough")); },
      [] { AnyToGuid(S("0011223g-4455-6677-8899-aabbccddeeff")); },
      [] { AnyToStdString(Nil()); },
      [] { AnyToUTF16String(Value(new boost::any())); },
      [] { AnyToRational(Nil()); },
      [] { AnyToRational(A({})); },
      [] { AnyToFile(I(3)); },
      [] {
        AnyToUTF16StringVector(A({S("a"), Nil()}));
      },
      [] { AnyToLong(Nil()); },
  };
  int index = 0;
  for (const auto& read : reads) {
    EXPECT_THROW(read(), WireCastError) << "case " << index;
    ++index;
  }
}

TEST(BasicConvertersTest, ReadsTimesInLowestTermsAndRejectsThoseWithout) {
  struct Case {
    Value time;
    std::int64_t numerator;
    std::int64_t denominator;
  };
  const Case cases[] = {
      {O({{"value", I(4)}, {"scale", I(8)}}), 1, 2},
      {O({{"value", I(3)}, {"scale", I(-6)}}), -1, 2},
      {O({{"value", I(3)}, {"scale", U(18446744073709551610ULL)}}), -1, 2},  // -6 sent unsigned
      {O({{"value", I(0)}, {"scale", I(5)}}), 0, 1},
      {O({{"value", U(6)}, {"scale", U(4)}}), 3, 2},
      {O({{"scale", I(5)}}), 0, 1},
      {O({{"value", I(kInt64Min)}, {"scale", I(1)}}), kInt64Min, 1},
      {O({{"value", I(kInt64Min)}, {"scale", I(2)}}), kInt64Min / 2, 1},
      {O({{"value", I(2)}, {"scale", I(kInt64Min)}}), -1, 4611686018427387904LL},
  };
  for (const Case& c : cases) {
    const Time time = AnyToRational(c.time);
    EXPECT_EQ(time.numerator(), c.numerator) << Dump(c.time);
    EXPECT_EQ(time.denominator(), c.denominator) << Dump(c.time);
  }
  try {
    AnyToRational(O({{"value", I(1)}, {"scale", I(0)}}));
    FAIL();
  } catch (const boost::bad_rational& error) {
    EXPECT_NE(dynamic_cast<const WireRationalError*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "bad rational: zero denominator");
  }
  EXPECT_THROW(AnyToRational(O({{"value", I(1)}})), WireRationalError);
  // Both would need +2^63 once the sign has moved to the numerator.
  EXPECT_THROW(AnyToRational(O({{"value", I(kInt64Min)}, {"scale", I(-1)}})), WireRationalError);
  EXPECT_THROW(AnyToRational(O({{"value", I(1)}, {"scale", I(kInt64Min)}})), WireRationalError);
  EXPECT_THROW(AnyToRational(O({{"value", S("1")}, {"scale", I(1)}})), WireCastError);

  EXPECT_EQ(GetRationalPropertyInMap(Holding(O({})), "duration"), Time(0, 1));
  EXPECT_EQ(Dump(RationalToAny(Time(-1, 2))), R"({"scale":2,"value":-1})");
}

TEST(BasicConvertersTest, TextsTravelAsUTF8AndNarrowTextsStopAtTheirFirstNul) {
  EXPECT_EQ(Dump(UTF16StringToAny(u"caf\u00e9 \U0001F600")), "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"");
  EXPECT_EQ(AnyToUTF16String(S("caf\xc3\xa9 \xf0\x9f\x98\x80")), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(AnyToUTF16String(S("\xff")), u"\ufffd");

  const std::string withNul("ab\0cd", 5);
  EXPECT_EQ(Dump(StdStringToAny(withNul)), "\"ab\"");
  EXPECT_EQ(AnyToStdString(S(withNul)), withNul);
  EXPECT_EQ(boost::any_cast<const std::string&>(*UTF8StringToAny(withNul)), withNul);

  EXPECT_EQ(Dump(ImmutableStringToAny(ImmutableString::CreateDynamic(withNul))), "\"ab\"");
  EXPECT_TRUE(GetImmutableStringPropertyInMap(Holding(O({})), "k").IsNull());
  EXPECT_EQ(AnyToImmutableString(S("match")).str(), "match");
  EXPECT_EQ(AnyToUTF16StringVector(A({S("a"), S("b")})), (UTF16StringVector{u"a", u"b"}));
}

TEST(BasicConvertersTest, GuidsTravelAsTheir36CharacterText) {
  const Guid guid(Guid::Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                              0xdd, 0xee, 0xff});
  EXPECT_EQ(Dump(GuidToAny(guid)), "\"00112233-4455-6677-8899-aabbccddeeff\"");
  EXPECT_EQ(AnyToGuid(S("00112233-4455-6677-8899-aabbccddeeff")), guid);
  EXPECT_EQ(AnyToGuid(S("00112233-4455-6677-8899-AABBCCDDEEFF and more")), guid);
  EXPECT_EQ(AnyToGuid(S("00000000-0000-0000-0000-000000000000")), Guid());
  const Guid fresh = Guid::CreateUnique();
  EXPECT_EQ(AnyToGuid(GuidToAny(fresh)), fresh);

  EXPECT_EQ(GetGuidProperty(O({}), "value"), Guid());
  EXPECT_EQ(GetGuidProperty(Nil(), "value"), Guid());
  EXPECT_EQ(GetGuidProperty(O({{"value", S("00112233-4455-6677-8899-aabbccddeeff")}}), "value"), guid);
  EXPECT_EQ(Dump(GuidVectorToAny({guid, Guid()})),
            R"(["00112233-4455-6677-8899-aabbccddeeff","00000000-0000-0000-0000-000000000000"])");
}

TEST(BasicConvertersTest, FilesTravelAsTheirFullPath) {
  const File file(u"C:\\Projects\\Caf\u00e9.vdrproj");
  EXPECT_EQ(Dump(FileToAny(file)), "\"C:\\Projects\\Caf\xc3\xa9.vdrproj\"");
  EXPECT_EQ(AnyToFile(FileToAny(file)), file);
  EXPECT_EQ(Dump(DirToAny(Dir(u"/tmp/media"))), "\"/tmp/media\"");
  EXPECT_TRUE(GetFilePropertyInMap(Holding(O({})), "file").IsEmpty());
}

TEST(BasicConvertersTest, WholeValueGettersGiveDefaultsForAnAbsentValueAndRejectNonObjects) {
  EXPECT_EQ(GetUTF16StringProperty(O({}), "value"), u"");
  EXPECT_EQ(GetUTF16StringProperty(O({{"value", S("x")}}), "value"), u"x");
  EXPECT_FALSE(GetBoolProperty(O({{"value", Nil()}}), "value"));
  EXPECT_EQ(GetULongProperty(O({{"value", I(-1)}}), "value"), 4294967295U);
  EXPECT_THROW(GetUTF8StringProperty(A({}), "value"), WireCastError);
  EXPECT_THROW(GetBoolProperty(O({{"value", I(1)}}), "value"), WireCastError);
}

TEST(BasicConvertersTest, ReadersIntoATargetResetOrKeepItByPresence) {
  const Value object = O({{"present", S("new")}});
  const Object& m = Holding(object);
  UTF16String target = u"old";
  ReadUTF16StringPropertyInMapIfPresent(m, "absent", target);
  EXPECT_EQ(target, u"old");
  ReadUTF16StringPropertyInMapIfPresent(m, "present", target);
  EXPECT_EQ(target, u"new");
  ReadUTF16StringPropertyInMap(m, "absent", target);
  EXPECT_EQ(target, u"");

  UTF8String narrow = "kept";
  ReadUTF8StringPropertyInMapIfPresent(Holding(O({{"k", Nil()}})), "k", narrow);
  EXPECT_EQ(narrow, "kept");
  ImmutableString immutable = ImmutableString::CreateDynamic("x");
  ReadImmutableStringPropertyInMap(m, "absent", immutable);
  EXPECT_TRUE(immutable.IsNull());
}

TEST(BasicConvertersTest, StringMapsKeepTheFirstValueOfARepeatedKey) {
  EXPECT_EQ(AnyToUTF16StringMap(O({{".vdrproj", S("Project")}, {".mov", S("Movie")}})),
            (UTF16StringMap{{u".vdrproj", u"Project"}, {u".mov", u"Movie"}}));
  EXPECT_EQ(
      AnyToUTF16StringMap(A({A({S(".a"), S("first")}), A({S(".a"), S("second")}), A({S(".b"), S("b")})})),
      (UTF16StringMap{{u".a", u"first"}, {u".b", u"b"}}));
  EXPECT_THROW(AnyToUTF16StringMap(O({{".a", I(1)}})), WireCastError);

  const StringPairs pairs =
      AnyToStringPairs(A({A({S("b"), S("1")}), A({S("a"), S("2")}), A({S("b"), S("3")})}));
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(pairs.at(ImmutableString::CreateDynamic("b")).str(), "1");
  EXPECT_EQ(Dump(StringPairsToAny(pairs)), R"([["a","2"],["b","1"]])");
  EXPECT_TRUE(GetStringPairsPropertyInMap(Holding(O({})), "mHeaders").empty());
}
