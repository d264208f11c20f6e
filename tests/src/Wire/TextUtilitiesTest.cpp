#include <gtest/gtest.h>

#include <sstream>

#include "Wire/TextUtilities.h"

using namespace orvella;

TEST(TextUtilitiesTest, FormatsDecimalTexts) {
  EXPECT_EQ(LongToStdString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LongToUTF16String(-5), u"-5");
  EXPECT_EQ(ULongToUTF16String(4294967295U), u"4294967295");
  EXPECT_EQ(AsciiCStringToUTF16("DirectClient"), u"DirectClient");
}

TEST(TextUtilitiesTest, WritesUTF16AsUTF8UpToTheFirstNul) {
  std::ostringstream out;
  WriteUTF16StringAsUTF8(out, UTF16String(u"Caf\u00e9\0tail", 9)) << "|";
  EXPECT_EQ(out.str(), "Caf\xc3\xa9|");
}

TEST(TextUtilitiesTest, ReadsDebugEntriesAsTheirLeadingNumber) {
  const zelcore::debug::DebugDatabase database(
      "limit=12abc, negative=-3, word=abc, empty=, huge=4294967296, wide=2147483648, deep=-9999999999");
  EXPECT_EQ(GetDebugDatabaseLong(database, "limit", 10), 12);
  EXPECT_EQ(GetDebugDatabaseLong(database, "negative", 10), -3);
  EXPECT_EQ(GetDebugDatabaseLong(database, "word", 10), 0);
  EXPECT_EQ(GetDebugDatabaseLong(database, "empty", 10), 0);
  // Out of range: the nearest 32-bit value, never the low bits (0, or a negative "no limit").
  EXPECT_EQ(GetDebugDatabaseLong(database, "huge", 10), 2147483647);
  EXPECT_EQ(GetDebugDatabaseLong(database, "wide", 10), 2147483647);
  EXPECT_EQ(GetDebugDatabaseLong(database, "deep", 10), -2147483647 - 1);
  EXPECT_EQ(GetDebugDatabaseLong(database, "OrvellaClientMaxReconnectForDirect", 10), 10);
  EXPECT_EQ(GetDebugDatabaseLong(database, "OrvellaClientMaxReconnectForDirect", -1), -1);
}
