#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "RealProcesses.h"
#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/Source.h"
#include "orvella/VdrServer.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "peers/server/TestPattern.h"
#include "processcoordination/ProcessCoordination.h"

// A host renders from the stand-in video-editing application, which is killed in the middle of it.
namespace orvella::e2e {
namespace {

using processcoordination::BinaryReference;
using processcoordination::CoordinationResult;
using zelcore::utility::Guid;
using Time = boost::rational<std::int64_t>;

const Guid kBarsAndTone = Guid::StringToGUID("5ad0b1e0-0000-4000-8000-000000000010", 36);
constexpr auto kPatience = std::chrono::seconds(60);

// Waits for the one callback of an object-making request.
template <typename Result>
Result Await(const std::function<void(boost::function<void(ConnectionStatus, Result)>)>& start) {
  auto outcome = std::make_shared<std::promise<Result>>();
  auto settled = std::make_shared<std::once_flag>();
  start([outcome, settled](ConnectionStatus status, Result result) {
    std::call_once(*settled,
                   [&] { outcome->set_value(status == kConnectionStatusSuccess ? result : Result()); });
  });
  auto future = outcome->get_future();
  if (future.wait_for(kPatience) != std::future_status::ready) return Result();
  return future.get();
}

// Every frame callback, by the frame's index: its result and what the frame showed.
class Frames {
 public:
  struct Outcome {
    int callbacks = 0;
    CoordinationResult result = 0;
    standin::FrameStamp stamp;
  };

  processcoordination::BinaryAvailabilityCallback Callback(std::uint32_t index) {
    return [this, index](const Guid&, boost::shared_ptr<BinaryReference> block, CoordinationResult result) {
      standin::FrameStamp stamp;
      if (block) {
        const auto* pixels = static_cast<const std::uint8_t*>(block->MapIntoCurrentProcess());
        stamp = standin::ReadStamp(pixels, 1920);
        block->UnmapFromCurrentProcess(pixels);
      }
      std::lock_guard<std::mutex> lock(mMutex);
      Outcome& outcome = mOutcomes[index];
      ++outcome.callbacks;
      outcome.result = result;
      outcome.stamp = stamp;
      mChanged.notify_all();
    };
  }

  // Waits until frames [0, count) have each had a callback; their outcomes.
  std::map<std::uint32_t, Outcome> WaitForAll(std::uint32_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, kPatience, [&] {
      for (std::uint32_t index = 0; index < count; ++index) {
        if (mOutcomes[index].callbacks == 0) return false;
      }
      return true;
    });
    return mOutcomes;
  }

  std::optional<Outcome> WaitFor(std::uint32_t index) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mChanged.wait_for(lock, kPatience, [&] { return mOutcomes[index].callbacks > 0; }))
      return std::nullopt;
    return mOutcomes[index];
  }

 private:
  std::mutex mMutex;  // guards mOutcomes
  std::condition_variable mChanged;
  std::map<std::uint32_t, Outcome> mOutcomes;
};

TEST(ServerKilledWhileRendering, AnswersEachFrameOnceReconnectsAndRendersLaterFramesWithANewSession) {
  UseBrokerBesideTests();
  auto link = Await<boost::shared_ptr<VdrServer>>(
      [](auto callback) { VdrServer::CreateOrvellaServer(callback, kServerConnectionTypeRegular); });
  ASSERT_TRUE(link);
  auto server = Await<boost::shared_ptr<Server>>(
      [&](auto callback) { link->CreateLink(callback, kServerConnectionTypeDefault); });
  ASSERT_TRUE(server);
  auto project = Await<boost::shared_ptr<Project>>([&](auto callback) {
    server->OpenProject(callback, zelcore::filesupport::File(u"/projects/Orvella Demo.vdrproj"));
  });
  ASSERT_TRUE(project);
  auto source =
      Await<boost::shared_ptr<Source>>([&](auto callback) { project->GetSource(callback, kBarsAndTone); });
  ASSERT_TRUE(source);
  auto renderer = Await<boost::shared_ptr<VideoRenderer>>(
      [&](auto callback) { source->GetVideoRenderer(callback, VideoRenderOptions()); });
  ASSERT_TRUE(renderer);

  Frames frames;
  std::uint32_t next = 0;
  auto request = [&] {
    renderer->RenderVideo(frames.Callback(next), Guid::CreateUnique(), Time(next, 25));
    return next++;
  };

  // Before: frames come from the first rendering session.
  std::uint32_t firstSession = 0;
  for (int i = 0; i < 5; ++i) {
    const auto outcome = frames.WaitFor(request());
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->result, 0);
    firstSession = outcome->stamp.session;
  }
  ASSERT_NE(firstSession, 0U);

  // The application dies with frames in flight.
  const auto killed = ProcessesHere("VdrHeadless");
  ASSERT_EQ(killed.size(), 1U);
  for (int i = 0; i < 20; ++i) request();
  ::kill(static_cast<pid_t>(killed[0]), SIGKILL);

  // The link comes back by itself: keep asking until a frame comes from a new session.
  std::uint32_t secondSession = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (secondSession == 0 || secondSession == firstSession) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no frame from a new rendering session";
    const auto outcome = frames.WaitFor(request());
    ASSERT_TRUE(outcome);
    if (outcome->result == 0) secondSession = outcome->stamp.session;
  }
  EXPECT_NE(ProcessesHere("VdrHeadless"), killed);
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t index = request();
    const auto outcome = frames.WaitFor(index);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, 0) << index;
    EXPECT_EQ(outcome->stamp, (standin::FrameStamp{index, secondSession})) << index;
  }

  // Every frame was answered exactly once, and every delivered frame is the one asked for.
  const std::uint32_t requested = next;
  std::map<std::uint32_t, Frames::Outcome> outcomes = frames.WaitForAll(requested);
  processcoordination::FlushAllNotifications();
  outcomes = frames.WaitForAll(requested);
  ASSERT_EQ(outcomes.size(), requested);
  for (const auto& [index, outcome] : outcomes) {
    EXPECT_EQ(outcome.callbacks, 1) << index;
    if (outcome.result == 0) {
      EXPECT_EQ(outcome.stamp.frame, index);
    }
  }

  renderer.reset();
  source.reset();
  project.reset();
  server.reset();
  link.reset();
  EXPECT_TRUE(NothingLeftBehind());
}

}  // namespace
}  // namespace orvella::e2e
