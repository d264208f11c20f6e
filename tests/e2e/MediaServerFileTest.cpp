/*
 * Runs opening and rendering a media file end to end against real processes: a link made from the
 * installation folder yields a FileServer, which refuses one file and opens another whose source
 * makes a renderer for a single frame. Each asynchronous step becomes a blocking one through a
 * promise that its callback fulfils. At the end the handles are released from the renderer up to
 * the link, because the closing check waits for both processes and their shared memory to be gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "RealProcesses.h"
#include "orvella/FileServer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/OrvellaMediaServer.h"
#include "orvella/SharedObjects.h"
#include "orvella/Source.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "peers/server/TestPattern.h"

// The stand-in application installed as the media server: found by the media server's names,
// started by the broker on a named-server request, it opens files for a FileServer, which render.
namespace orvella::e2e {
namespace {

using processcoordination::BinaryReference;
using zelcore::utility::Guid;
using Time = boost::rational<std::int64_t>;

// Bounds each single wait, not the whole test, so a run with several slow steps may take a
// multiple of it.
constexpr auto kPatience = std::chrono::seconds(60);

/// A folder of this test's own with the stand-in installed in it as "orvellamediaserver.exe".
class InstalledMediaServer {
 public:
  // The IPC namespace is part of the folder's name, so tests in different namespaces neither share
  // a folder nor delete each other's.
  InstalledMediaServer()
      : mFolder(std::filesystem::temp_directory_path() / ("orvella-media-" + Namespace())) {
    // create_directories accepts a folder that already exists, but create_symlink throws when the
    // link's name is taken, so only one instance per namespace may exist at a time.
    std::filesystem::create_directories(mFolder);
    std::filesystem::create_symlink(std::filesystem::path(ORVELLA_TEST_BIN_DIR) / "VdrHeadless.exe",
                                    mFolder / "orvellamediaserver.exe");
  }
  // remove_all deletes the link itself and does not follow it, so the real VdrHeadless.exe stays.
  ~InstalledMediaServer() { std::filesystem::remove_all(mFolder); }

  UTF16String Folder() const { return zelcore::utility::UTF8to16(mFolder.string()); }

 private:
  std::filesystem::path mFolder;
};

// The defaults describe a failure with code 0 and no message, which is also what OpenAndWait
// returns on a timeout; a refusal by the server can be told apart by its code.
struct Opened {
  ConnectionStatus status = kConnectionStatusFailure;
  boost::shared_ptr<Source> source;
  std::int32_t code = 0;
  UTF16String message;
};

Opened OpenAndWait(FileServer& fileServer, const UTF16String& path) {
  // Shared with the callback rather than kept on the stack, since after a timeout the callback may
  // still run when this function has returned.
  auto outcome = std::make_shared<std::promise<Opened>>();
  auto once = std::make_shared<std::once_flag>();
  fileServer.OpenFile(
      [outcome, once](ConnectionStatus status, boost::shared_ptr<Source> source, const UTF16String&,
                      std::int32_t code, const UTF16String& message) {
        // A second set_value on one promise would throw, so later calls of the callback are
        // swallowed. Capturing by reference is fine here because call_once runs the lambda before
        // it returns.
        std::call_once(*once, [&] { outcome->set_value({status, source, code, message}); });
      },
      zelcore::filesupport::File(path));
  auto future = outcome->get_future();
  if (future.wait_for(kPatience) != std::future_status::ready) return {};
  return future.get();
}

TEST(MediaServerFile, TheInstalledMediaServerOpensAFileThatRendersItsFrames) {
  // Sets the folder from which the broker is launched, so it has to come before the first link.
  UseBrokerBesideTests();
  const InstalledMediaServer installed;
  // The lookup is checked by itself first, so that a wrong name or folder shows as a path mismatch
  // and not just as a link that fails later.
  EXPECT_EQ(GetSharedServerPath(OrvellaMediaServer::kOrvellaMediaServerAppName,
                                OrvellaMediaServer::kOrvellaMediaServerName,
                                OrvellaMediaServer::kOrvellaMediaServerVersionStr, installed.Folder()),
            installed.Folder() + u"/orvellamediaserver.exe");

  // The link finds the executable in the folder it is given, the broker starts it and the link
  // shakes hands with it.
  std::promise<boost::shared_ptr<OrvellaMediaServer>> linked;
  // The status is ignored: a null link is what fails the test below.
  OrvellaMediaServer::CreateOrvellaServer(
      [&](ConnectionStatus, const boost::shared_ptr<OrvellaMediaServer>& link) { linked.set_value(link); },
      false, 0);
  auto linkFuture = linked.get_future();
  ASSERT_EQ(linkFuture.wait_for(kPatience), std::future_status::ready);
  boost::shared_ptr<OrvellaMediaServer> link = linkFuture.get();
  ASSERT_TRUE(link);
  auto connected = std::make_shared<std::promise<boost::shared_ptr<FileServer>>>();
  auto once = std::make_shared<std::once_flag>();
  link->CreateLink(
      // The file server keeps this callback for later failures: it must not keep itself alive.
      [connected, once](ConnectionStatus status, const boost::shared_ptr<FileServer>& server) {
        // A failure is passed on as null, so the wait ends at once instead of running into
        // kPatience.
        std::call_once(*once,
                       [&] { connected->set_value(status == kConnectionStatusSuccess ? server : nullptr); });
      },
      installed.Folder());
  auto serverFuture = connected->get_future();
  ASSERT_EQ(serverFuture.wait_for(kPatience), std::future_status::ready);
  boost::shared_ptr<FileServer> fileServer = serverFuture.get();
  ASSERT_TRUE(fileServer);
  EXPECT_EQ(fileServer->GetName(), u"orvellamediaserver");
  // The process is found under the name of the symlink's target, while the file server above
  // reports the name it was installed under.
  EXPECT_EQ(ProcessesHere("VdrHeadless").size(), 1U);

  // A refusal has to arrive as an answer with its own code and text, and the same file server must
  // still open the next file.
  const Opened refused = OpenAndWait(*fileServer, u"/media/notes on take 3.txt");
  EXPECT_EQ(refused.status, kConnectionStatusFailure);
  EXPECT_EQ(refused.code, 10001);
  EXPECT_EQ(refused.message, u"Unsupported format or damaged file.");

  // The space and the non-ASCII letter must survive the trip in both directions; the source's name
  // is the file name without folder and extension.
  Opened opened = OpenAndWait(*fileServer, u"/media/Take 01 ä.mov");
  ASSERT_EQ(opened.status, kConnectionStatusSuccess);
  ASSERT_TRUE(opened.source);
  EXPECT_EQ(opened.source->GetName(), u"Take 01 ä");
  EXPECT_EQ(opened.source->GetParentProjectFile().FullPath(), u"/media/Take 01 ä.mov");
  EXPECT_EQ(opened.source->GetFrameSize().width, 1920);

  std::promise<boost::shared_ptr<VideoRenderer>> made;
  opened.source->GetVideoRenderer(
      [&](ConnectionStatus status, const boost::shared_ptr<VideoRenderer>& renderer) {
        made.set_value(status == kConnectionStatusSuccess ? renderer : nullptr);
      },
      VideoRenderOptions());
  auto madeFuture = made.get_future();
  ASSERT_EQ(madeFuture.wait_for(kPatience), std::future_status::ready);
  auto renderer = madeFuture.get();
  ASSERT_TRUE(renderer);

  std::promise<std::pair<std::int32_t, standin::FrameStamp>> frame;
  renderer->RenderVideo(
      [&](const Guid&, boost::shared_ptr<BinaryReference> block, std::int32_t result) {
        // Without a block the stamp keeps its default, and the result still reaches the test.
        standin::FrameStamp stamp;
        if (block) {
          // The pixels may be read only between mapping and unmapping, so the stamp is copied out
          // here. 1920 is the frame width checked above.
          const auto* pixels = static_cast<const std::uint8_t*>(block->MapIntoCurrentProcess());
          stamp = standin::ReadStamp(pixels, 1920);
          block->UnmapFromCurrentProcess(pixels);
        }
        frame.set_value({result, stamp});
      },
      Guid::CreateUnique(), Time(42, 25));
  // Time(42, 25) is frame index over frame rate, so the stamp must read 42.
  auto frameFuture = frame.get_future();
  ASSERT_EQ(frameFuture.wait_for(kPatience), std::future_status::ready);
  const auto [result, stamp] = frameFuture.get();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stamp.frame, 42U);

  // Reverse order of making. The promise goes too, since it was handed the file server; a handle
  // kept here could keep a process running until the check below times out.
  renderer.reset();
  opened.source.reset();
  fileServer.reset();
  connected.reset();
  link.reset();
  EXPECT_TRUE(NothingLeftBehind());
}

}  // namespace
}  // namespace orvella::e2e
