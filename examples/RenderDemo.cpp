// RenderDemo: how a host uses Orvella.
//
// It links to the video-editing application through the broker (launching the broker when none
// runs), opens a project, lists its items, describes a source, renders three seconds of 1080p video
// and of audio through shared memory while it shows progress, checks what it got, saves one frame
// as a PPM image, and lets go of everything.
//
//   RenderDemo [image]      image: where to save frame 42 (default: demo-frame.ppm)
//
// Every answer of the library arrives in a callback on one of the library's threads; this demo's
// main thread waits for each one in turn with an Answer or a Deliveries.

#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "orvella/AudioRenderOptions.h"
#include "orvella/AudioRenderer.h"
#include "orvella/Container.h"
#include "orvella/OrvellaManager.h"
#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/Source.h"
#include "orvella/VdrServer.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "processcoordination/MappedAudioData.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/StringConversions.h"

namespace {

using namespace orvella;
using zelcore::utility::Guid;
using Time = boost::rational<std::int64_t>;
using Block = boost::shared_ptr<processcoordination::BinaryReference>;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr int kSeconds = 3;
constexpr int kFramesPerSecond = 25;
constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kChunk = 4800;  // samples per channel in one audio block: 0.1 s
constexpr int kFramesInFlight = 4;
constexpr int kSavedFrame = 42;

std::string Text(const UTF16String& text) { return zelcore::utility::UTF16to8(text); }

// One status-and-result answer. The callback owns the shared state, so it may come late or never.
template <typename Result>
class Answer {
 public:
  auto Callback() const {
    return [state = mState](ConnectionStatus status, Result result) {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->done) return;  // a server's connect callback also hears of later failures
      state->status = status;
      state->result = result;
      state->done = true;
      state->changed.notify_all();
    };
  }

  Result Wait(const std::string& what) const {
    std::unique_lock<std::mutex> lock(mState->mutex);
    if (!mState->changed.wait_for(lock, kPatience, [&] { return mState->done; }))
      throw std::runtime_error(what + ": no answer");
    if (mState->status != kConnectionStatusSuccess || !mState->result)
      throw std::runtime_error(what + ": failed");
    return mState->result;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    ConnectionStatus status = kConnectionStatusFailure;
    Result result;
  };
  boost::shared_ptr<State> mState = boost::make_shared<State>();
};

// The blocks that frame and audio callbacks deliver, in the order they arrive.
class Deliveries {
 public:
  processcoordination::BinaryAvailabilityCallback Callback(int index) const {
    return [state = mState, index](const Guid&, Block block, processcoordination::CoordinationResult result) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->arrived.push_back({index, block, result});
      state->changed.notify_all();
    };
  }

  struct Delivery {
    int index;
    Block block;
    processcoordination::CoordinationResult result;
  };

  Delivery Next() const {
    std::unique_lock<std::mutex> lock(mState->mutex);
    if (!mState->changed.wait_for(lock, kPatience, [&] { return !mState->arrived.empty(); }))
      throw std::runtime_error("a block did not arrive");
    Delivery next = mState->arrived.front();
    mState->arrived.pop_front();
    if (next.result != processcoordination::kCoordinationSuccess || !next.block)
      throw std::runtime_error("block " + std::to_string(next.index) + " failed with " +
                               std::to_string(next.result));
    return next;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Delivery> arrived;
  };
  boost::shared_ptr<State> mState = boost::make_shared<State>();
};

// A bar redrawn in place on a terminal; elsewhere a line at each quarter.
void ShowProgress(const char* what, int done, int total) {
  static const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  const int width = 30;
  const int filled = done * width / total;
  if (!terminal && done * 4 / total == (done - 1) * 4 / total) return;
  std::cout << (terminal ? "\r" : "") << "  " << what << " ["
            << std::string(static_cast<std::size_t>(filled), '#')
            << std::string(static_cast<std::size_t>(width - filled), '.') << "] " << done << "/" << total
            << (terminal && done < total ? "" : "\n") << std::flush;
}

// A progress text is a localisation key with its default text after "="; "@0" stands for the
// first value.
void PrintProgress(const std::string& key, const double&, const std::vector<UTF16String>& values) {
  std::string text = key.substr(key.find('=') + 1);
  if (const auto at = text.find("@0"); at != std::string::npos && !values.empty())
    text.replace(at, 2, Text(values[0]));
  std::cout << "  server: " << text << "\n";
}

void ListItems(const Project::Ptr& project, const Guid& bin, int depth) {
  Answer<Container::Ptr> answer;
  project->GetContainer(answer.Callback(), bin);
  for (const ItemInfo& item : answer.Wait("list a bin")->GetContainedItems()) {
    std::cout << std::string(static_cast<std::size_t>(2 + 2 * depth), ' ') << Text(item.GetName()) << "\n";
    if (item.GetType() == 1) ListItems(project, item.GetID(), depth + 1);  // a bin
  }
}

Source::Ptr FindSource(const Project::Ptr& project, const Guid& bin, const UTF16String& name) {
  Answer<Container::Ptr> container;
  project->GetContainer(container.Callback(), bin);
  for (const ItemInfo& item : container.Wait("list a bin")->GetContainedItems()) {
    if (item.GetName() != name) continue;
    Answer<Source::Ptr> source;
    project->GetSource(source.Callback(), item.GetID());
    return source.Wait("get the source");
  }
  throw std::runtime_error("no source " + Text(name));
}

void Describe(const Source& source) {
  const auto size = source.GetFrameSize();
  const double fps = 705600000.0 / static_cast<double>(source.GetFrameRate().GetTicksPerFrame());
  const double hz = 705600000.0 / static_cast<double>(source.GetAudioSampleRate().GetTicksPerFrame());
  std::cout << "  " << Text(source.GetName()) << ": " << size.width << " x " << size.height << " at " << fps
            << " fps, " << boost::rational_cast<double>(source.GetDuration()) << " s, "
            << source.GetAudioChannelLayout().size() << " channels at " << hz << " Hz, "
            << Text(source.GetMediaProducerDescription()) << "\n";
}

// The stand-in application writes each frame's number into the top-left 32 cells of 16 x 16
// pixels, most significant bit first, white for 1 (see its test pattern).
std::uint32_t FrameNumberOf(const std::uint8_t* bgra, int width) {
  std::uint32_t number = 0;
  for (int bit = 0; bit < 32; ++bit)
    number = (number << 1) | (bgra[(8 * width + bit * 16 + 8) * 4 + 1] > 128);
  return number;
}

void SavePPM(const std::string& path, const std::uint8_t* bgra, int width, int height) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int i = 0; i < width * height; ++i)
    out.put(static_cast<char>(bgra[i * 4 + 2]))
        .put(static_cast<char>(bgra[i * 4 + 1]))
        .put(static_cast<char>(bgra[i * 4]));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void RenderVideo(const Source::Ptr& source, const std::string& imagePath) {
  VideoRenderOptions options;
  options.SetRenderQuality(zelmediatypes::kRenderQuality_High);
  Answer<VideoRenderer::Ptr> answer;
  source->GetVideoRenderer(answer.Callback(), options);
  const VideoRenderer::Ptr renderer = answer.Wait("make a video renderer");

  const int width = source->GetFrameSize().width;
  const int height = source->GetFrameSize().height;
  const int total = kSeconds * kFramesPerSecond;
  Deliveries frames;
  int requested = 0;
  auto request = [&] {
    renderer->RenderVideo(frames.Callback(requested), Guid::CreateUnique(),
                          Time(requested, kFramesPerSecond));
    ++requested;
  };
  while (requested < kFramesInFlight) request();
  for (int done = 1; done <= total; ++done) {
    const Deliveries::Delivery frame = frames.Next();
    if (requested < total) request();
    if (frame.block->GetSize() != static_cast<std::uint64_t>(width) * height * 4)
      throw std::runtime_error("frame " + std::to_string(frame.index) + " has the wrong size");
    const auto* pixels = static_cast<const std::uint8_t*>(frame.block->MapIntoCurrentProcess());
    const std::uint32_t shown = FrameNumberOf(pixels, width);
    if (frame.index == kSavedFrame) SavePPM(imagePath, pixels, width, height);
    frame.block->UnmapFromCurrentProcess(pixels);
    if (shown != static_cast<std::uint32_t>(frame.index))
      throw std::runtime_error("asked for frame " + std::to_string(frame.index) + ", got " +
                               std::to_string(shown));
    ShowProgress("video", done, total);
  }
  std::cout << "  every frame shows its own number; frame " << kSavedFrame << " saved as " << imagePath
            << "\n";
}

void RenderAudio(const Source::Ptr& source) {
  AudioRenderOptions options;
  options.SetSampleRate(source->GetAudioSampleRate());
  options.SetAudioChannelLayout(source->GetAudioChannelLayout());
  Answer<AudioRenderer::Ptr> answer;
  source->GetAudioRenderer(answer.Callback(), options, Time(0), kChunk);  // from 0 s, in chunks of kChunk
  const AudioRenderer::Ptr renderer = answer.Wait("make an audio renderer");

  const int total = static_cast<int>(kSeconds * kSampleRate / kChunk);
  Deliveries chunks;
  double worst = 0.0;
  for (int chunk = 0; chunk < total; ++chunk) {
    renderer->RenderAudio(chunks.Callback(chunk), Guid::CreateUnique());
    processcoordination::MappedAudioData audio;
    if (audio.Init(chunks.Next().block) != 0 || audio.GetChannelCount() != 2 ||
        audio.GetSamplesPerChannel() != kChunk)
      throw std::runtime_error("audio chunk " + std::to_string(chunk) + " is not stereo " +
                               std::to_string(kChunk));
    // The stand-in application's tone: 1 kHz, at 0.5 on the left channel.
    for (std::uint32_t i = 0; i < kChunk; ++i) {
      const double n = static_cast<double>((chunk * kChunk + i) % kSampleRate);
      const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / kSampleRate);
      worst = std::max(worst, std::abs(audio.GetAudioDataBuffer()[0][i] - expected));
    }
    ShowProgress("audio", chunk + 1, total);
  }
  if (worst > 1e-4) throw std::runtime_error("the audio is not the 1 kHz tone");
  std::cout << "  the audio is the 1 kHz tone (largest error " << worst << ")\n";
}

void Run(const std::string& imagePath) {
  // The broker ships beside this program.
  SetOrvellaManagerFolderPath(
      zelcore::utility::UTF8to16(std::filesystem::canonical("/proc/self/exe").parent_path().string()));

  std::cout << "Linking to the video-editing application\n";
  Answer<boost::shared_ptr<VdrServer>> link;
  VdrServer::CreateOrvellaServer(link.Callback(), kServerConnectionTypeRegular);
  const boost::shared_ptr<VdrServer> application = link.Wait("link to the application");
  std::cout << "  " << Text(application->GetName()) << " " << Text(application->GetAppVersion()) << "\n";

  Answer<boost::shared_ptr<Server>> linked;
  application->CreateLink(linked.Callback(), kServerConnectionTypeDefault);
  const boost::shared_ptr<Server> server = linked.Wait("make a server");
  server->SetProgressCallback(&PrintProgress);

  std::cout << "Opening the project\n";
  Answer<Project::Ptr> opened;
  server->OpenProject(opened.Callback(), zelcore::filesupport::File(u"/projects/Orvella Demo.vdrproj"));
  const Project::Ptr project = opened.Wait("open the project");
  std::cout << "  " << Text(project->GetName()) << ":\n";
  ListItems(project, Guid(), 0);  // the all-zero id names the project's root bin

  std::cout << "Describing a source\n";
  const Source::Ptr source = FindSource(project, Guid(), u"Bars and Tone 1080p25");
  Describe(*source);

  std::cout << "Rendering " << kSeconds << " s of video and audio through shared memory\n";
  RenderVideo(source, imagePath);
  RenderAudio(source);
  // Letting go of the last object ends the links; the broker and the application then leave.
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Run(argc > 1 ? argv[1] : "demo-frame.ppm");
  } catch (const std::exception& error) {
    std::cerr << "\nRenderDemo failed: " << error.what() << std::endl;
    return 1;
  }
  std::cout << "Done.\n";
  return 0;
}
