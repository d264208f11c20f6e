#include "ServerHandlers.h"

#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "DemoProject.h"
#include "TestPattern.h"
#include "Wire/BasicConverters.h"
#include "Wire/SourceInfoConverters.h"
#include "processcoordination/MappedAudioData.h"
#include "processcoordination/MappedFileCache.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RPCClient.h"

namespace standin {

namespace {

namespace serialization = zelcore::serialization;
using orvella::Array;
using orvella::Value;
using zelcore::filesupport::File;
using zelcore::utility::Guid;
using Time = boost::rational<std::int64_t>;

// The failure code of a request this application cannot serve (no such item, no such session).
constexpr std::int32_t kRefused = -1;
constexpr std::uint32_t kDefaultChunk = 4800;

struct Refusal {
  std::u16string message;
  std::int32_t code = kRefused;
};

// The importer's code for a file it cannot read.
constexpr std::int32_t kUnsupportedFile = 10001;

// Argument `index` of a call; a missing one is a bad argument.
Value Argument(const Value& arguments, std::size_t index) {
  const Array& array = orvella::wire::AsArray(arguments);
  if (index >= array.size()) throw orvella::WireCastError("an argument");
  return array[index];
}

Value Object(std::initializer_list<std::pair<const char*, Value>> members) {
  const Value object = serialization::MakeObject();
  for (const auto& [key, value] : members) serialization::AddToObject(object, key, value);
  return object;
}

void Answer(zelmarshal::Responder& responder, const Value& value) {
  responder.SendGeneralResult(Object({{"value", value}}));
}

Value ItemToAny(const orvella::ItemInfo& item) {
  return Object({{"name", orvella::UTF16StringToAny(item.GetName())},
                 {"id", orvella::GuidToAny(item.GetID())},
                 {"type", orvella::LongToAny(item.GetType())}});
}

Item ClipOrRefuse(const Guid& id) {
  const std::optional<Item> item = FindItem(id);
  if (!item || item->info.GetType() != kClip) throw Refusal{u"No such source"};
  return *item;
}

// ---- Rendering state -------------------------------------------------------------------------

struct VideoSession {
  Guid item;
  std::uint32_t tag;
};

struct AudioSession {
  std::int64_t next;  // the first sample of the next chunk
  std::uint32_t chunk;
};

std::mutex gMutex;  // guards the two maps below
std::map<Guid, VideoSession> gVideoSessions;
std::map<Guid, AudioSession> gAudioSessions;

// Never 0, which stands for "no session" in the code strip.
std::uint32_t TagOf(const Guid& session) {
  std::uint32_t hash = 2166136261U;
  for (const std::uint8_t byte : session.GetBytes()) hash = (hash ^ byte) * 16777619U;
  return hash | 1U;
}

std::int64_t SampleAt(const Time& time) {
  return (2 * time.numerator() * kSampleRate + time.denominator()) / (2 * time.denominator());
}

bool gNumberOnly = false;  // written once, before the handlers are registered

// The broker client through which frames are allocated and published.
std::mutex gBrokerMutex;  // guards gBroker
boost::shared_ptr<zelmarshal::RPCClient> gBroker;

boost::shared_ptr<zelmarshal::RPCClient> Broker() {
  std::lock_guard<std::mutex> lock(gBrokerMutex);
  return gBroker;
}

constexpr char kAllocate[] = "com.quenlor.processcoordination.AllocateBinaryData";
constexpr char kPublish[] = "com.quenlor.processcoordination.PublishBinaryData2";

struct FrameOrder {
  Guid frameId;
  std::uint32_t number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tag = 0;
  std::uint64_t size = 0;
};

void RefuseFrame(zelmarshal::Responder& responder, const Guid& frameId,
                 processcoordination::CoordinationResult result) {
  processcoordination::PutBinaryDataGenerationError(frameId, result);
  responder.SendError(kRefused, u"No shared memory for the frame");
}

// Draws the frame into the block `name`, publishes it under the frame's Guid, handing the block
// over to the broker, and answers the render request.
void DrawPublishAndAnswer(zelmarshal::RPCClient& broker, const FrameOrder& order, const std::string& name,
                          zelmarshal::Responder& responder) {
  zelcore::MemoryMappedFile* mapping = processcoordination::GetCachedMemoryMappedFile(name, order.size, true);
  if (mapping == nullptr) {
    RefuseFrame(responder, order.frameId, processcoordination::kCoordinationFailed);
    return;
  }
  void* bytes = mapping->GetAddress();
  if (gNumberOnly) {
    std::memcpy(bytes, &order.number, sizeof order.number);
  } else {
    DrawFrame(static_cast<std::uint8_t*>(bytes), order.width, order.height,
              FrameStamp{order.number, order.tag});
  }
  processcoordination::ReturnCachedMemoryMappedFile(name, mapping);
  const Value arguments = serialization::MakeArray();
  serialization::AppendToArray(arguments, orvella::UTF8StringToAny(name));
  serialization::AppendToArray(arguments, orvella::UTF8StringToAny(order.frameId.AsUTF8String()));
  serialization::AppendToArray(arguments, orvella::BoolToAny(true));
  broker.SendNotification(serialization::BuildCall(kPublish, arguments));
  Answer(responder, Value());
}

// Publishes the frame of `item` at `time` under `frameId` and then answers `responder`; what went
// wrong is published instead. Returns at once: the rest runs where the broker's answer to the
// allocation arrives, so no thread waits for the broker and none is woken to carry on.
void RenderFrame(const zelmarshal::Responder& responder, const Item& item, const Guid& frameId,
                 const Time& time, std::uint32_t tag) {
  if (item.width == 0) throw Refusal{u"The source has no video"};
  const boost::shared_ptr<zelmarshal::RPCClient> broker = Broker();
  if (!broker) throw Refusal{u"No shared memory for the frame"};
  FrameOrder order;
  order.frameId = frameId;
  order.number = static_cast<std::uint32_t>(FrameAt(time.numerator(), time.denominator()));
  order.width = item.width;
  order.height = item.height;
  order.tag = tag;
  order.size = static_cast<std::uint64_t>(item.width) * static_cast<std::uint64_t>(item.height) * 4U;
  const Value arguments = serialization::MakeArray();
  serialization::AppendToArray(arguments, orvella::UInt64ToAny(order.size));
  // The client is held weakly: the request it sends keeps the session alive, not the client.
  const boost::weak_ptr<zelmarshal::RPCClient> weakBroker = broker;
  broker->SendRequest(
      serialization::BuildCall(kAllocate, arguments),
      [weakBroker, order, responder](const Value& reply, std::int64_t) {
        zelmarshal::Responder answer = responder;
        const Value block = serialization::GetVariantInObject(reply, "value");
        const auto result = orvella::PropertyGetterOf<std::int32_t>{}(block, "result");
        const std::string name = orvella::GetUTF8StringProperty(block, "filename");
        const boost::shared_ptr<zelmarshal::RPCClient> client = weakBroker.lock();
        if (result != processcoordination::kCoordinationSuccess || name.empty() || !client) {
          RefuseFrame(answer, order.frameId,
                      result != processcoordination::kCoordinationSuccess
                          ? static_cast<processcoordination::CoordinationResult>(result)
                          : processcoordination::kCoordinationFailed);
          return;
        }
        DrawPublishAndAnswer(*client, order, name, answer);
      },
      [frameId, responder](std::int32_t, const UTF16String&, std::int64_t) {
        zelmarshal::Responder answer = responder;
        RefuseFrame(answer, frameId, processcoordination::kCoordinationRemoteObjectGone);
      });
}

void PublishAudio(const Guid& requestId, std::int64_t first, std::uint32_t samples) {
  processcoordination::MappedAudioData audio;
  if (audio.Init(2, samples, requestId) != 0) {
    processcoordination::PutBinaryDataGenerationError(requestId, processcoordination::kCoordinationFailed);
    throw Refusal{u"No shared memory for the audio"};
  }
  float** channels = audio.GetAudioDataBuffer();
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    for (std::uint32_t i = 0; i < samples; ++i) channels[channel][i] = ToneSample(channel, first + i);
  }
  processcoordination::PutCompletedBinaryData(requestId, audio.GetWritablePtr(), true);
}

// ---- The handlers -----------------------------------------------------------------------------

std::string gServerName = "Valdren";  // written once, before the handlers are registered

// The media settings of the file server's requests.
bool gConformAudio = false;         // guarded by gMutex
UTF16String gMediaAcceleratorPath;  // guarded by gMutex

Value ServerDescription() {
  const Value types = serialization::MakeObject();
  serialization::AddToObject(types, "vdrproj", orvella::UTF8StringToAny("Orvella stand-in project"));
  serialization::AddToObject(types, "mov", orvella::UTF8StringToAny("Orvella stand-in movie"));
  return Object({{"servername", orvella::UTF8StringToAny(gServerName)},
                 {"serverapiversion", orvella::LongToAny(10)},
                 {"serverappversion", orvella::UTF8StringToAny("10.0 stand-in")},
                 {"sourcetypes", types},
                 {"supportsremotelinking", orvella::BoolToAny(false)}});
}

void OnConnect(zelmarshal::Responder& responder, const Value&) { Answer(responder, ServerDescription()); }

Value ProjectToAny(const File& file) {
  return Object({{"name", orvella::UTF16StringToAny(file.GetTitle())}, {"file", orvella::FileToAny(file)}});
}

void OnOpenProject(zelmarshal::Responder& responder, const Value& arguments) {
  Answer(responder, ProjectToAny(orvella::AnyToFile(Argument(arguments, 0))));
}

void OnGetOpenProject(zelmarshal::Responder& responder, const Value&) {
  Answer(responder, ProjectToAny(File(u"/projects/Orvella Demo.vdrproj")));
}

void OnCreateProject(zelmarshal::Responder& responder, const Value& arguments) {
  const UTF16String folder = orvella::AnyToUTF16String(Argument(arguments, 0));
  const UTF16String name = orvella::AnyToUTF16String(Argument(arguments, 1));
  Answer(responder, ProjectToAny(File(folder + u"/" + name + u".vdrproj")));
}

void OnGetContainer(zelmarshal::Responder& responder, const Value& arguments) {
  const std::optional<Item> bin = FindItem(orvella::AnyToGuid(Argument(arguments, 1)));
  if (!bin || bin->info.GetType() != kBin) throw Refusal{u"No such bin"};
  const Value items = serialization::MakeArray();
  for (const orvella::ItemInfo& item : ItemsIn(bin->info.GetID()))
    serialization::AppendToArray(items, ItemToAny(item));
  Answer(responder, Object({{"iteminfo", ItemToAny(bin->info)}, {"containeditems", items}}));
}

void OnGetSource(zelmarshal::Responder& responder, const Value& arguments) {
  const File project = orvella::AnyToFile(Argument(arguments, 0));
  Answer(responder, orvella::SourceInfoToAny(
                        Describe(ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1))), project)));
}

void OnGetXMLDescription(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  Answer(responder,
         orvella::UTF8StringToAny("<source name=\"" + zelcore::utility::UTF16to8(item.info.GetName()) +
                                  "\" id=\"" + item.info.GetID().AsUTF8String() + "\"/>"));
}

void OnAnswerFalse(zelmarshal::Responder& responder, const Value&) {
  Answer(responder, orvella::BoolToAny(false));
}

void OnCreateVideoRenderingSession(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  if (item.width == 0) throw Refusal{u"The source has no video"};
  const Guid session = Guid::CreateUnique();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gVideoSessions[session] = VideoSession{item.info.GetID(), TagOf(session)};
  }
  Answer(responder, orvella::GuidToAny(session));
}

// [file, item, frame, time, options]
void OnRenderVideo(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  RenderFrame(responder, item, orvella::AnyToGuid(Argument(arguments, 2)),
              orvella::AnyToRational(Argument(arguments, 3)), 0);
}

// [file, item, frame, time, session]
void OnRenderSessionVideo(zelmarshal::Responder& responder, const Value& arguments) {
  const Guid session = orvella::AnyToGuid(Argument(arguments, 4));
  Guid itemId = orvella::AnyToGuid(Argument(arguments, 1));
  std::uint32_t tag = 0;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (const auto found = gVideoSessions.find(session); found != gVideoSessions.end()) {
      itemId = found->second.item;
      tag = found->second.tag;
    }
  }
  RenderFrame(responder, ClipOrRefuse(itemId), orvella::AnyToGuid(Argument(arguments, 2)),
              orvella::AnyToRational(Argument(arguments, 3)), tag);
}

void OnDisposeVideoRenderingSession(zelmarshal::Responder&, const Value& arguments) {
  std::lock_guard<std::mutex> lock(gMutex);
  gVideoSessions.erase(orvella::AnyToGuid(Argument(arguments, 0)));
}

// [file, item, options, time, samples per chunk]
void OnCreateAudioRenderingSession(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  if (!item.hasAudio) throw Refusal{u"The source has no audio"};
  const std::int64_t first = SampleAt(orvella::AnyToRational(Argument(arguments, 3)));
  const auto chunk = static_cast<std::uint32_t>(orvella::wire::ReadIntegerBits(Argument(arguments, 4)));
  const Guid session = Guid::CreateUnique();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gAudioSessions[session] = AudioSession{first, chunk == 0 ? kDefaultChunk : chunk};
  }
  Answer(responder, orvella::GuidToAny(session));
}

// Takes the chunk at `first` (the session's next one when empty) and moves the session past it.
AudioSession TakeChunk(const Guid& session, std::optional<std::int64_t> first) {
  std::lock_guard<std::mutex> lock(gMutex);
  const auto found = gAudioSessions.find(session);
  if (found == gAudioSessions.end()) throw Refusal{u"No such audio session"};
  AudioSession chunk = found->second;
  if (first) chunk.next = *first;
  found->second.next = chunk.next + chunk.chunk;
  return chunk;
}

// [session, request]
void OnRenderAudio(zelmarshal::Responder& responder, const Value& arguments) {
  const AudioSession chunk = TakeChunk(orvella::AnyToGuid(Argument(arguments, 0)), std::nullopt);
  PublishAudio(orvella::AnyToGuid(Argument(arguments, 1)), chunk.next, chunk.chunk);
  Answer(responder, Value());
}

// [session, request, time]
void OnRenderAudioAtTime(zelmarshal::Responder& responder, const Value& arguments) {
  const AudioSession chunk = TakeChunk(orvella::AnyToGuid(Argument(arguments, 0)),
                                       SampleAt(orvella::AnyToRational(Argument(arguments, 2))));
  PublishAudio(orvella::AnyToGuid(Argument(arguments, 1)), chunk.next, chunk.chunk);
  Answer(responder, Value());
}

void OnDisposeAudioRenderingSession(zelmarshal::Responder&, const Value& arguments) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAudioSessions.erase(orvella::AnyToGuid(Argument(arguments, 0)));
}

// [path]: every file with an extension other than ".txt" is the bars and tone clip, named after
// the file and with the file as its parent, so that it renders like the project's clip.
void OnOpenFile(zelmarshal::Responder& responder, const Value& arguments) {
  const File file = orvella::AnyToFile(Argument(arguments, 0));
  if (file.GetExtension(true) == u".txt") {
    throw Refusal{u"The importer cannot read " + file.FullPath(), kUnsupportedFile};
  }
  const Item clip = ClipOrRefuse(Guid::StringToGUID("5ad0b1e0-0000-4000-8000-000000000010", 36));
  orvella::SourceInfo info = Describe(clip, file);
  info.name = file.GetTitle();
  Answer(responder, orvella::SourceInfoToAny(info));
}

void OnGetConformAudio(zelmarshal::Responder& responder, const Value&) {
  std::lock_guard<std::mutex> lock(gMutex);
  Answer(responder, orvella::BoolToAny(gConformAudio));
}

void OnSetConformAudio(zelmarshal::Responder& responder, const Value& arguments) {
  const bool value = orvella::ReaderOf<bool>{}(Argument(arguments, 0));
  std::lock_guard<std::mutex> lock(gMutex);
  gConformAudio = value;
  Answer(responder, orvella::BoolToAny(gConformAudio));
}

void OnGetMediaAcceleratorPath(zelmarshal::Responder& responder, const Value&) {
  std::lock_guard<std::mutex> lock(gMutex);
  Answer(responder, orvella::UTF16StringToAny(gMediaAcceleratorPath));
}

void OnSetMediaAcceleratorPath(zelmarshal::Responder& responder, const Value& arguments) {
  const UTF16String path = orvella::AnyToUTF16String(Argument(arguments, 0));
  std::lock_guard<std::mutex> lock(gMutex);
  gMediaAcceleratorPath = path;
  Answer(responder, orvella::UTF16StringToAny(gMediaAcceleratorPath));
}

void Ignore(zelmarshal::Responder&, const Value&) {}

using Handler = void (*)(zelmarshal::Responder&, const Value&);

// Calls a function with the raw argument array; requests and notifications alike (a notification
// gets a responder that sends nothing). Unreadable arguments are answered kErrorBadArguments,
// refusals kRefused with their text.
class TableHandler : public zelmarshal::MessageHandler {
 public:
  explicit TableHandler(Handler handler) : mHandler(handler) {}

  void HandleRequest(zelmarshal::Responder& responder, const Value& arguments) override {
    try {
      mHandler(responder, arguments);
    } catch (const Refusal& refusal) {
      responder.SendError(refusal.code, refusal.message);
    } catch (const boost::bad_any_cast&) {
      responder.SendError(zelmarshal::kErrorBadArguments, u"Unreadable arguments");
    } catch (const boost::bad_rational&) {
      responder.SendError(zelmarshal::kErrorBadArguments, u"Unreadable time");
    }
  }

  void HandleNotification(const Value& arguments) override {
    zelmarshal::Responder nobody;
    HandleRequest(nobody, arguments);
  }

 private:
  const Handler mHandler;
};

struct Entry {
  const char* method;
  Handler handler;
};

constexpr Entry kHandlers[] = {
    {"com.quenlor.orvella.ConnectToServerWithVersion", &OnConnect},
    {"com.quenlor.orvella.ConnectToServer", &OnConnect},
    {"com.quenlor.orvella.RegisterServerProgress", &Ignore},
    {"com.quenlor.orvella.UnRegisterServerProgress", &Ignore},
    {"com.quenlor.orvella.RegisterServerStatusChange", &Ignore},
    {"com.quenlor.orvella.UnRegisterServerStatusChange", &Ignore},
    {"com.quenlor.orvella.OpenProject", &OnOpenProject},
    {"com.quenlor.orvella.OpenProjectWithJSON", &OnOpenProject},
    {"com.quenlor.orvella.GetOpenProject", &OnGetOpenProject},
    {"com.quenlor.orvella.CreateProject", &OnCreateProject},
    {"com.quenlor.orvella.CloseProject", &Ignore},
    {"com.quenlor.orvella.GetContainer", &OnGetContainer},
    {"com.quenlor.orvella.GetSource", &OnGetSource},
    {"com.quenlor.orvella.GetXMLDescription", &OnGetXMLDescription},
    {"com.quenlor.orvella.DoesSourceContainLink", &OnAnswerFalse},
    {"com.quenlor.orvella.IsSourceLinked", &OnAnswerFalse},
    {"com.quenlor.orvella.CreateVideoRenderingSession", &OnCreateVideoRenderingSession},
    {"com.quenlor.orvella.DisposeVideoRenderingSession", &OnDisposeVideoRenderingSession},
    {"com.quenlor.orvella.RenderVideo", &OnRenderVideo},
    {"com.quenlor.orvella.RenderSessionVideo", &OnRenderSessionVideo},
    {"com.quenlor.orvella.CancelVideoRender", &Ignore},
    {"com.quenlor.orvella.CreateAudioRenderingSession", &OnCreateAudioRenderingSession},
    {"com.quenlor.orvella.DisposeAudioRenderingSession", &OnDisposeAudioRenderingSession},
    {"com.quenlor.orvella.RenderAudio", &OnRenderAudio},
    {"com.quenlor.orvella.RenderAudioAtTime", &OnRenderAudioAtTime},
    {"com.quenlor.orvella.CancelAudioRender", &Ignore},
    {"com.quenlor.orvella.OpenFile", &OnOpenFile},
    {"com.quenlor.orvella.CloseFile", &Ignore},
    {"com.quenlor.orvella.RegisterCodecInvocation", &Ignore},
    {"com.quenlor.orvella.UnRegisterCodecInvocation", &Ignore},
    {"com.quenlor.orvella.GetConformAudio", &OnGetConformAudio},
    {"com.quenlor.orvella.SetConformAudio", &OnSetConformAudio},
    {"com.quenlor.orvella.GetMediaAcceleratorPath", &OnGetMediaAcceleratorPath},
    {"com.quenlor.orvella.SetMediaAcceleratorPath", &OnSetMediaAcceleratorPath},
};

}  // namespace

void RenderThrough(const boost::shared_ptr<zelmarshal::RPCClient>& broker) {
  std::lock_guard<std::mutex> lock(gBrokerMutex);
  gBroker = broker;
}

void RegisterServerHandlers(const std::string& serverName, bool numberOnly) {
  gServerName = serverName;
  gNumberOnly = numberOnly;
  for (const Entry& entry : kHandlers) {
    zelmarshal::MessageRegistrar::Instance()->Register(entry.method,
                                                       boost::make_shared<TableHandler>(entry.handler));
  }
}

}  // namespace standin
