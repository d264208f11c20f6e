#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "RealProcesses.h"
#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/Source.h"
#include "orvella/VdrServer.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "peers/server/TestPattern.h"
#include "processcoordination/ProcessCoordination.h"

/// A host that renders frames from the stand-in video-editing application, for the tests that kill
/// its processes under it.
namespace orvella::e2e {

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

/// What a host holds to render from the demo project's bars and tone.
struct RenderingLink {
  boost::shared_ptr<VdrServer> link;
  boost::shared_ptr<Server> server;
  boost::shared_ptr<Project> project;
  boost::shared_ptr<Source> source;
  boost::shared_ptr<VideoRenderer> renderer;

  /// Links and makes a renderer; false when a step failed.
  bool Make() {
    link = Await<boost::shared_ptr<VdrServer>>(
        [](auto callback) { VdrServer::CreateOrvellaServer(callback, kServerConnectionTypeRegular); });
    if (!link) return false;
    server = Await<boost::shared_ptr<Server>>(
        [&](auto callback) { link->CreateLink(callback, kServerConnectionTypeDefault); });
    if (!server) return false;
    project = Await<boost::shared_ptr<Project>>([&](auto callback) {
      server->OpenProject(callback, zelcore::filesupport::File(u"/projects/Orvella Demo.vdrproj"));
    });
    if (!project) return false;
    source =
        Await<boost::shared_ptr<Source>>([&](auto callback) { project->GetSource(callback, kBarsAndTone); });
    if (!source) return false;
    renderer = Await<boost::shared_ptr<VideoRenderer>>(
        [&](auto callback) { source->GetVideoRenderer(callback, VideoRenderOptions()); });
    return renderer != nullptr;
  }

  /// Lets go of everything, the renderer first.
  void Drop() {
    renderer.reset();
    source.reset();
    project.reset();
    server.reset();
    link.reset();
  }
};

}  // namespace orvella::e2e
