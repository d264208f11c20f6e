/*
 * Turns a host's calls on one open project into requests and notifications on the connection it
 * was given. Methods that return something through a callback send a request: the reply handler
 * reports kConnectionStatusSuccess with the result, the failure handler kConnectionStatusFailure
 * with an empty one. The one-way methods send a notification and report nothing. The project's
 * name and file live in State, where status reports from the connection replace them, so a later
 * call uses the file reported last. Init must come before such reports can count.
 */
#include "orvella/Project.h"

#include <boost/make_shared.hpp>
#include <mutex>
#include <utility>

#include "HostCallback.h"
#include "Records/RecordConverters.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/OKHandler.h"
#include "orvella/Container.h"
#include "orvella/ServerReconnect.h"
#include "orvella/Source.h"
#include "windows/Windows.h"
#include "zelcore/StringConversions.h"

namespace orvella {

/// What the status handler reaches: it holds it weakly, so a report for a Project that is being or
/// has been destroyed is dropped.
struct Project::State {
  State(boost::shared_ptr<ServerReconnect> link, const ProjectCallback& hostCallback)
      : reconnect(std::move(link)), callback(hostCallback) {}

  // A success report brings the project's current name and file. After one with the text "B",
  // GetName returns "B" and later requests carry the new file, with no callback to the host. A
  // failure leaves both values as they were and tells the host; any other status changes nothing.
  void OnStatus(ConnectionStatus status, const UTF16String& text, const zelcore::filesupport::File& file) {
    std::unique_lock lock(mutex);
    if (!initialised) return;
    if (status == kConnectionStatusSuccess) {
      name = text;
      projectFile = file;
    } else if (status == kConnectionStatusFailure) {
      // Released first, because the host may call GetName or GetFile from its callback and the
      // mutex is not recursive.
      lock.unlock();
      HostCallback::Call(callback, kConnectionStatusFailure, Ptr());
    }
  }

  // Returns a copy, so that callers can build and send a call without holding the lock.
  zelcore::filesupport::File File() const {
    std::lock_guard lock(mutex);
    return projectFile;
  }

  const boost::shared_ptr<ServerReconnect> reconnect;
  const ProjectCallback callback;
  utils::WeakSelf<State> self;

  mutable std::mutex mutex;  // guards the three values below
  bool initialised = false;
  UTF16String name;
  zelcore::filesupport::File projectFile;
};

namespace {

using Failure = ServerReconnect::FailureHandler;

// Gathers the loose arguments into the one record that the create calls send. Any field not
// assigned here keeps its SourceInfo default.
SourceInfo Described(const UTF16String& name, const Project::Time& duration,
                     const zelmediatypes::PixelAspectRatio& pixelAspectRatio,
                     const zelcore::geom::RectT<std::int32_t>& frameSize,
                     const zelmediatypes::FrameRate& frameRate,
                     const zelmediatypes::AudioChannelLayout& channelLayout,
                     const zelmediatypes::FrameRate& sampleRate, bool isDropFrame) {
  SourceInfo info;
  info.name = name;
  info.duration = duration;
  info.pixelAspectRatio = pixelAspectRatio;
  info.frameSize = frameSize;
  info.frameRate = frameRate;
  info.audioChannelLayout = channelLayout;
  info.audioSampleRate = sampleRate;
  info.isDropFrame = isDropFrame;
  return info;
}

}  // namespace

Project::Project(boost::shared_ptr<ServerReconnect> reconnect, const ProjectCallback& callback)
    : mState(boost::make_shared<State>(std::move(reconnect), callback)) {
  // The order matters: Bind needs the weak self, and the weak self needs mState to own the State
  // already. The handler is registered last, when the State is ready to receive a report, though
  // it ignores reports until Init has run.
  mState->self.Init(mState);
  mStatusCallbackID = mState->reconnect->AddStatusCallback(
      mState->self.Bind([](State& state, ConnectionStatus status, const UTF16String& text,
                           const zelcore::filesupport::File& file) { state.OnStatus(status, text, file); }));
}

Project::~Project() {
  // Closing first means that a report arriving before the handler is removed finds no State to act
  // on.
  mState->self.Close();
  mState->reconnect->RemoveStatusCallback(mStatusCallbackID);
}

void Project::Init(const UTF16String& name, const zelcore::filesupport::File& file) {
  std::lock_guard lock(mState->mutex);
  mState->name = name;
  mState->projectFile = file;
  // Set in the same locked step as the name and file, so a status report sees either none of them
  // or all three.
  mState->initialised = true;
}

UTF16String Project::GetName() const {
  std::lock_guard lock(mState->mutex);
  return mState->name;
}

zelcore::filesupport::File Project::GetFile() const { return mState->File(); }

void Project::GetContainer(ContainerCallback callback, const zelcore::utility::Guid& id) {
  // Read once and captured for the reply, so the container is tied to the file it was fetched
  // from, even if a status report changes the project's file in the meantime.
  const zelcore::filesupport::File file = mState->File();
  mState->reconnect->SendDirectRequest(
      BuildCallWithFileAndGuid(methods::kGetContainer, file, id),
      ReplyStep(ValueOf<projectprotocol::ContainerInfo>(),
                [callback, link = mState->reconnect, file](const projectprotocol::ContainerInfo& record) {
                  // The handler holds the connection and not the Project, so the reply can be
                  // handled after the Project is gone. The container also keeps the callback,
                  // which means the host may hear through it again later, when the container
                  // reports a change or a failure.
                  auto container = boost::make_shared<Container>(link, callback);
                  container->Init(file, record.item, record.containedItems);
                  callback(kConnectionStatusSuccess, container);
                }),
      Failure([callback](std::int32_t, const UTF16String&, std::int64_t) {
        // The code and message are dropped, so the host can tell that the request failed but not
        // why.
        callback(kConnectionStatusFailure, boost::shared_ptr<Container>());
      }),
      false, 0);
}

// Shared by GetSource and the create methods, since the reply to each of them is read as a
// SourceInfo. The callback is used for this answer and is also handed to the new Source. As in
// GetContainer, nothing here captures the Project itself.
void Project::SendSourceRequest(const Value& call, const SourceCallback& callback) {
  mState->reconnect->SendDirectRequest(
      call,
      ReplyStep(ValueOf<SourceInfo>(),
                [callback, link = mState->reconnect](const SourceInfo& info) {
                  auto source = Source::CreateSource(link, callback);
                  // The source is filled in before the host receives it. The release callback
                  // passed along is an empty one.
                  source->Init(info, Source::ReleaseCallback());
                  callback(kConnectionStatusSuccess, source);
                }),
      Failure([callback](std::int32_t, const UTF16String&, std::int64_t) {
        callback(kConnectionStatusFailure, boost::shared_ptr<Source>());
      }),
      false, 0);
}

void Project::GetSource(SourceCallback callback, const zelcore::utility::Guid& id) {
  SendSourceRequest(BuildCallWithFileAndGuid(methods::kGetSource, mState->File(), id), callback);
}

void Project::CreateSource(SourceCallback callback, const UTF16String& name, const Time& duration,
                           const zelmediatypes::PixelAspectRatio& pixelAspectRatio,
                           const zelcore::geom::RectT<std::int32_t>& frameSize,
                           const zelmediatypes::FrameRate& frameRate,
                           const zelmediatypes::AudioChannelLayout& channelLayout,
                           const zelmediatypes::FrameRate& sampleRate, bool isDropFrame) {
  SendSourceRequest(
      BuildCallWithFileAndSourceInfo(methods::kCreateSource, mState->File(),
                                     Described(name, duration, pixelAspectRatio, frameSize, frameRate,
                                               channelLayout, sampleRate, isDropFrame)),
      callback);
}

void Project::CreateSourceFromXML(SourceCallback callback, const UTF8String& xml, const UTF16String& name,
                                  const Time& duration,
                                  const zelmediatypes::PixelAspectRatio& pixelAspectRatio,
                                  const zelcore::geom::RectT<std::int32_t>& frameSize,
                                  const zelmediatypes::FrameRate& frameRate,
                                  const zelmediatypes::AudioChannelLayout& channelLayout,
                                  const zelmediatypes::FrameRate& sampleRate, bool isDropFrame) {
  SendSourceRequest(
      BuildCallWithFileUTF8StringAndSourceInfo(methods::kCreateSourceFromXML, mState->File(), xml,
                                               Described(name, duration, pixelAspectRatio, frameSize,
                                                         frameRate, channelLayout, sampleRate, isDropFrame)),
      callback);
}

void Project::CreateSourceFromXML(SourceCallback callback, const UTF16String& xml, const UTF16String& name,
                                  const Time& duration,
                                  const zelmediatypes::PixelAspectRatio& pixelAspectRatio,
                                  const zelcore::geom::RectT<std::int32_t>& frameSize,
                                  const zelmediatypes::FrameRate& frameRate,
                                  const zelmediatypes::AudioChannelLayout& channelLayout,
                                  const zelmediatypes::FrameRate& sampleRate, bool isDropFrame) {
  // The converted text is UTF-8 and so selects the other overload, which leaves a single place
  // where this call is built. The same holds for the two CreateItemsFromXML overloads.
  CreateSourceFromXML(std::move(callback), zelcore::utility::UTF16to8(xml), name, duration, pixelAspectRatio,
                      frameSize, frameRate, channelLayout, sampleRate, isDropFrame);
}

void Project::GetItemsAsXML(XMLCallback callback, const std::vector<zelcore::utility::Guid>& ids) {
  // The list goes out as it was given: an empty one is still sent, and the server's reply decides
  // what the host receives.
  mState->reconnect->SendDirectRequest(
      BuildCallWithFileAndGuidVector(methods::kGetItemsAsXML, mState->File(), ids),
      OKHandler<UTF8String>([callback](const UTF8String& text) { callback(kConnectionStatusSuccess, text); }),
      Failure([callback](std::int32_t, const UTF16String&, std::int64_t) {
        callback(kConnectionStatusFailure, UTF8String());
      }),
      false, 0);
}

void Project::GetProjectSnapshot(SnapshotCallback callback, const zelcore::utility::Guid& id) {
  mState->reconnect->SendDirectRequest(
      BuildCallWithFileAndGuid(methods::kGetProjectSnapshot, mState->File(), id),
      ReplyStep(ValueOf<projectprotocol::ProjectSnapshot>(),
                [callback](const projectprotocol::ProjectSnapshot& snapshot) {
                  callback(kConnectionStatusSuccess, snapshot.project, snapshot.source);
                }),
      Failure([callback](std::int32_t, const UTF16String&, std::int64_t) {
        // Both records are default-made here, so the host has to look at the status before it
        // reads them.
        callback(kConnectionStatusFailure, projectprotocol::ProjectInfo(), SourceInfo());
      }),
      false, 0);
}

void Project::IsSourceLinked(const LinkedCallback& callback, const zelcore::utility::Guid& id) {
  mState->reconnect->SendDirectRequest(
      BuildCallWithFileAndGuid(methods::kIsSourceLinked, mState->File(), id),
      OKHandler<bool>([callback](const bool& flag) { callback(kConnectionStatusSuccess, flag); }),
      Failure([callback](std::int32_t, const UTF16String&, std::int64_t) {
        // The false only fills the argument. It means "not linked" when it comes with
        // kConnectionStatusSuccess; with this status the answer is unknown.
        callback(kConnectionStatusFailure, false);
      }),
      false, 0);
}

void Project::CreateItemsFromXML(const UTF8String& xml) {
  // A notification has no reply handler, so the host gets no word of the outcome. The call carries
  // the XML alone, without the project's file.
  mState->reconnect->SendDirectNotification(BuildCallWithUTF8String(methods::kCreateItemsFromXML, xml));
}

void Project::CreateItemsFromXML(const UTF16String& xml) {
  CreateItemsFromXML(zelcore::utility::UTF16to8(xml));
}

void Project::SendFile(const zelcore::filesupport::File& file) {
  // The project's own file goes first and the file to send second. Both have the same type, so the
  // compiler would not notice if they were swapped.
  mState->reconnect->SendDirectNotification(BuildCallWithTwoFiles(methods::kSendFile, mState->File(), file));
}

void Project::ShowSource(SourceCallback /*callback*/, const zelcore::utility::Guid& id) {
  ::AllowSetForegroundWindow(ASFW_ANY);
  mState->reconnect->SendDirectNotification(
      BuildCallWithFileAndGuid(methods::kShowSource, mState->File(), id));
}

}  // namespace orvella
