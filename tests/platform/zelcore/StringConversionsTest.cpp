#include <gtest/gtest.h>

#include <map>

#include "zelcore/ImmutableString.h"
#include "zelcore/StringConversions.h"

using namespace zelcore::utility;

TEST(StringConversionsTest, RoundTripsWellFormedTextOfEveryWidth) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC";  // a, e-acute, euro, clapper board
  const std::u16string utf16 = u"a\u00E9\u20AC\U0001F3AC";
  EXPECT_EQ(UTF8to16(utf8), utf16);
  EXPECT_EQ(UTF16to8(utf16), utf8);
  EXPECT_EQ(UTF8to16(std::string("x\0y", 3)), std::u16string(u"x\0y", 3));
  EXPECT_EQ(UTF8to16(""), u"");
}

TEST(StringConversionsTest, ReplacesEachIllFormedUTF8SequenceAndKeepsTheRest) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"a\x80z", u"a\uFFFDz"},  // stray continuation byte
      {"\xC3"
       "A",
       u"\uFFFDA"},                     // sequence broken by a character of its own
      {"ab\xE2\x82", u"ab\uFFFD"},      // truncated at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong slash: neither byte can start a sequence
      {"\xE0\x80\xAF", u"\uFFFD"},      // overlong slash in three bytes
      {"\xED\xA0\x80!", u"\uFFFD!"},    // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // above U+10FFFF
      {"\xFF\xFE", u"\uFFFD\uFFFD"},    // bytes that never occur
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(UTF8to16(input), expected) << testing::PrintToString(input);
  }
}

TEST(StringConversionsTest, ReplacesLoneSurrogatesInUTF16) {
  const std::pair<std::u16string, std::string> cases[] = {
      {std::u16string(u"a") + char16_t(0xD800), "a\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xDC00)) + u"b",
       "\xEF\xBF\xBD"
       "b"},
      {std::u16string(1, char16_t(0xD800)) + u"c",
       "\xEF\xBF\xBD"
       "c"},
      {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(UTF16to8(input), expected);
  }
}

TEST(StringConversionsTest, WidensAsciiByCountAndMarksHighBytes) {
  EXPECT_EQ(AsciiToUTF16("DirectClient", 6), u"Direct");
  EXPECT_EQ(AsciiToUTF16("a\0b\xE9", 4), std::u16string(u"a\0b\uFFFD", 4));
}

TEST(StringConversionsTest, WritesMemorySizesInTheLargestWholeUnit) {
  const std::tuple<std::uint64_t, bool, std::u16string> cases[] = {
      {0, false, u"0 bytes"},          {1023, false, u"1023 bytes"}, {1536, false, u"1.50 KB"},
      {3ull << 30, false, u"3.00 GB"}, {1500, true, u"1.50 KB"},     {1000, false, u"1000 bytes"},
  };
  for (const auto& [bytes, decimal, expected] : cases) {
    EXPECT_EQ(NumberToMemoryString(bytes, 2, decimal), expected) << bytes;
  }
}

TEST(ImmutableStringTest, KeysAMapAndKeepsNullApartFromEmpty) {
  const ImmutableString null;
  const ImmutableString empty = ImmutableString::CreateDynamic("");
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(null.str(), "");
  EXPECT_NE(null, empty);
  EXPECT_LT(null, empty);

  std::map<ImmutableString, int> map;
  map[ImmutableString::CreateDynamic("width")] = 1;
  map[ImmutableString::CreateDynamic("alpha")] = 2;
  map[ImmutableString::CreateDynamic("width")] = 3;
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first.str(), "alpha");
  EXPECT_EQ(map[ImmutableString::CreateDynamic("width")], 3);

  std::string source = "changes";
  const ImmutableString copy = ImmutableString::CreateDynamic(source);
  source[0] = 'C';
  EXPECT_STREQ(copy.c_str(), "changes");
}
