/*
 * Checks product lookups and launch-path lookups against a small database that each test writes
 * afresh to a temporary folder. The library finds that file through ZEL_PRODUCTS, so the variable
 * has to be set before a test's first call. Product data is read through a session, while launch
 * paths are asked for without one. Tests delete the file midway to show which results still depend
 * on it.
 */
#include "kessvane/Kessvane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Comments, blanks around "=", CRLF line ends, a byte-order mark and a repeated key all appear.
constexpr const char* kProducts =
    "\xEF\xBB\xBF; installed products\r\n"
    "orphan = a key before any section\r\n"
    "[product V7{}Ombrex-138-Win-GM]\r\n"
    "  PayloadCode\t=  {OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}  \r\n"
    "# a comment\n"
    "[product V7{}Gestra-104-Win-GM]\n"
    "PayloadCode = {GSTR-old}\n"
    "PayloadCode = {GSTR-1.0.4-64-QNLRQNLRQNLRQNLRQNLRQNL}\n"
    "not a key line\n"
    "[applications]\n"
    "{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ} = /opt/Quenlor/Quenlor Ombrex/Support Files/Ombrex.exe\n"
    "{GSTR-1.0.4-64-QNLRQNLRQNLRQNLRQNLRQNL} = C:\\Program Files\\Quenlor\\Gestra\\Gestra.exe\n";

class KessvaneTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    folder = fs::temp_directory_path() / ("orvproducts" + std::to_string(getpid()));
    fs::create_directories(folder);
    file = folder / "products.ini";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test reads it. Binary mode keeps the mixed CRLF and LF line ends as written.
    std::ofstream(file, std::ios::binary) << kProducts;
    setenv("ZEL_PRODUCTS", file.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZEL_PRODUCTS");
    fs::remove_all(folder);
  }

  fs::path folder;
  fs::path file;
};

}  // namespace

TEST_F(KessvaneTest, GivesTheApplicationIdOfAnInstalledProduct) {
  kvdSession session = nullptr;
  ASSERT_EQ(kvdOpenSessionNoCreate(&session, kvdSessionReadOnly), kvdNoError);
  ASSERT_NE(session, nullptr);
  const char* ombrex = nullptr;
  EXPECT_EQ(kvdGetDomainData(session, kvdDomainProducts, "V7{}Ombrex-138-Win-GM", "PayloadCode", &ombrex),
            kvdNoError);
  const char* gestra = nullptr;
  // The plain 1 pins the numeric value of the products domain, which the call above names by its
  // constant.
  EXPECT_EQ(kvdGetDomainData(session, 1, "V7{}Gestra-104-Win-GM", "PayloadCode", &gestra), kvdNoError);
  fs::remove(file);  // a session reads the database once, when it opens
  ASSERT_NE(ombrex, nullptr);
  ASSERT_NE(gestra, nullptr);
  // The blanks, the tab and the CR around the value are gone, but its braces stay.
  EXPECT_STREQ(ombrex, "{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}");
  // Of the two PayloadCode lines in this section the later one wins, not "{GSTR-old}".
  EXPECT_STREQ(gestra, "{GSTR-1.0.4-64-QNLRQNLRQNLRQNLRQNLRQNL}");

  // Keys match by case, and a key placed before any section can't be reached through an empty
  // identifier. An unknown domain or a null identifier is a bad argument rather than a miss.
  const std::tuple<std::int32_t, const char*, const char*, kvdError> misses[] = {
      {1, "V7{}Valdren-10-Win-GM", "PayloadCode", kvdErrorNotFound},
      {1, "V7{}Ombrex-138-Win-GM", "payloadcode", kvdErrorNotFound},
      {1, "", "orphan", kvdErrorNotFound},
      {2, "V7{}Ombrex-138-Win-GM", "PayloadCode", kvdErrorBadArgument},
      {1, nullptr, "PayloadCode", kvdErrorBadArgument},
  };
  for (const auto& [domain, identifier, key, error] : misses) {
    // Starts non-null to prove that a failed lookup resets the output to null.
    const char* text = "stale";
    EXPECT_EQ(kvdGetDomainData(session, domain, identifier, key, &text), error) << identifier << " " << key;
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_EQ(kvdCloseSession(session), kvdNoError);
}

TEST_F(KessvaneTest, OpensNoSessionWithoutTheDatabaseAndNeverCreatesIt) {
  kvdSession session = nullptr;
  // The database still exists here, so the error can come only from the mode 2.
  EXPECT_EQ(kvdOpenSessionNoCreate(&session, 2), kvdErrorBadArgument);
  EXPECT_EQ(session, nullptr);
  fs::remove(file);
  EXPECT_EQ(kvdOpenSessionNoCreate(&session, kvdSessionReadOnly), kvdErrorNoDatabase);
  EXPECT_EQ(session, nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(kvdCloseSession(nullptr), kvdNoError);
}

TEST_F(KessvaneTest, CopiesTheLaunchPathOfAnApplicationIntoTheCallersBuffer) {
  char buffer[1024];
  // Goes in as the buffer's capacity and comes back as the path's length without its NUL.
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(kvbGetAppLaunchPath("{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}", buffer, &size), kvbNoError);
  EXPECT_STREQ(buffer, "/opt/Quenlor/Quenlor Ombrex/Support Files/Ombrex.exe");
  EXPECT_EQ(size, 52u);

  // The call before left 52 here, so the capacity must be restored.
  size = sizeof buffer;
  ASSERT_EQ(kvbGetAppLaunchPath("{GSTR-1.0.4-64-QNLRQNLRQNLRQNLRQNLRQNL}", buffer, &size), kvbNoError);
  EXPECT_STREQ(buffer, "C:\\Program Files\\Quenlor\\Gestra\\Gestra.exe");

  // 52 characters need 53 bytes with their NUL; the buffer is not written when it is too small.
  buffer[0] = 'x';
  size = 52;
  EXPECT_EQ(kvbGetAppLaunchPath("{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}", buffer, &size),
            kvbErrorBufferTooSmall);
  EXPECT_EQ(size, 53u);
  EXPECT_EQ(buffer[0], 'x');

  size = sizeof buffer;
  EXPECT_EQ(kvbGetAppLaunchPath("{VDRN-unknown}", buffer, &size), kvbErrorNotFound);
  EXPECT_EQ(kvbGetAppLaunchPath(nullptr, buffer, &size), kvbErrorBadArgument);
  // Earlier calls succeeded, so this failure shows that each lookup needs the file anew.
  fs::remove(file);
  EXPECT_EQ(kvbGetAppLaunchPath("{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}", buffer, &size), kvbErrorNoDatabase);
}
