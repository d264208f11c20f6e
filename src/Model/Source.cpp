/*
 * Represents one media source on a server and turns the host's questions about it into requests on
 * a shared ServerReconnect. A Source comes from CreateSource followed by Init, and status reports
 * are ignored until Init has run. Queries send the source's project file and id and give the host
 * either the reply or a failure with an empty value. After a reconnection the Source fetches its
 * description again and, if it changed, gives the host a new Source instead of altering itself.
 * The renderer methods create video and audio renderers on the same connection.
 */
#include "orvella/Source.h"

#include <utility>

#include "Model/HostCallback.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/OKHandler.h"
#include "orvella/AudioRenderOptions.h"
#include "orvella/AudioRenderer.h"
#include "orvella/ServerReconnect.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "zelmediatypes/AudioChannelDescription.h"
#include "zelmediatypes/FrameRate.h"

namespace orvella {

namespace {

/// What Init makes of a description: a source without audio reads as stereo at 48000 Hz where its
/// server named no layout or rate. Applied to every description before it is kept or compared.
SourceInfo Completed(SourceInfo info) {
  // For example, a silent source with an empty layout and a rate of 44100 becomes stereo but keeps
  // 44100: each field is filled only where the server left it out. A source with audio is returned
  // unchanged.
  if (!info.hasAudio) {
    if (info.audioChannelLayout.empty()) info.audioChannelLayout = zelmediatypes::CreateStereoChannelLayout();
    if (info.audioSampleRate == zelmediatypes::kFrameRate_Zero)
      info.audioSampleRate = zelmediatypes::kFrameRate_Audio48000;
  }
  return info;
}

/// The arguments of an audio session request: `head` (the source's identity), then the options,
/// the time and the value. The options are written where they stand, through their virtual getters,
/// so that a derived class decides what is sent; a copy into an argument list would lose that.
Value AudioSessionArguments(std::vector<Value> head, const AudioRenderOptions& options,
                            const Source::Time& time, std::uint32_t value) {
  // The result is one flat array: an asset gives request, options, time, value, and a project
  // source gives file, id, options, time, value. The server reads by position, so the order
  // matters.
  Value arguments = zelcore::serialization::MakeArray();
  for (const Value& part : head) zelcore::serialization::AppendToArray(arguments, part);
  zelcore::serialization::AppendToArray(arguments, AudioRenderOptionsToAny(options));
  zelcore::serialization::AppendToArray(arguments, RationalToAny(time));
  zelcore::serialization::AppendToArray(arguments, ULongToAny(value));
  return arguments;
}

// For example, "ab", a NUL and "cd" give "ab". Without a NUL, find returns npos and substr copies
// the whole text.
std::string UpToFirstZero(const std::string& text) { return text.substr(0, text.find('\0')); }

/// The reply's value as it came.
struct AsItIs {
  template <typename T>
  const T& operator()(const T& value) const {
    return value;
  }
};

/// Sends `call` on `link`, held back during a reconnection. The callback gets (0, the reply's
/// "value" read as `T` and passed through `shown`), or (1, `empty`) when the request fails or its
/// reply cannot be read; never both, whatever the callback throws.
template <typename T, typename Callback, typename Result, typename Shown>
void AskFor(ServerReconnect& link, Value call, const Callback& callback, const Result& empty, Shown shown) {
  // The callback and the empty value are captured by copy, because the answer comes after the
  // caller's arguments are gone.
  link.SendDirectRequest(
      std::move(call),
      ReplyStep(ValueOf<T>(),
                [callback, shown](const T& value) { callback(kConnectionStatusSuccess, shown(value)); }),
      [callback, empty](std::int32_t, const UTF16String&, std::int64_t) {
        HostCallback::Call(callback, kConnectionStatusFailure, empty);
      },
      false, 0);
}

}  // namespace

Source::Ptr Source::CreateSource(boost::shared_ptr<ServerReconnect> reconnect,
                                 const SourceCallback& callback) {
  Ptr made(new Source(std::move(reconnect), callback));
  // The handle must know its owner before Bind is used. The handler does not capture `made`: the
  // connection would then keep the Source alive, and the destructor that removes the handler would
  // never run.
  made->mSelf->Init(made);
  made->mStatusCallbackID = made->mServerReconnect->AddStatusCallback(made->mSelf->Bind(
      [](Source& self, ConnectionStatus status, const UTF16String&, const zelcore::filesupport::File& file) {
        self.OnReconnectStatus(status, file);
      }));
  return made;
}

Source::Source(boost::shared_ptr<ServerReconnect> reconnect, const SourceCallback& callback)
    : mSelf(std::make_unique<utils::WeakSelf<Source>>()),
      mServerReconnect(std::move(reconnect)),
      mSourceCallback(callback) {}

Source::Source(const Source& other)
    : mSelf(std::make_unique<utils::WeakSelf<Source>>()),
      mServerReconnect(other.mServerReconnect),
      mSourceCallback(other.mSourceCallback),
      mSourceInfo(other.mSourceInfo),
      mStatusCallbackID(other.mStatusCallbackID),
      mReleaseCallback(other.mReleaseCallback),
      mInitialised(other.mInitialised.load()) {}

// Handlers are shut off first, then the owner is told the id while mSourceInfo still exists, and
// last the connection forgets the status handler. A null id means that none was added.
Source::~Source() {
  mSelf->Close();
  HostCallback::Call(mReleaseCallback, mSourceInfo.id);  // a destructor must not pass on its throw
  if (!mStatusCallbackID.IsNull()) mServerReconnect->RemoveStatusCallback(mStatusCallbackID);
}

void Source::Init(const SourceInfo& info, ReleaseCallback releaseCallback) {
  mSourceInfo = Completed(info);
  mReleaseCallback = std::move(releaseCallback);
  // Stored last, with release order. A status handler on another thread that reads true with
  // acquire order is then sure to see the finished mSourceInfo and mReleaseCallback.
  mInitialised.store(true, std::memory_order_release);
}

void Source::OnReconnectStatus(ConnectionStatus status, const zelcore::filesupport::File& file) {
  // The handler is registered in CreateSource, so a report can come before Init. There is no id to
  // ask the server about yet, and it is dropped.
  if (!mInitialised.load(std::memory_order_acquire)) return;
  if (status == kConnectionStatusFailure) {
    mSourceCallback(kConnectionStatusFailure, Ptr());
  } else if (status == kConnectionStatusSuccess) {
    // Sent at once, ahead of the traffic that the reconnection is about to release.
    mServerReconnect->SendDirectRequest(
        BuildCallWithFileAndGuid(methods::kGetSource, file, mSourceInfo.id),
        ReplyStep(ValueOf<SourceInfo>(), mSelf->Bind([callback = mSourceCallback, old = mSourceInfo](
                                                         Source& self, const SourceInfo& fetched) {
          self.OnSourceReconnectOK(callback, old, fetched);
        })),
        mSelf->Bind([callback = mSourceCallback](Source&, std::int32_t, const UTF16String&, std::int64_t) {
          callback(kConnectionStatusFailure, Ptr());
        }),
        true, 0);
  }
}

void Source::OnSourceReconnectOK(const SourceCallback& callback, const SourceInfo& old,
                                 const SourceInfo& reported) {
  // The kept description was completed by Init, so the new one must be too. Otherwise a silent
  // source reported with no layout would differ from its own stored stereo form, and the host
  // would get a new Source after each reconnection.
  const SourceInfo fetched = Completed(reported);
  // Nothing changed, so the host is not called and goes on using the Source it has.
  if (fetched == old) return;
  Ptr renewed = CreateSource(mServerReconnect, callback);
  renewed->Init(fetched, ReleaseCallback());
  callback(kConnectionStatusSuccess, renewed);
}

// A failed request also yields false, so the callback must look at the status to tell "no link"
// from "no answer".
void Source::DoesSourceContainLink(const LinkCallback& callback) {
  AskFor<bool>(*mServerReconnect,
               BuildCallWithFileAndGuid(methods::kDoesSourceContainLink, mSourceInfo.parentProjectFile,
                                        mSourceInfo.id),
               callback, false, AsItIs{});
}

void Source::GetXMLDescription(XMLCallback callback) {
  AskFor<UTF16String>(
      *mServerReconnect,
      BuildCallWithFileAndGuid(methods::kGetXMLDescription, mSourceInfo.parentProjectFile, mSourceInfo.id),
      callback, UTF16String(), AsItIs{});
}

// Sends the same call as GetXMLDescription; only the type that the reply is read as differs.
void Source::GetUTF8XMLDescription(UTF8XMLCallback callback) {
  AskFor<UTF8String>(
      *mServerReconnect,
      BuildCallWithFileAndGuid(methods::kGetXMLDescription, mSourceInfo.parentProjectFile, mSourceInfo.id),
      callback, UTF8String(), AsItIs{});
}

// The reply is cut at its first NUL before the host gets it, the same rule that SetXMP applies to
// text going out.
void Source::RenderXMP(const Time& first, const Time& second, XMPCallback callback) {
  AskFor<UTF8String>(*mServerReconnect,
                     BuildCallWithFileGuidAndTwoRationals(methods::kRenderXMP, mSourceInfo.parentProjectFile,
                                                          mSourceInfo.id, first, second),
                     callback, std::string(), UpToFirstZero);
}

void Source::SetXMP(SetXMPCallback callback, const std::string& xmp) {
  // This callback takes a plain number, 0 for success and -1 for failure, so AskFor, which passes
  // a status and a value, does not fit.
  mServerReconnect->SendDirectRequest(
      BuildCallWithFileAndUTF8String(methods::kSetXMP, mSourceInfo.parentProjectFile, UpToFirstZero(xmp)),
      ReplyStep(IgnoreReply(), [callback] { callback(0); }),
      [callback](std::int32_t, const UTF16String&, std::int64_t) { callback(-1); }, false, 0);
}

void Source::GetVideoRenderer(VideoRendererCallback callback, const VideoRenderOptions& options) {
  const bool sessions = mSourceInfo.supportsVideoRenderingSessions;
  // An empty asset request means that the source belongs to a project and is named by file and id.
  // Otherwise the asset request alone identifies it.
  boost::shared_ptr<VideoRenderer> renderer(
      mSourceInfo.corvanaAssetRequestInfo.IsEmpty()
          ? new VideoRenderer(mServerReconnect, mSourceInfo.parentProjectFile, mSourceInfo.id, options,
                              sessions)
          : new VideoRenderer(mServerReconnect, mSourceInfo.corvanaAssetRequestInfo, options, sessions));
  // Start is given the renderer's own shared pointer: it needs an owner to bind to, and the local
  // pointer here ends with this method.
  renderer->Start(renderer, callback);
}

void Source::GetAudioRenderer(AudioRendererCallback callback, const AudioRenderOptions& options,
                              const Time& time, std::uint32_t value) {
  // Picks both the leading arguments and the method name below. The two choices must agree, or the
  // server would read the arguments in the wrong positions.
  const bool asset = !mSourceInfo.corvanaAssetRequestInfo.IsEmpty();
  const Value arguments =
      asset ? AudioSessionArguments({CorvanaAssetRequestInfoToAny(mSourceInfo.corvanaAssetRequestInfo)},
                                    options, time, value)
            : AudioSessionArguments({FileToAny(mSourceInfo.parentProjectFile), GuidToAny(mSourceInfo.id)},
                                    options, time, value);
  // The success step captures the connection and not the Source, so an AudioRenderer can still be
  // made if the Source is destroyed while the request is pending.
  mServerReconnect->SendDirectRequest(
      zelcore::serialization::BuildCall(
          asset ? methods::kCreateCorvanaAudioRenderingSession : methods::kCreateAudioRenderingSession,
          arguments),
      ReplyStep(ValueOf<zelcore::utility::Guid>(),
                [callback, link = mServerReconnect](const zelcore::utility::Guid& session) {
                  callback(kConnectionStatusSuccess,
                           boost::shared_ptr<AudioRenderer>(new AudioRenderer(link, session)));
                }),
      [callback](std::int32_t, const UTF16String&, std::int64_t) {
        callback(kConnectionStatusFailure, boost::shared_ptr<AudioRenderer>());
      },
      false, 0);
}

// Sends without the flag that OnReconnectStatus sets, so these requests get no precedence over a
// reconnection.
void Source::SendRequest(Value call, ReplyHandler ok, FailureHandler failure) {
  mServerReconnect->SendDirectRequest(std::move(call), std::move(ok), std::move(failure), false, 0);
}

void Source::SendNotification(Value call) { mServerReconnect->SendDirectNotification(std::move(call)); }

}  // namespace orvella
