#include <atomic>

#include "FileServerFixture.h"

// What a server application calls back into the host: progress notifications and codec questions,
// sent to the names and the endpoint that the file server announced.
namespace orvella::fileservertest {
namespace {

class FileServerCallbacksTest : public FileServerFixture {
 protected:
  // Keeps the callback endpoint open when a file server, its last other user, goes.
  const boost::shared_ptr<zelmarshal::RPCServer> listener = GetSharedRPCServer();

  // The two registrations that `peer` received from one file server, in the order sent.
  std::pair<Registration, Registration> Announced(const ScriptedPeer& peer) {
    EXPECT_TRUE(peer.WaitForCalls(kRegisterCodec, 1));
    const auto progress = peer.Calls(kRegisterProgress);
    const auto codec = peer.Calls(kRegisterCodec);
    if (progress.empty() || codec.empty()) return {};
    return {RegistrationOf(progress.back()), RegistrationOf(codec.back())};
  }

  static bool AnswerOf(const Answer& answer) {
    const auto& object = boost::any_cast<const zelcore::serialization::Object&>(*answer.reply);
    return boost::any_cast<bool>(*object.at("value"));
  }
};

TEST_F(FileServerCallbacksTest, AnnouncesBothHandlersAndWithdrawsThemWhenReleased) {
  auto fileServer = Direct();
  const auto [progress, codec] = Announced(server);
  EXPECT_NE(progress.name, codec.name);
  EXPECT_EQ(progress.name.size(), 36U);
  EXPECT_EQ(progress.port, GetSharedServer()->GetPort());
  EXPECT_EQ(codec.port, progress.port);
  EXPECT_FALSE(server.Calls(kRegisterProgress).front().isRequest);

  EndpointClient peer(progress.port);
  EXPECT_TRUE(peer.Ask(codec.name, List({Text("h264")})).ok);

  fileServer.reset();
  ASSERT_TRUE(server.WaitForCalls(kUnRegisterCodec, 1));
  EXPECT_EQ(
      Methods(server.ReceivedBytes()),
      (std::vector<std::string>{kRegisterProgress, kRegisterCodec, kUnRegisterProgress, kUnRegisterCodec}));
  const Registration progressGone = RegistrationOf(server.Calls(kUnRegisterProgress).front());
  const Registration codecGone = RegistrationOf(server.Calls(kUnRegisterCodec).front());
  EXPECT_EQ(progressGone.name, progress.name);
  EXPECT_EQ(progressGone.port, progress.port);
  EXPECT_EQ(codecGone.name, codec.name);
  // Nobody answers under the names any more.
  EXPECT_EQ(peer.Ask(codec.name, List({Text("h264")})).code, -10002);
  EXPECT_EQ(peer.Ask(progress.name, List({Text("k"), Real(0.5), List({})})).code, -10002);
}

TEST_F(FileServerCallbacksTest, AnAssignedFileServerWithdrawsItsHandlersFromItsOwnServer) {
  auto target = Direct();
  auto source = DirectTo(instance);
  const auto [progress, codec] = Announced(server);
  Announced(instance);
  *target = *source;
  target.reset();
  ASSERT_TRUE(server.WaitForCalls(kUnRegisterCodec, 1));
  EXPECT_EQ(RegistrationOf(server.Calls(kUnRegisterCodec)[0]).name, codec.name);
  EXPECT_EQ(RegistrationOf(server.Calls(kUnRegisterProgress)[0]).name, progress.name);
  // The other server hears only of its own file server's handlers, when that one goes.
  source.reset();
  ASSERT_TRUE(instance.WaitForCalls(kUnRegisterCodec, 1));
  EXPECT_EQ(
      Methods(instance.ReceivedBytes()),
      (std::vector<std::string>{kRegisterProgress, kRegisterCodec, kUnRegisterProgress, kUnRegisterCodec}));
}

TEST_F(FileServerCallbacksTest, AnswersCodecQuestionsWithTheHostsCallbackOrTrue) {
  auto fileServer = Direct();
  const auto [progress, codec] = Announced(server);
  EndpointClient peer(progress.port);

  Answer answer = peer.Ask(codec.name, List({Text("ProRes 422 ü")}));
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(AnswerOf(answer));

  fileServer->SetCodecInvocationCallback([this](const UTF8String& text) {
    records->codecQuestions.Add(text);
    return false;
  });
  answer = peer.Ask(codec.name, List({Text("ProRes 422 ü")}));
  ASSERT_TRUE(answer.ok);
  EXPECT_FALSE(AnswerOf(answer));
  EXPECT_EQ(records->codecQuestions.Get(), (std::vector<std::string>{"ProRes 422 ü"}));

  fileServer->SetCodecInvocationCallback({});
  answer = peer.Ask(codec.name, List({Text("x")}));
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(AnswerOf(answer));

  // A question that is not a text is refused before any callback.
  EXPECT_EQ(peer.Ask(codec.name, List({Int(4)})).code, -10004);
  EXPECT_EQ(records->codecQuestions.Size(), 1U);
}

TEST_F(FileServerCallbacksTest, ForwardsProgressUnchangedWhileACallbackIsSet) {
  auto fileServer = Direct();
  const auto [progress, codec] = Announced(server);
  EndpointClient peer(progress.port);

  // Each stage ends with a question, answered after the notifications before it were handled.
  const auto sync = [&] { ASSERT_TRUE(peer.Ask(codec.name, List({Text("sync")})).ok); };
  peer.Progress(progress.name, "$$$/x/Dropped=Dropped", 0.1, {});
  sync();
  fileServer->SetProgressCallback(ProgressInto(records));
  peer.Progress(progress.name, "$$$/vdr/Importing=Importing @0 of @1", 0.25, {"clip ä.mov", "3"});
  peer.Progress(progress.name, "$$$/vdr/Done=Done", 1.0, {});
  sync();
  fileServer->SetProgressCallback({});
  peer.Progress(progress.name, "$$$/x/Dropped=Dropped", 0.9, {});
  sync();

  EXPECT_EQ(
      records->progress.Get(),
      (std::vector<ProgressReport>{{"$$$/vdr/Importing=Importing @0 of @1", 0.25, {"clip ä.mov", "3"}, {}},
                                   {"$$$/vdr/Done=Done", 1.0, {}, {}}}));
}

// Opening on the video-editing path announces the file server's progress name to the new
// instance; the instance's progress reaches the host's callback, set before or after the open, and
// releasing the file keeps the file server's own handler.
TEST_F(FileServerCallbacksTest, ProgressArrivesForAsLongAsTheFileServerLives) {
  auto fileServer = ThroughBroker();
  ASSERT_TRUE(fileServer);
  const auto [progress, codec] = Announced(broker->peer);
  instance.Answer(kOpenFile, SourceValue("Clip"));
  auto opened = Open(*fileServer, u"/media/clip.mov");  // no progress callback set yet
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->status, 0);
  ASSERT_EQ(RegistrationOf(instance.Calls(kRegisterProgress).back()).name, progress.name);

  EndpointClient peer(progress.port);
  const auto sync = [&] { ASSERT_TRUE(peer.Ask(codec.name, List({Text("sync")})).ok); };
  fileServer->SetProgressCallback(ProgressInto(records));
  peer.Progress(progress.name, "$$$/a/Instance=From the instance", 0.5, {});
  sync();
  ASSERT_EQ(records->progress.Size(), 1U);

  opened.reset();
  records = std::make_shared<FileRecords>();  // lets go of the source the open callback got
  fileServer->SetProgressCallback(ProgressInto(records));
  ASSERT_TRUE(instance.WaitForCalls(kUnRegisterProgress, 1));
  peer.Progress(progress.name, "$$$/a/Own=From the file server's own server", 0.75, {});
  sync();
  ASSERT_EQ(records->progress.Size(), 1U);
  EXPECT_EQ(records->progress.Get().back().key, "$$$/a/Own=From the file server's own server");

  fileServer.reset();
  ASSERT_TRUE(broker->peer.WaitForCalls(kUnRegisterCodec, 1));
  EXPECT_EQ(peer.Ask(progress.name, List({Text("k"), Real(0.5), List({})})).code, -10002);
  EXPECT_EQ(records->progress.Size(), 1U);
}

// A source may outlive its file server: what its instance then sends under the name reaches nobody.
TEST_F(FileServerCallbacksTest, ProgressForAReleasedFileServerIsDropped) {
  auto fileServer = ThroughBroker();
  ASSERT_TRUE(fileServer);
  const auto [progress, codec] = Announced(broker->peer);
  fileServer->SetProgressCallback(ProgressInto(records));
  instance.Answer(kOpenFile, SourceValue("Clip"));
  auto opened = Open(*fileServer, u"/media/clip.mov");
  ASSERT_TRUE(opened);
  const std::size_t reports = records->progress.Size();

  fileServer.reset();
  ASSERT_TRUE(broker->peer.WaitForCalls(kUnRegisterCodec, 1));
  EndpointClient peer(progress.port);
  peer.Progress(progress.name, "$$$/a/Late=Late", 0.5, {});
  // The file's connection still keeps the name, so the notification is handled, by nobody.
  EXPECT_EQ(peer.Ask(codec.name, List({Text("sync")})).code, -10002);
  EXPECT_EQ(records->progress.Size(), reports);
  ASSERT_TRUE(opened->source);
  EXPECT_EQ(opened->source->GetName(), u"Clip");
}

// Setters racing with the server's calls, and the file server dying under them (run under TSan).
TEST_F(FileServerCallbacksTest, SettersAndReleaseRaceSafelyWithTheServersCalls) {
  auto fileServer = Direct();
  const auto [progress, codec] = Announced(server);
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread caller([&, progressName = progress.name, codecName = codec.name, port = progress.port] {
    EndpointClient peer(port);
    while (!stop) {
      peer.Progress(progressName, "$$$/k/K=K", 0.5, {"v"});
      if (peer.Ask(codecName, List({Text("q")})).arrived) ++answered;
    }
  });
  auto counted = std::make_shared<std::atomic<int>>(0);
  for (int round = 0; round < 200; ++round) {
    fileServer->SetProgressCallback(
        [counted](const std::string&, const double&, const std::vector<UTF16String>&) { ++*counted; });
    fileServer->SetCodecInvocationCallback([round](const UTF8String&) { return round % 2 == 0; });
    fileServer->SetProgressCallback({});
    fileServer->SetCodecInvocationCallback({});
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return answered > 10; }));
  fileServer.reset();
  const int before = answered;
  ASSERT_TRUE(testing::WaitUntil([&] { return answered > before + 10; }));  // refused now, still answered
  stop = true;
  caller.join();
}

}  // namespace
}  // namespace orvella::fileservertest
