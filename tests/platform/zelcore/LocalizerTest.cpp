/*
 * Checks the text lookup of Localizer and the client names and versions that a host can set.
 * Localizer::Get takes a string of the form "$$$/key=default" and gives the default with markers
 * such as @0 replaced. The configuration values are shared by the whole process.
 */
#include <gtest/gtest.h>

#include "zelcore/ClientConfiguration.h"
#include "zelcore/Localizer.h"

using zelcore::config::Localizer;
using zelcore::config::ReplacementValue;

TEST(LocalizerTest, GivesTheDefaultTextWithItsMarkersReplaced) {
  // The second value looks like a marker itself. "@1 and @0" must become "@0 and clip.mov", so
  // inserted text is not searched again, and @2 stays because there is no third value.
  const std::vector<ReplacementValue> two{u"clip.mov", u"@0"};
  const std::tuple<const char*, std::vector<ReplacementValue>, std::u16string> cases[] = {
      {"$$$/orvella/FileServer/SourceOpenError/Unknown=An unknown error occurred.",
       {},
       u"An unknown error occurred."},
      {"$$$/orvella/orvella/ConnectingToServer=Connecting to @0...", two, u"Connecting to clip.mov..."},
      {"$$$/a/b=@1 and @0, not @2, @", two, u"@0 and clip.mov, not @2, @"},
      {"$$$/a/b=x=y", {}, u"x=y"},
      {"$$$/a/NoDefault", {}, u"$$$/a/NoDefault"},
      {"plain = text @0", two, u"plain = text clip.mov"},
      {"$$$/a/b=caf\xC3\xA9", {}, u"caf\u00E9"},
  };
  for (const auto& [text, replacements, expected] : cases) {
    EXPECT_EQ(Localizer::Get(text, replacements), expected) << text;
  }
}

TEST(ClientConfigurationTest, DefaultsToTheProgramAndTakesTheHostsValues) {
  // The defaults have to be read before the setters below run, because the values set there stay
  // for later callers.
  EXPECT_EQ(zelcore::config::GetClientName(), u"zelcore_tests");
  EXPECT_EQ(zelcore::config::GetSuiteClientVersion(true, false), u"10.0");
  zelcore::config::SetClientName(u"Host");
  zelcore::config::SetClientVersion(u"2.5");
  zelcore::config::SetSuiteClientVersion(9, 1, 4);
  zelcore::config::SetSuiteClientFamily(u"Nine");
  EXPECT_EQ(zelcore::config::GetClientName(), u"Host");
  EXPECT_EQ(zelcore::config::GetClientVersion(), u"2.5");
  // The flags add the further parts in turn: "9", then "9.1", then "9.1.4".
  EXPECT_EQ(zelcore::config::GetSuiteClientVersion(false, false), u"9");
  EXPECT_EQ(zelcore::config::GetSuiteClientVersion(true, false), u"9.1");
  EXPECT_EQ(zelcore::config::GetSuiteClientVersion(true, true), u"9.1.4");
  EXPECT_EQ(zelcore::config::GetSuiteClientFamily(), u"Nine");
}
