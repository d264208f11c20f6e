#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ShmFixture.h"
#include "orvella/OrvellaManager.h"
#include "processcoordination/MappedAudioData.h"
#include "support/ProcessSettings.h"
#include "zelcore/StringConversions.h"

extern char** environ;

namespace processcoordination::testing {
namespace {

constexpr std::uint64_t kVideoSize = 640 * 480 * 4;
constexpr std::uint8_t kFrameNumber = 42;

// The broker's blocks in this test's namespace.
std::size_t BrokerBlocks() {
  const std::string prefix = std::string(std::getenv("ZEL_IPC_NAMESPACE")) + "ovm";
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/dev/shm")) {
    while (const dirent* entry = ::readdir(folder)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) ++count;
    }
    ::closedir(folder);
  }
  return count;
}

Guid FromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? Guid() : Guid::StringToGUID(text, 36);
}

// The producer, run in a second process of this program (see RunProducer): it allocates, writes
// and publishes a video frame and an audio buffer, aliases the frame and reports an error.
TEST(ProducerRole, PublishesAFrameAnAudioBufferAnAliasAndAnError) {
  if (std::getenv("ORVELLA_TEST_PRODUCER") == nullptr) GTEST_SKIP() << "runs as the producer process only";
  ASSERT_TRUE(InitializeClient());
  {
    boost::shared_ptr<WritableBinaryReference> frame;
    ASSERT_EQ(GetWritableBinaryData(kVideoSize, frame), 0);
    auto* pixels = static_cast<std::uint8_t*>(frame->MapIntoCurrentProcess());
    ASSERT_NE(pixels, nullptr);
    for (std::uint64_t i = 0; i < kVideoSize; ++i)
      pixels[i] = static_cast<std::uint8_t>(kFrameNumber + i % 251);
    frame->UnmapFromCurrentProcess(pixels);
    ASSERT_EQ(PutCompletedBinaryData(FromEnvironment("VIDEO"), frame, false), 0);
    boost::shared_ptr<BinaryReference> view;
    ASSERT_EQ(GetBinaryDataIfAvailable(FromEnvironment("VIDEO"), view), 0);
    ASSERT_EQ(MakeBinaryDataAlias(FromEnvironment("VIDEO"), view, FromEnvironment("ALIAS")), 0);

    MappedAudioData audio;
    ASSERT_EQ(audio.Init(2, 1000, Guid()), 0);
    for (std::uint32_t i = 0; i < 1000; ++i) {
      audio.GetAudioDataBuffer()[0][i] = static_cast<float>(i) / 1000.0f;
      audio.GetAudioDataBuffer()[1][i] = -static_cast<float>(i);
    }
    // Handed over: the buffer must outlive this process, which leaves before it is fetched.
    ASSERT_EQ(PutCompletedBinaryData(FromEnvironment("AUDIO"), audio.GetWritablePtr(), true), 0);
    ASSERT_EQ(PutBinaryDataGenerationError(FromEnvironment("FAILED"), 7), 0);
    if (std::getenv("ORVELLA_TEST_PRODUCER_HANGS") != nullptr) {
      boost::shared_ptr<WritableBinaryReference> held;
      ASSERT_EQ(GetWritableBinaryData(kVideoSize, held), 0);
      std::printf("allocated\n");
      std::fflush(stdout);
      ::pause();  // killed here, holding a block it never drops
    }
  }
  IsBinaryDataCurrentlyWanted(Guid());  // everything sent before has reached the broker
  UninitializeClient();
}

// A producer that publishes a frame, hands it over and, once told on its input, aliases it.
TEST(ProducerRole, AliasesAFrameWhenTold) {
  if (std::getenv("ORVELLA_TEST_ALIASER") == nullptr) GTEST_SKIP() << "runs as the producer process only";
  ASSERT_TRUE(InitializeClient());
  {
    boost::shared_ptr<WritableBinaryReference> frame;
    ASSERT_EQ(GetWritableBinaryData(kVideoSize, frame), 0);
    ASSERT_EQ(PutCompletedBinaryData(FromEnvironment("VIDEO"), frame, true), 0);
    char line[16];
    ASSERT_NE(std::fgets(line, sizeof line, stdin), nullptr);
    boost::shared_ptr<BinaryReference> view;
    ASSERT_EQ(GetBinaryDataIfAvailable(FromEnvironment("VIDEO"), view), 0);
    ASSERT_EQ(MakeBinaryDataAlias(FromEnvironment("VIDEO"), view, FromEnvironment("ALIAS")), 0);
    IsBinaryDataCurrentlyWanted(Guid());  // the broker has handled the alias, and sent its arrival
    std::printf("aliased\n");
    std::fflush(stdout);
  }
  IsBinaryDataCurrentlyWanted(Guid());
  UninitializeClient();
}

class TwoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvella::SetOrvellaManagerFolderPath(zelcore::utility::UTF8to16(ORVELLA_TEST_BIN_DIR));
  }

  // The aliasing producer, with a pipe to its input and one from its output.
  pid_t RunAliaser(int& toChild, int& fromChild) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::setenv("ORVELLA_TEST_ALIASER", "1", 1);
    const pid_t child = Spawn("--gtest_filter=ProducerRole.AliasesAFrameWhenTold", &actions);
    ::unsetenv("ORVELLA_TEST_ALIASER");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    return child;
  }

  pid_t Spawn(std::string filter, const posix_spawn_file_actions_t* actions) {
    for (auto [name, guid] :
         {std::pair{"VIDEO", video}, {"ALIAS", alias}, {"AUDIO", audio}, {"FAILED", failed}}) {
      ::setenv(name, guid.AsUTF8String().c_str(), 1);
    }
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(::readlink("/proc/self/exe", self.data(), self.size())));
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    EXPECT_EQ(::posix_spawn(&child, self.c_str(), actions, nullptr, argv, environ), 0);
    return child;
  }

  pid_t RunProducer(bool hangs) {
    ::setenv("ORVELLA_TEST_PRODUCER", "1", 1);
    if (hangs) ::setenv("ORVELLA_TEST_PRODUCER_HANGS", "1", 1);
    const pid_t child =
        Spawn("--gtest_filter=ProducerRole.PublishesAFrameAnAudioBufferAnAliasAndAnError", nullptr);
    ::unsetenv("ORVELLA_TEST_PRODUCER");
    ::unsetenv("ORVELLA_TEST_PRODUCER_HANGS");
    return child;
  }
  static int ExitStatus(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  const Guid video = Guid::CreateUnique(), alias = Guid::CreateUnique(), audio = Guid::CreateUnique(),
             failed = Guid::CreateUnique();
  Deliveries deliveries;
  // What the broker that this test launches reads; later tests of the program launch theirs without.
  orvella::testsupport::ScopedEnvironment grace{"ORVELLAMANAGER_GRACE_MS", "100"};
  orvella::testsupport::ScopedEnvironment idle{"ORVELLAMANAGER_IDLE_MS", "10000"};
};

TEST_F(TwoProcessTest, AConsumerReadsWhatAProducerPublishedAndTheBrokerTakesItBack) {
  ASSERT_TRUE(InitializeClient());  // launches the broker
  for (const Guid& frame : {video, alias, failed}) {
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), {}), 0);  // the broker knows
  }
  EXPECT_EQ(IsBinaryDataCurrentlyWanted(video), 0);
  EXPECT_EQ(IsBinaryDataCurrentlyWanted(audio), -1);

  ASSERT_EQ(ExitStatus(RunProducer(false)), 0);
  ASSERT_TRUE(deliveries.WaitFor(3));
  std::map<Guid, Deliveries::Delivery> got;
  for (auto& delivery : deliveries.Take()) got[delivery.identifier] = delivery;
  ASSERT_EQ(got[video].result, 0);
  ASSERT_EQ(got[alias].result, 0);
  EXPECT_EQ(got[alias].reference, got[video].reference);  // one block, one reference
  EXPECT_EQ(got[failed].result, 7);
  EXPECT_FALSE(got[failed].reference);

  const auto& frame = got[video].reference;
  ASSERT_EQ(frame->GetSize(), kVideoSize);
  const auto* pixels = static_cast<const std::uint8_t*>(frame->MapIntoCurrentProcess());
  ASSERT_NE(pixels, nullptr);
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < kVideoSize; ++i)
    wrong += pixels[i] != static_cast<std::uint8_t>(kFrameNumber + i % 251);
  EXPECT_EQ(wrong, 0u);
  frame->UnmapFromCurrentProcess(pixels);

  {  // the audio buffer outlived its publisher
    boost::shared_ptr<BinaryReference> block;
    ASSERT_EQ(GetBinaryDataIfAvailable(audio, block), 0);
    MappedAudioData reader;
    ASSERT_EQ(reader.Init(block), 0);
    ASSERT_EQ(reader.GetChannelCount(), 2u);
    ASSERT_EQ(reader.GetSamplesPerChannel(), 1000u);
    EXPECT_EQ(reader.GetAudioDataBuffer()[0][500], 0.5f);
    EXPECT_EQ(reader.GetAudioDataBuffer()[1][999], -999.0f);
  }

  // After the last drop the broker has the frame back: the next block of its size is that one.
  const std::size_t blocks = BrokerBlocks();
  got.clear();
  deliveries.Clear();
  boost::shared_ptr<WritableBinaryReference> next;
  ASSERT_EQ(GetWritableBinaryData(kVideoSize, next), 0);
  EXPECT_EQ(BrokerBlocks(), blocks);
  boost::shared_ptr<WritableBinaryReference> another;
  ASSERT_EQ(GetWritableBinaryData(kVideoSize, another), 0);
  EXPECT_EQ(BrokerBlocks(), blocks + 1);  // none free any longer: a new one
  next.reset();
  another.reset();

  UninitializeClient();  // the last client: the broker leaves and takes its shared memory along
  EXPECT_TRUE(WaitUntil([] { return BrokerBlocks() == 0; }, 10s));
}

// A broker that lives long keeps no record of every error ever published: the latest 4096 only.
TEST_F(TwoProcessTest, TheBrokerAnswersLateAsksForTheLatestGenerationErrorsOnly) {
  ASSERT_TRUE(InitializeClient());
  std::vector<Guid> failures;
  for (int i = 0; i < 4097; ++i) {
    failures.push_back(Guid::CreateUnique());
    ASSERT_EQ(PutBinaryDataGenerationError(failures.back(), 7), 0);
  }
  IsBinaryDataCurrentlyWanted(Guid());  // everything sent before has reached the broker
  boost::shared_ptr<BinaryReference> none;
  EXPECT_EQ(GetBinaryDataIfAvailable(failures[0], none), -1);  // forgotten: not available
  EXPECT_EQ(GetBinaryDataIfAvailable(failures[1], none), 7);
  EXPECT_EQ(GetBinaryDataIfAvailable(failures.back(), none), 7);
  UninitializeClient();
}

TEST_F(TwoProcessTest, TheBlocksOfAKilledClientAreTakenBack) {
  ASSERT_TRUE(InitializeClient());
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(failed, deliveries.Callback(), {}), 0);
  const pid_t child = RunProducer(true);
  ASSERT_TRUE(deliveries.WaitFor(1));  // the producer's error: it is about to allocate and hang
  ASSERT_TRUE(WaitUntil([] { return IsBinaryDataCurrentlyAvailable(Guid()) == -1 && BrokerBlocks() >= 3; }));
  const std::size_t blocks = BrokerBlocks();
  ::kill(child, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(ExitStatus(child)));
  // The killed producer's frame block (published, never fetched) survives; its unpublished one is
  // free again once the broker has seen the session close.
  // Until the broker has seen the session close, an allocation makes a new block; all are kept, so
  // that the only free block can be the dead client's.
  std::vector<boost::shared_ptr<WritableBinaryReference>> allocated;
  ASSERT_TRUE(WaitUntil([&] {
    allocated.emplace_back();
    return GetWritableBinaryData(kVideoSize, allocated.back()) == 0 &&
           BrokerBlocks() == blocks + allocated.size() - 1;
  }));
  boost::shared_ptr<BinaryReference> frame;
  EXPECT_EQ(GetBinaryDataIfAvailable(video, frame), 0);
  allocated.clear();
  frame.reset();
  UninitializeClient();
  EXPECT_TRUE(WaitUntil([] { return BrokerBlocks() == 0; }, 10s));
}

// Reads `fd` until `text` has come (the child's test framework writes first); false at its end.
bool ReadUntil(int fd, const std::string& text) {
  std::string seen;
  char buffer[256];
  while (seen.find(text) == std::string::npos) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// The consumer lets go of a frame while the broker's arrival of the same block under an alias is on
// its way: the broker must still count the block as held, and take it back after the last drop.
TEST_F(TwoProcessTest, ADropThatCrossesAnArrivalKeepsTheBlockHeld) {
  ASSERT_TRUE(InitializeClient());
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(video, deliveries.Callback(), {}), 0);
  int toChild = -1, fromChild = -1;
  const pid_t child = RunAliaser(toChild, fromChild);
  ASSERT_TRUE(deliveries.WaitFor(1));
  boost::shared_ptr<BinaryReference> first = deliveries.Take()[0].reference;
  ASSERT_TRUE(first);
  deliveries.Clear();

  // The send function runs on the thread that reads the broker's messages: while it waits for
  // the alias, the alias's arrival queues up behind it, and the drop goes out first.
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(alias, deliveries.Callback(),
                                               [&] {
                                                 ASSERT_EQ(::write(toChild, "go\n", 3), 3);
                                                 EXPECT_TRUE(ReadUntil(fromChild, "aliased\n"));
                                                 first.reset();
                                               }),
            0);
  ASSERT_TRUE(deliveries.WaitFor(1));
  boost::shared_ptr<BinaryReference> second = deliveries.Take()[0].reference;
  ASSERT_TRUE(second);
  deliveries.Clear();
  ASSERT_EQ(ExitStatus(child), 0);
  ::close(toChild);
  ::close(fromChild);

  const std::size_t blocks = BrokerBlocks();
  boost::shared_ptr<WritableBinaryReference> fresh;
  ASSERT_EQ(GetWritableBinaryData(kVideoSize, fresh), 0);
  EXPECT_EQ(BrokerBlocks(), blocks + 1);  // the frame is still ours: not handed out again
  fresh.reset();
  second.reset();
  boost::shared_ptr<WritableBinaryReference> reused;
  ASSERT_EQ(GetWritableBinaryData(kVideoSize, reused), 0);
  ASSERT_EQ(GetWritableBinaryData(kVideoSize, fresh), 0);
  EXPECT_EQ(BrokerBlocks(), blocks + 1);  // both free blocks reused, none made
  reused.reset();
  fresh.reset();
  UninitializeClient();
  EXPECT_TRUE(WaitUntil([] { return BrokerBlocks() == 0; }, 10s));
}

}  // namespace
}  // namespace processcoordination::testing
