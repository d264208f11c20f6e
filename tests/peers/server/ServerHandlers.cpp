/*
 * Plays a video-editing application for its clients: it answers project and source queries from
 * the demo project and renders test frames and tones into shared memory. RegisterServerHandlers
 * stores the settings and then registers a table of functions, each wrapped in a TableHandler that
 * turns exceptions into error replies. A client creates a rendering session, renders with its id
 * and disposes of it; the picture or sound is published under a Guid that the client chose, and
 * the reply itself carries no data. Sessions and media settings are shared between calls and
 * guarded by one mutex.
 */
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
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/MessageRegistrar.h"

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
// Samples per chunk when a client asks for 0; at 48 kHz this is a tenth of a second.
constexpr std::uint32_t kDefaultChunk = 4800;

// Thrown by a handler to end a request with an error reply; TableHandler catches it and sends code
// and message. This way helpers several calls deep can refuse without passing a status back.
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

// Refuses bins as well as unknown ids. A null Guid is refused too, since FindItem resolves it to
// the root, which is a bin.
Item ClipOrRefuse(const Guid& id) {
  const std::optional<Item> item = FindItem(id);
  if (!item || item->info.GetType() != kClip) throw Refusal{u"No such source"};
  return *item;
}

// ---- Rendering state -------------------------------------------------------------------------

struct VideoSession {
  // The item the session was created for; it wins over the one named in a render request.
  Guid item;
  // Drawn into the frames of the session, so that they can be told from those of another.
  std::uint32_t tag;
};

struct AudioSession {
  std::int64_t next;  // the first sample of the next chunk
  // Samples per chunk, never 0, because a request for 0 gets the default at creation.
  std::uint32_t chunk;
};

std::mutex gMutex;  // guards the two maps below
std::map<Guid, VideoSession> gVideoSessions;
std::map<Guid, AudioSession> gAudioSessions;

// Never 0, which stands for "no session" in the code strip.
std::uint32_t TagOf(const Guid& session) {
  std::uint32_t hash = 2166136261U;
  // Every byte of the id changes the hash; the multiplication wraps at 32 bits, which is well
  // defined for unsigned numbers.
  for (const std::uint8_t byte : session.GetBytes()) hash = (hash ^ byte) * 16777619U;
  // Setting the lowest bit keeps the result from being 0, at the price that hashes such as 6 and 7
  // share the tag 7.
  return hash | 1U;
}

// Rounds to the nearest sample by adding half a denominator before the integer division, for times
// from zero up. At 48000 samples a second, 1001/30000 s is 1601.6 samples: (96096000 + 30000) /
// 60000 gives 1602, where plain division would give 1601.
std::int64_t SampleAt(const Time& time) {
  return (2 * time.numerator() * kSampleRate + time.denominator()) / (2 * time.denominator());
}

bool gNumberOnly = false;  // written once, before the handlers are registered

// Publishes the frame of `item` at `time` under `frameId`; what went wrong is published instead.
void PublishFrame(const Item& item, const Guid& frameId, const Time& time, std::uint32_t tag) {
  if (item.width == 0) throw Refusal{u"The source has no video"};
  const std::int64_t frame = FrameAt(time.numerator(), time.denominator());
  // Four bytes per pixel, matching the one BGRA format that Describe offers. The factors are
  // widened before the multiplication; a 3840 x 2160 frame takes 33177600 bytes.
  const auto size = static_cast<std::uint64_t>(item.width) * static_cast<std::uint64_t>(item.height) * 4U;
  boost::shared_ptr<processcoordination::WritableBinaryReference> block;
  const processcoordination::CoordinationResult result =
      processcoordination::GetWritableBinaryData(size, block);
  if (result != processcoordination::kCoordinationSuccess) {
    // The failure has two audiences: the published error reaches whoever waits for the frame's
    // Guid, and the refusal answers the render request.
    processcoordination::PutBinaryDataGenerationError(frameId, result);
    throw Refusal{u"No shared memory for the frame"};
  }
  void* bytes = block->MapIntoCurrentProcess();
  if (gNumberOnly) {
    // Only the first four bytes are written, with the frame number in the machine's byte order.
    // The block still has the full frame size, and the rest of it is left as it was.
    const auto number = static_cast<std::uint32_t>(frame);
    std::memcpy(bytes, &number, sizeof number);
  } else {
    DrawFrame(static_cast<std::uint8_t*>(bytes), item.width, item.height,
              FrameStamp{static_cast<std::uint32_t>(frame), tag});
  }
  // Unmapped before it is published, so this process no longer writes to the frame when others get
  // to see it; `bytes` must not be used after this.
  block->UnmapFromCurrentProcess(bytes);
  processcoordination::PutCompletedBinaryData(frameId, block, true);
}

// Makes two channels of the test tone. Each value is computed from its absolute position, first +
// i, so consecutive chunks join without a jump: with 4800 samples from 4800 on, this covers 4800
// to 9599, and the next chunk goes on at 9600.
void PublishAudio(const Guid& requestId, std::int64_t first, std::uint32_t samples) {
  processcoordination::MappedAudioData audio;
  if (audio.Init(2, samples, requestId) != 0) {
    // As with a frame, the error goes to those waiting for the Guid and the refusal to the caller.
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

// The source types are a nested object that maps a file extension to its description. The server
// name is read without a lock, which is fine only while nothing writes it after registration.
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

// The project's name is the title of its file, so no separate name is stored.
Value ProjectToAny(const File& file) {
  return Object({{"name", orvella::UTF16StringToAny(file.GetTitle())}, {"file", orvella::FileToAny(file)}});
}

// The file is only echoed back: nothing is read from disk, and any path leads to the same demo
// project.
void OnOpenProject(zelmarshal::Responder& responder, const Value& arguments) {
  Answer(responder, ProjectToAny(orvella::AnyToFile(Argument(arguments, 0))));
}

// Answers with a fixed path, whatever project was opened before, because no handler records the
// open project.
void OnGetOpenProject(zelmarshal::Responder& responder, const Value&) {
  Answer(responder, ProjectToAny(File(u"/projects/Orvella Demo.vdrproj")));
}

void OnCreateProject(zelmarshal::Responder& responder, const Value& arguments) {
  const UTF16String folder = orvella::AnyToUTF16String(Argument(arguments, 0));
  const UTF16String name = orvella::AnyToUTF16String(Argument(arguments, 1));
  // Only puts the path together and creates no file: "/work" and "A" give "/work/A.vdrproj".
  Answer(responder, ProjectToAny(File(folder + u"/" + name + u".vdrproj")));
}

void OnGetContainer(zelmarshal::Responder& responder, const Value& arguments) {
  const std::optional<Item> bin = FindItem(orvella::AnyToGuid(Argument(arguments, 1)));
  if (!bin || bin->info.GetType() != kBin) throw Refusal{u"No such bin"};
  const Value items = serialization::MakeArray();
  // Uses the id of the bin that was found and not the one from the request, since a null Guid
  // means the root to FindItem but an empty list to ItemsIn.
  for (const orvella::ItemInfo& item : ItemsIn(bin->info.GetID()))
    serialization::AppendToArray(items, ItemToAny(item));
  Answer(responder, Object({{"iteminfo", ItemToAny(bin->info)}, {"containeditems", items}}));
}

// The client's own file goes into the description as the parent project; it does not influence
// which source is found.
void OnGetSource(zelmarshal::Responder& responder, const Value& arguments) {
  const File project = orvella::AnyToFile(Argument(arguments, 0));
  Answer(responder, orvella::SourceInfoToAny(
                        Describe(ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1))), project)));
}

void OnGetXMLDescription(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  // The name goes into the XML as it stands, which works because no name in the demo table holds a
  // character that XML reserves. A new name with an ampersand, an angle bracket or a quote would
  // need escaping here.
  Answer(responder,
         orvella::UTF8StringToAny("<source name=\"" + zelcore::utility::UTF16to8(item.info.GetName()) +
                                  "\" id=\"" + item.info.GetID().AsUTF8String() + "\"/>"));
}

// Shared by the two questions about links, as the demo project has no linked sources.
void OnAnswerFalse(zelmarshal::Responder& responder, const Value&) {
  Answer(responder, orvella::BoolToAny(false));
}

void OnCreateVideoRenderingSession(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  // Refused at creation, so an audio-only clip gets no session in the first place; PublishFrame
  // repeats the test for renders without one.
  if (item.width == 0) throw Refusal{u"The source has no video"};
  const Guid session = Guid::CreateUnique();
  {
    // The lock covers only the insertion and is released before the answer is sent.
    std::lock_guard<std::mutex> lock(gMutex);
    gVideoSessions[session] = VideoSession{item.info.GetID(), TagOf(session)};
  }
  Answer(responder, orvella::GuidToAny(session));
}

// [file, item, frame, time, options]
void OnRenderVideo(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  // The frame is published before the answer goes out, so the answer means that the work is done.
  // Tag 0 marks a frame drawn without a session.
  PublishFrame(item, orvella::AnyToGuid(Argument(arguments, 2)),
               orvella::AnyToRational(Argument(arguments, 3)), 0);
  Answer(responder, Value());
}

// [file, item, frame, time, session]
void OnRenderSessionVideo(zelmarshal::Responder& responder, const Value& arguments) {
  const Guid session = orvella::AnyToGuid(Argument(arguments, 4));
  Guid itemId = orvella::AnyToGuid(Argument(arguments, 1));
  std::uint32_t tag = 0;
  {
    // The session's values are copied out under the lock, and drawing happens after its release,
    // so a large frame does not hold up other sessions.
    std::lock_guard<std::mutex> lock(gMutex);
    // An unknown or already disposed session is no error: the item from the request is rendered
    // with tag 0, as in OnRenderVideo.
    if (const auto found = gVideoSessions.find(session); found != gVideoSessions.end()) {
      itemId = found->second.item;
      tag = found->second.tag;
    }
  }
  PublishFrame(ClipOrRefuse(itemId), orvella::AnyToGuid(Argument(arguments, 2)),
               orvella::AnyToRational(Argument(arguments, 3)), tag);
  Answer(responder, Value());
}

// Sends no answer, and an unknown id does nothing. A render that has already copied the session's
// values is not affected.
void OnDisposeVideoRenderingSession(zelmarshal::Responder&, const Value& arguments) {
  std::lock_guard<std::mutex> lock(gMutex);
  gVideoSessions.erase(orvella::AnyToGuid(Argument(arguments, 0)));
}

// [file, item, options, time, samples per chunk]
void OnCreateAudioRenderingSession(zelmarshal::Responder& responder, const Value& arguments) {
  const Item item = ClipOrRefuse(orvella::AnyToGuid(Argument(arguments, 1)));
  if (!item.hasAudio) throw Refusal{u"The source has no audio"};
  // From here on the position is counted in whole samples, so rounding happens once and does not
  // add up from chunk to chunk.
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
  // Reading the position and moving it on happen under one lock, so two requests at the same time
  // get different chunks.
  std::lock_guard<std::mutex> lock(gMutex);
  const auto found = gAudioSessions.find(session);
  if (found == gAudioSessions.end()) throw Refusal{u"No such audio session"};
  // A copy, which keeps the start of this chunk while the stored session moves on. With 4800
  // samples per chunk and the session at 0, it returns 0 and stores 4800; with `first` at 48000,
  // it returns 48000 and stores 52800.
  AudioSession chunk = found->second;
  if (first) chunk.next = *first;
  found->second.next = chunk.next + chunk.chunk;
  return chunk;
}

// [session, request]
void OnRenderAudio(zelmarshal::Responder& responder, const Value& arguments) {
  // The session has moved on before any sample is made, so a render that fails afterwards still
  // uses up its chunk.
  const AudioSession chunk = TakeChunk(orvella::AnyToGuid(Argument(arguments, 0)), std::nullopt);
  PublishAudio(orvella::AnyToGuid(Argument(arguments, 1)), chunk.next, chunk.chunk);
  Answer(responder, Value());
}

// [session, request, time]
void OnRenderAudioAtTime(zelmarshal::Responder& responder, const Value& arguments) {
  // The given time also moves the session: a later OnRenderAudio continues after this chunk and
  // not where the session stood before.
  const AudioSession chunk = TakeChunk(orvella::AnyToGuid(Argument(arguments, 0)),
                                       SampleAt(orvella::AnyToRational(Argument(arguments, 2))));
  PublishAudio(orvella::AnyToGuid(Argument(arguments, 1)), chunk.next, chunk.chunk);
  Answer(responder, Value());
}

// A chunk already taken is still rendered, because TakeChunk returned a copy.
void OnDisposeAudioRenderingSession(zelmarshal::Responder&, const Value& arguments) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAudioSessions.erase(orvella::AnyToGuid(Argument(arguments, 0)));
}

// [path]: every file with an extension other than ".txt" is the bars and tone clip, named after
// the file and with the file as its parent, so that it renders like the project's clip.
void OnOpenFile(zelmarshal::Responder& responder, const Value& arguments) {
  const File file = orvella::AnyToFile(Argument(arguments, 0));
  if (file.GetExtension(true) == u".txt") {
    // Carries a code of its own, so that a client can tell an unreadable file from the general
    // refusal.
    throw Refusal{u"The importer cannot read " + file.FullPath(), kUnsupportedFile};
  }
  // This id has to match the "Bars and Tone 1080p25" entry of the demo table; if that changed,
  // each file would be refused as having no such source.
  const Item clip = ClipOrRefuse(Guid::StringToGUID("5ad0b1e0-0000-4000-8000-000000000010", 36));
  orvella::SourceInfo info = Describe(clip, file);
  // Only the name is replaced. The id stays that of the clip, so later render requests for the
  // file find it in the demo table.
  info.name = file.GetTitle();
  Answer(responder, orvella::SourceInfoToAny(info));
}

void OnGetConformAudio(zelmarshal::Responder& responder, const Value&) {
  std::lock_guard<std::mutex> lock(gMutex);
  Answer(responder, orvella::BoolToAny(gConformAudio));
}

void OnSetConformAudio(zelmarshal::Responder& responder, const Value& arguments) {
  // The argument is read before the lock is taken, so an unreadable one leaves the setting as it
  // was.
  const bool value = orvella::ReaderOf<bool>{}(Argument(arguments, 0));
  std::lock_guard<std::mutex> lock(gMutex);
  gConformAudio = value;
  // Answered under the lock, so the reply shows the value just stored and not one from a request
  // that came in between.
  Answer(responder, orvella::BoolToAny(gConformAudio));
}

void OnGetMediaAcceleratorPath(zelmarshal::Responder& responder, const Value&) {
  std::lock_guard<std::mutex> lock(gMutex);
  Answer(responder, orvella::UTF16StringToAny(gMediaAcceleratorPath));
}

void OnSetMediaAcceleratorPath(zelmarshal::Responder& responder, const Value& arguments) {
  // Converted before the lock, as in OnSetConformAudio, and the reply likewise repeats the stored
  // value.
  const UTF16String path = orvella::AnyToUTF16String(Argument(arguments, 0));
  std::lock_guard<std::mutex> lock(gMutex);
  gMediaAcceleratorPath = path;
  Answer(responder, orvella::UTF16StringToAny(gMediaAcceleratorPath));
}

// Accepts calls that have no effect here, such as progress registrations and cancellations; it
// sends no reply of its own.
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
      // A handler refuses before it answers, so this error is the only reply to the request.
      responder.SendError(refusal.code, refusal.message);
    } catch (const boost::bad_any_cast&) {
      responder.SendError(zelmarshal::kErrorBadArguments, u"Unreadable arguments");
    } catch (const boost::bad_rational&) {
      // Boost throws bad_rational for a zero denominator, which a time sent by a client can have.
      responder.SendError(zelmarshal::kErrorBadArguments, u"Unreadable time");
    }
  }

  void HandleNotification(const Value& arguments) override {
    // With a responder that goes nowhere, the handlers need no second form for notifications, and
    // errors are caught in the same way but reach nobody.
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

// Several names can share one function, for instance the calls with and without a version. A
// function listed here may be called as a request or as a notification.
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

void RegisterServerHandlers(const std::string& serverName, bool numberOnly) {
  // Both settings are written before the first handler is registered, because handlers read them
  // without a lock. Calling this again while requests are being served would break that rule.
  gServerName = serverName;
  gNumberOnly = numberOnly;
  for (const Entry& entry : kHandlers) {
    zelmarshal::MessageRegistrar::Instance()->Register(entry.method,
                                                       boost::make_shared<TableHandler>(entry.handler));
  }
}

}  // namespace standin
