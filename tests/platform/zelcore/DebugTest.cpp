/*
 * Checks the debug helpers by what they leave behind: database values, lines caught by
 * TraceCapture, exception texts and monitor dumps. The process-wide database and the registered
 * monitor callbacks outlive a test, so the tests use names of their own and end with their
 * callbacks unregistered. A TraceCapture has to exist before the call whose output is counted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "zelcore/Assertions.h"
#include "zelcore/DebugDatabase.h"
#include "zelcore/DebugMonitor.h"
#include "zelcore/Error.h"
#include "zelcore/TraceCapture.h"

using namespace zelcore::debug;
using zelcore::oUTF16StringStream;

TEST(DebugDatabaseTest, ReadsEntriesFromItsTextAndFallsBackToTheDefault) {
  // Entries are split at commas and then at the first '=', so url=a=b yields "a=b", and the spaces
  // around a name or value are dropped. flag= is present with an empty value, unlike an absent
  // name; noequals and the nameless =7 yield the default. Of two equal names the later wins.
  DebugDatabase database(
      " OrvellaClientMaxReconnectForDirect = 3 ,flag=,noequals,=7,twice=1,twice=2,url=a=b");
  const std::pair<const char*, const char*> cases[] = {
      {"OrvellaClientMaxReconnectForDirect", "3"},
      {"flag", ""},
      {"noequals", "default"},
      {"", "default"},
      {"twice", "2"},
      {"url", "a=b"},
      {"absent", "default"},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(database.GetEntry(key, "default"), expected) << key;
  }
  database.SetEntry("absent", "now set");
  database.SetEntry("twice", "3");
  EXPECT_EQ(database.GetEntry("absent", "default"), "now set");
  EXPECT_EQ(database.GetEntry("twice", "default"), "3");
  // Removing the name must not bring back the earlier twice=1.
  database.RemoveEntry("twice");
  database.RemoveEntry("never there");
  EXPECT_EQ(database.GetEntry("twice", "default"), "default");
  EXPECT_EQ(database.GetEntry("absent", "default"), "now set");
}

TEST(DebugDatabaseTest, TheProcessDatabaseIsSharedAndSettable) {
  DebugDatabase::Instance().SetEntry("DebugTestKey", "42");
  EXPECT_EQ(DebugDatabase::Instance().GetEntry("DebugTestKey", "0"), "42");
}

TEST(AssertionsTest, AnAssertionIsWrittenOnceEvenWhenTracingIsOff) {
  zelcore::debug::Trace::Configure("");
  TraceCapture capture;
  for (int i = 0; i < 3; ++i) {
    DebugAssert("Could not retrieve address of memory mapped file for orvella.", "Port.cpp", 12);
  }
  DebugAssert("Another message.", "Port.cpp", 12);
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(
      capture.Count("<zelcore::debug> <0> Assertion: Could not retrieve address of memory mapped file for "
                    "orvella. (Port.cpp:12)\r\n"),
      1u);
}

namespace {

// The report quotes the condition and this function's signature as GCC spells it, so a new name,
// parameter list or namespace here also changes the text expected below.
void Unmap(const void* mapped, const void* given) { ZEL_CONTRACT(mapped == given); }

}  // namespace

TEST(AssertionsTest, ABrokenContractIsReportedAndThrowsTheInputContractError) {
  TraceCapture capture;
  Unmap(nullptr, nullptr);
  EXPECT_TRUE(capture.Lines().empty());
  int marker = 0;
  try {
    Unmap(&marker, nullptr);
    FAIL() << "no error";
  } catch (const zelcore::config::Error& error) {
    EXPECT_STREQ(error.what(), "An input contract violation has occurred!");
  }
  EXPECT_EQ(capture.Count(
                "Contract violation: mapped == given in void {anonymous}::Unmap(const void*, const void*)"),
            1u);
}

TEST(AssertionsTest, ThrowErrorLocalisesItsKeyWithTheReplacements) {
  try {
    // The text after '=' is the message: @0 becomes clip.mov and @1 becomes busy, while the key
    // before it does not appear.
    zelcore::config::ThrowError(2, "$$$/test/Open=Cannot open @0 (@1).", 1, 2, false, u"clip.mov", u"busy");
    FAIL() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Cannot open clip.mov (busy).");
  }
}

TEST(DebugMonitorTest, DumpsTheCallbackOfANameUntilItIsUnregistered) {
  RegisterDebugMonitorCallback("b.second",
                               [](oUTF16StringStream& out) { out << "[0] " << u"name" << "\r\n"; });
  RegisterDebugMonitorCallback("a.first", [](oUTF16StringStream& out) { out << 7u << '\t' << -3 << "\r\n"; });
  RegisterDebugMonitorCallback("c.throws", [](oUTF16StringStream& out) {
    out << "half\r\n";
    // An int is no std::exception, so the dump has to catch anything; what was written before the
    // throw is kept and the failure note follows it.
    throw 1;
  });
  EXPECT_EQ(DumpDebugMonitor("b.second"), u"[0] name\r\n");
  EXPECT_EQ(DumpDebugMonitor("a.first"), u"7\t-3\r\n");
  EXPECT_EQ(DumpDebugMonitor("c.throws"), u"half\r\n(description failed)\r\n");
  RegisterDebugMonitorCallback("a.first", [](oUTF16StringStream& out) { out << "replaced"; });
  EXPECT_EQ(DumpDebugMonitor("a.first"), u"replaced");
  UnregisterDebugMonitorCallback("a.first");
  UnregisterDebugMonitorCallback("b.second");
  UnregisterDebugMonitorCallback("c.throws");
  EXPECT_EQ(DumpDebugMonitor("a.first"), u"");
  EXPECT_EQ(DumpDebugMonitor("b.second"), u"");
  EXPECT_EQ(DumpDebugMonitor("absent"), u"");
}

TEST(DebugMonitorTest, ACallbackMayUnregisterItselfWhileDumped) {
  RegisterDebugMonitorCallback("self", [](oUTF16StringStream& out) {
    // The dump must not hold a lock that unregistering waits for, and the running callback must
    // stay usable until it returns.
    UnregisterDebugMonitorCallback("self");
    out << "gone";
  });
  EXPECT_EQ(DumpDebugMonitor("self"), u"gone");
  EXPECT_EQ(DumpDebugMonitor("self"), u"");
}

TEST(DebugMonitorTest, AReplacedCallbackIsReleasedOutsideTheLock) {
  // What a callback holds may unregister another name when it goes, as an owner's destructor does.
  struct UnregistersWhenReleased {
    ~UnregistersWhenReleased() { UnregisterDebugMonitorCallback("replaced.other"); }
  };
  // The shared_ptr keeps the lambda copyable, and the destructor runs just once, when the last
  // copy is released.
  RegisterDebugMonitorCallback("replaced", [held = std::make_shared<UnregistersWhenReleased>()](
                                               oUTF16StringStream& out) { out << "old"; });
  RegisterDebugMonitorCallback("replaced.other", [](oUTF16StringStream& out) { out << "other"; });
  // After a timeout the detached thread may outlive this test, so it shares ownership of the
  // promise.
  auto replaced = std::make_shared<std::promise<void>>();
  std::future<void> done = replaced->get_future();
  std::thread([replaced] {
    RegisterDebugMonitorCallback("replaced", [](oUTF16StringStream& out) { out << "new"; });
    replaced->set_value();
  }).detach();  // left behind should it hang
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "replacing hung";
  EXPECT_EQ(DumpDebugMonitor("replaced"), u"new");
  // Empty because releasing the old callback ran its destructor, which unregistered this name.
  EXPECT_EQ(DumpDebugMonitor("replaced.other"), u"");
  UnregisterDebugMonitorCallback("replaced");
}

TEST(DebugMonitorTest, WritesNumbersTextAndFloatingValues) {
  oUTF16StringStream out;
  // The digits of the lowest 64-bit value overflow before the minus applies, hence the
  // subtraction. The narrow bytes C3 A9 are read as UTF-8 and become the single unit U+00E9.
  out << std::int64_t{-9223372036854775807 - 1} << u' ' << std::uint64_t{18446744073709551615u} << ' ' << 0.5
      << ' ' << "\xC3\xA9" << ' ' << std::u16string(u"\u20AC");
  EXPECT_EQ(out.str(), u"-9223372036854775808 18446744073709551615 0.5 \u00E9 \u20AC");
}
