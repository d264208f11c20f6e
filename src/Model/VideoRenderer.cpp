/*
 * Asks a server to render frames of one project item or asset, through a rendering session where
 * the renderer is set to use them. Start must be called once the renderer has a shared owner; it
 * listens for reconnections and requests the session. Each status report drops the session, and a
 * successful one requests a new one, with a counter that keeps late answers from bringing back an
 * old session. Frame requests pick their form from what is held at that moment: with a session
 * they name it, and without one they send the render options. Sessions that are no longer wanted
 * are disposed of on the server.
 */
#include "orvella/VideoRenderer.h"

#include <cstdint>
#include <mutex>
#include <sstream>

#include "BinaryReferenceAvailable.h"
#include "Model/BlockRequest.h"
#include "Model/HostCallback.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/OKHandler.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"

namespace orvella {

using orvellamanager::processcoordinationprotocol::BinaryReferenceDescription;
using processcoordination::BinaryAvailabilityCallback;
using zelcore::filesupport::File;
using zelcore::utility::Guid;

namespace {

constexpr char kTraceChannel[] = "Orvella";
constexpr int kTraceLevel = 10;

// The two argument lists differ in how the options travel. The sessionless call sends them with
// each frame; the session call leaves them out, since they were sent when the session was opened,
// and puts the session id last.
inline constexpr ArgumentsOf<File, Guid, Guid, VideoRenderer::Time, VideoRenderOptions,
                             BinaryReferenceDescription>
    MakeRenderVideoDirectArguments;
inline constexpr ArgumentsOf<File, Guid, Guid, VideoRenderer::Time, BinaryReferenceDescription, Guid>
    MakeRenderSessionVideoDirectArguments;
inline constexpr CallOf BuildCallWithRenderVideoDirect{MakeRenderVideoDirectArguments};
inline constexpr CallOf BuildCallWithRenderSessionVideoDirect{MakeRenderSessionVideoDirectArguments};

/// Which form of the renderer's identity a trace line shows; they differ only for an asset.
enum class Shown { kConstruction, kStep, kStatus, kDestruction };

/// Tells the server that `session` will not be named again; the all-zero Guid names none.
void Dispose(const boost::shared_ptr<ServerReconnect>& connection, const Guid& session) {
  if (!session.IsNull()) {
    // A notification, because nothing here would wait for or act on an answer. This also lets the
    // destructor use it without blocking.
    connection->SendDirectNotification(BuildCallWithGuid(methods::kDisposeVideoRenderingSession, session));
  }
}

}  // namespace

// Fields that are const after construction are read without a lock. The session and the requested
// identity change on reply and status threads and are reached through the locking accessors.
struct VideoRenderer::State {
  utils::WeakSelf<VideoRenderer> self;
  const boost::shared_ptr<ServerReconnect> connection;
  // Stays null until Start adds the handler, which tells the destructor whether there is one to
  // remove.
  Guid statusCallbackID;
  const VideoRenderOptions options;
  const bool useSessions;
  // Whether InitializeClient succeeded. It decides if the destructor makes the matching
  // UninitializeClient call, and is passed on with each RenderVideo request.
  const bool clientInitialized;

  mutable std::mutex mutex;  // guards session and requested; held only to copy them
  Guid session;
  GenericAssetRequestInfo requested;

  // Guards reports. Held while a status report drops the session and while a reconnection's session
  // answer is taken, so that an answer for an earlier report never restores a dropped session.
  // Taken before `mutex`, never after.
  std::mutex reportMutex;
  std::uint64_t reports = 0;  // the link's status reports so far

  State(boost::shared_ptr<ServerReconnect> link, VideoRenderOptions renderOptions, bool sessions,
        GenericAssetRequestInfo identity)
      : connection(std::move(link)),
        options(std::move(renderOptions)),
        useSessions(sessions),
        clientInitialized(processcoordination::InitializeClient()),
        requested(std::move(identity)) {}

  /// Takes `answered`, the session that the request made after `report` status reports opened,
  /// unless a later report came first: the server of that session may be going away. A session not
  /// taken is disposed of at once, since nothing else would ever name it again. Returns whether it
  /// was taken.
  bool TakeSession(const Guid& answered, std::uint64_t report) {
    {
      const std::lock_guard<std::mutex> reportGuard(reportMutex);
      // For example, Start asks at count 0 and a status report raises the count to 1 before the
      // answer comes. The answer carries 0, which is not 1, so its session is disposed of instead
      // of stored.
      if (reports == report) {
        const std::lock_guard<std::mutex> guard(mutex);
        session = answered;
        return true;
      }
    }
    // Reached only when the answer was too late. Both locks are released by now, so the
    // notification is not sent while another thread waits for them.
    Dispose(connection, answered);
    return false;
  }
};

namespace {

/// "this=A" and the renderer's identity, then its sessions flag.
std::string Describe(const void* renderer, const GenericAssetRequestInfo& identity, bool useSessions,
                     Shown shown) {
  std::ostringstream out;
  // The address is written as a decimal number, the same way as in the RenderVideo trace, so that
  // the lines of one renderer can be matched.
  out << "this=" << reinterpret_cast<std::uintptr_t>(renderer);
  const CorvanaAssetInfo& asset = identity.mAssetRequestInfo.mAssetInfo;
  if (identity.IsProjectFileBased()) {
    out << ", project=" << zelcore::utility::UTF16to8(identity.mFile.FullPath())
        << ", source=" << identity.mAssetGuid;
  } else if (shown == Shown::kConstruction) {
    out << ", corvana production=" << asset.mProductionIdentifier << ", asset=" << asset.mAssetIdentifier;
  } else if (shown == Shown::kStatus) {
    out << ", production=" << asset.mProductionIdentifier << ", source=" << identity.mAssetGuid;
  } else if (shown == Shown::kDestruction) {
    out << ", production=" << asset.mProductionIdentifier << ", source=" << asset.mAssetIdentifier;
  } else {
    out << ", production=" << asset.mProductionIdentifier << ", asset=" << asset.mAssetIdentifier;
  }
  out << ", sessions=" << (useSessions ? "1" : "0");
  return out.str();
}

// Fills only the project half of the identity, as Asset fills only the asset half.
// IsProjectFileBased tells the two apart later, so one identity must not have both filled.
GenericAssetRequestInfo ProjectItem(const File& project, const Guid& item) {
  GenericAssetRequestInfo identity;
  identity.mFile = project;
  identity.mAssetGuid = item;
  return identity;
}

GenericAssetRequestInfo Asset(const CorvanaAssetRequestInfo& asset) {
  GenericAssetRequestInfo identity;
  identity.mAssetRequestInfo = asset;
  return identity;
}

}  // namespace

VideoRenderer::VideoRenderer(boost::shared_ptr<ServerReconnect> connection, const File& project,
                             const Guid& item, const VideoRenderOptions& options, bool useSessions)
    : mState(
          std::make_unique<State>(std::move(connection), options, useSessions, ProjectItem(project, item))) {
  // Reads requested without the lock, which is fine in a constructor: no other thread can know of
  // the object yet.
  ZEL_TRACE(kTraceChannel, kTraceLevel,
            "VideoRenderer:ctor, " << Describe(this, mState->requested, useSessions, Shown::kConstruction));
}

VideoRenderer::VideoRenderer(boost::shared_ptr<ServerReconnect> connection,
                             const CorvanaAssetRequestInfo& asset, const VideoRenderOptions& options,
                             bool useSessions)
    : mState(std::make_unique<State>(std::move(connection), options, useSessions, Asset(asset))) {
  ZEL_TRACE(kTraceChannel, kTraceLevel,
            "VideoRenderer:ctor, " << Describe(this, mState->requested, useSessions, Shown::kConstruction));
}

// Shuts off the bound handlers first, so that they no longer reach a renderer that is being taken
// apart. Then the session is given up on the server, the status handler is removed, and the client
// is uninitialized last, only if its initialization succeeded.
VideoRenderer::~VideoRenderer() {
  mState->self.Close();
  const Guid session = GetSessionID();
  ZEL_TRACE(kTraceChannel, kTraceLevel,
            "VideoRenderer:dtor, " << Describe(this, GetRequestedAssetInfo(), mState->useSessions,
                                               Shown::kDestruction)
                                   << ", session=" << session);
  Dispose(mState->connection, session);
  if (!mState->statusCallbackID.IsNull()) mState->connection->RemoveStatusCallback(mState->statusCallbackID);
  if (mState->clientInitialized) processcoordination::UninitializeClient();
}

void VideoRenderer::Start(const Ptr& self, const StartCallback& callback) {
  ZEL_TRACE(
      kTraceChannel, kTraceLevel,
      "VideoRenderer:Start, " << Describe(this, GetRequestedAssetInfo(), mState->useSessions, Shown::kStep));
  mState->self.Init(self);
  // Added before the session is requested, so that a status report arriving during the request is
  // counted and the answer is recognized as outdated.
  mState->statusCallbackID = mState->connection->AddGenericStatusCallback(mState->self.Bind(
      [](VideoRenderer& renderer, ConnectionStatus status, const UTF16String& text,
         const GenericAssetInfo& reopened) { renderer.ReconnectStatus(status, text, reopened); }));
  // With no session to wait for, success is posted to the executor, so the host's callback does
  // not run inside Start. The session id stays null and frame requests carry the options.
  if (!mState->useSessions) {
    GetSharedExecutor()->Post(
        [self, callback] { HostCallback::Call(callback, kConnectionStatusSuccess, self); });
    return;
  }
  // The steps hold the renderer until the server answers: the host does not hold it yet.
  RequestSession(
      ReplyStep(ValueOf<Guid>(),
                [self, callback](const Guid& session) { StaticOnVideoSessionOK(self, callback, session); }),
      [self, callback](std::int32_t code, const UTF16String& text, std::int64_t) {
        StaticOnVideoSessionFailed(self, callback, code, text);
      });
}

// Used by both Start and ReconnectStatus, which differ only in what they do with the answer. The
// identity is copied once, so the choice of call and its arguments come from the same state.
void VideoRenderer::RequestSession(
    const ReplyStep& ok, boost::function<void(std::int32_t, const UTF16String&, std::int64_t)> failure) {
  const GenericAssetRequestInfo identity = GetRequestedAssetInfo();
  Value call =
      identity.IsProjectFileBased()
          ? BuildCallWithFileGuidAndVideoRenderOptions(methods::kCreateVideoRenderingSession, identity.mFile,
                                                       identity.mAssetGuid, mState->options)
          : BuildCallWithCorvanaAssetRequestInfoAndVideoRenderOptions(
                methods::kCreateCorvanaVideoRenderingSession, identity.mAssetRequestInfo, mState->options);
  mState->connection->SendDirectRequest(std::move(call), ok, std::move(failure), false, 0);
}

void VideoRenderer::StaticOnVideoSessionOK(const Ptr& self, const StartCallback& callback,
                                           const Guid& session) {
  // When a status report came first, the renderer works without a session until a reconnection
  // opens one.
  self->mState->TakeSession(session, 0);
  ZEL_TRACE(kTraceChannel, kTraceLevel,
            "VideoRenderer:StaticOnVideoSessionOK, " << Describe(self.get(), self->GetRequestedAssetInfo(),
                                                                 self->mState->useSessions, Shown::kStep)
                                                     << ", session=" << session);
  callback(kConnectionStatusSuccess, self);
}

void VideoRenderer::StaticOnVideoSessionFailed(const Ptr& self, const StartCallback& callback,
                                               std::int32_t code, const UTF16String& text) {
  // Leaves no session behind, then gives the host a null pointer. The captured self may be the
  // last reference, in which case the renderer ends with these steps.
  self->SetSessionID(Guid());
  ZEL_TRACE(
      kTraceChannel, kTraceLevel,
      "VideoRenderer:StaticOnVideoSessionFailed, "
          << Describe(self.get(), self->GetRequestedAssetInfo(), self->mState->useSessions, Shown::kStep)
          << ", err=" << code << ", errtxt=" << zelcore::utility::UTF16to8(text));
  HostCallback::Call(callback, kConnectionStatusFailure, Ptr());
}

// Runs for each status of the link, not only for success. On a failure the renderer just loses its
// session and goes on without one until a later success.
void VideoRenderer::ReconnectStatus(ConnectionStatus status, const UTF16String& text,
                                    const GenericAssetInfo& reopened) {
  ZEL_TRACE(kTraceChannel, kTraceLevel,
            "VideoRenderer:ReconnectStatus, "
                << Describe(this, GetRequestedAssetInfo(), mState->useSessions, Shown::kStatus)
                << ", session=" << GetSessionID() << ", status=" << static_cast<std::int32_t>(status)
                << ", newName=" << zelcore::utility::UTF16to8(text));
  std::uint64_t report = 0;
  {
    const std::lock_guard<std::mutex> guard(mState->reportMutex);
    // Counting and dropping happen under one lock. If the session were dropped first and counted
    // later, an old answer arriving in between would still match the count and put its session
    // back.
    report = ++mState->reports;
    SetSessionID(Guid());
  }
  if (status != kConnectionStatusSuccess) return;
  // A project renderer follows its project to where the link reopened it. An asset renderer keeps
  // its empty project whatever its link reopened, so that no request of its names a project.
  GenericAssetRequestInfo identity = GetRequestedAssetInfo();
  // For example, a project moved from /a/p to /b/p gets /b/p here and keeps its item id. This
  // comes before RequestSession, which reads the identity again to build its call.
  if (identity.IsProjectFileBased() && reopened.IsProjectFileBased()) {
    identity.mFile = reopened.mFile;
    SetRequestedAssetInfo(identity);
  }
  if (!mState->useSessions) return;
  // Weak, unlike in Start: the host owns the renderer by now, and a pending request must not keep
  // it alive after the host lets go.
  const boost::weak_ptr<VideoRenderer> weak = mState->self.Weak();
  RequestSession(ReplyStep(ValueOf<Guid>(),
                           [connection = mState->connection, weak, report](const Guid& session) {
                             StaticOnVideoSessionReconnectOK(connection, weak, session, report);
                           }),
                 [weak, report](std::int32_t code, const UTF16String& message, std::int64_t) {
                   StaticOnVideoSessionReconnectFailed(weak, code, message, report);
                 });
}

void VideoRenderer::StaticOnVideoSessionReconnectOK(const boost::shared_ptr<ServerReconnect>& connection,
                                                    const boost::weak_ptr<VideoRenderer>& weak,
                                                    const Guid& session, std::uint64_t report) {
  const Ptr self = weak.lock();
  if (!self) {
    ZEL_TRACE(kTraceChannel, kTraceLevel,
              "VideoRenderer:StaticOnVideoSessionReconnectOK: called after renderer destroyed");
    // The server opened this session, but its renderer no longer exists. This is the last place
    // that knows the id, so it is given back here.
    Dispose(connection, session);
    return;
  }
  // A false result needs no more work: TakeSession has already disposed of the late session.
  if (!self->mState->TakeSession(session, report)) return;
  ZEL_TRACE(
      kTraceChannel, kTraceLevel,
      "VideoRenderer:StaticOnVideoSessionReconnectOK, "
          << Describe(self.get(), self->GetRequestedAssetInfo(), self->mState->useSessions, Shown::kStep)
          << ", session=" << session);
}

void VideoRenderer::StaticOnVideoSessionReconnectFailed(const boost::weak_ptr<VideoRenderer>& weak,
                                                        std::int32_t code, const UTF16String& text,
                                                        std::uint64_t report) {
  // Nothing to dispose of if the renderer is gone, since a failed request opened no session.
  const Ptr self = weak.lock();
  if (!self) {
    ZEL_TRACE(kTraceChannel, kTraceLevel,
              "VideoRenderer:StaticOnVideoSessionReconnectFailed: called after renderer destroyed");
    return;
  }
  bool current = false;
  {
    // A later report dropped the session already, and the session it led to may be held by now.
    const std::lock_guard<std::mutex> guard(self->mState->reportMutex);
    // For example, the request of report 1 fails after report 2 has come and its session is
    // already stored. The counts 2 and 1 differ, so the newer session is left alone.
    current = self->mState->reports == report;
    // Takes the state mutex while reportMutex is held, which is the allowed order.
    if (current) self->SetSessionID(Guid());
  }
  if (!current) {
    ZEL_TRACE(kTraceChannel, kTraceLevel,
              "VideoRenderer:StaticOnVideoSessionReconnectFailed: a later status report came first");
    return;
  }
  // The renderer stays usable: with a null session, RenderVideo falls back to sending identity and
  // options with each frame.
  ZEL_TRACE(
      kTraceChannel, kTraceLevel,
      "VideoRenderer:StaticOnVideoSessionReconnectFailed, now going without sessions, "
          << Describe(self.get(), self->GetRequestedAssetInfo(), self->mState->useSessions, Shown::kStep)
          << ", err=" << code << ", errtxt=" << zelcore::utility::UTF16to8(text));
}

// The server's rendered frame reaches the callback through BlockRequest under frameId, not as the
// reply to a request made here. The builder captures by reference, so it may be used only while
// this method is running.
void VideoRenderer::RenderVideo(const BinaryAvailabilityCallback& callback, const Guid& frameId,
                                const Time& time) {
  // Built while the broker answers the wait.
  BlockRequest::SendWhenWaiting(
      mState->clientInitialized, mState->connection,
      [&]() -> Value {
        // Read when the call is built and not on entry, so a session dropped in between is not
        // named. Session and identity are two separate copies, each consistent in itself.
        const Guid session = GetSessionID();
        const GenericAssetRequestInfo identity = GetRequestedAssetInfo();
        // Three forms in order of preference: a held session, then project file and item with
        // options, then the asset request with options.
        if (!session.IsNull()) {
          ZEL_TRACE(kTraceChannel, kTraceLevel,
                    "VideoRenderer:RenderVideo, this=" << reinterpret_cast<std::uintptr_t>(this)
                                                       << ", session=" << session << ", frameid=" << frameId
                                                       << ", frame=" << time.numerator() << "/"
                                                       << time.denominator());
          // An asset renderer sends its empty project and the all-zero item: the session says what is
          // rendered.
          return BuildCallWithFileTwoGuidsTimeAndGuid(methods::kRenderSessionVideo, identity.mFile,
                                                      identity.mAssetGuid, frameId, time, session);
        }
        if (identity.IsProjectFileBased()) {
          return BuildCallWithFileTwoGuidsTimeAndVideoRenderOptions(
              methods::kRenderVideo, identity.mFile, identity.mAssetGuid, frameId, time, mState->options);
        }
        return BuildCallWithCorvanaAssetRequestInfoGuidTimeAndVideoRenderOptions(
            methods::kRenderVideoForCorvana, identity.mAssetRequestInfo, frameId, time, mState->options);
      },
      callback, frameId);
}

void VideoRenderer::RenderVideoDirect(const DirectCallback& callback, const Guid& frameId, const Time& time,
                                      const BinaryReferenceDescription& target) {
  const Guid session = GetSessionID();
  const GenericAssetRequestInfo identity = GetRequestedAssetInfo();
  // The call carries the target description, and the outcome is told by the answer to this
  // request, without the wait that RenderVideo sets up through BlockRequest.
  Value call =
      session.IsNull()
          ? BuildCallWithRenderVideoDirect(methods::kRenderVideoDirect, identity.mFile, identity.mAssetGuid,
                                           frameId, time, mState->options, target)
          : BuildCallWithRenderSessionVideoDirect(methods::kRenderSessionVideoDirect, identity.mFile,
                                                  identity.mAssetGuid, frameId, time, target, session);
  mState->connection->SendDirectRequest(
      std::move(call),
      ReplyStep(IgnoreReply(),
                [callback, frameId] { callback(frameId, processcoordination::kCoordinationSuccess); }),
      [callback, frameId](std::int32_t, const UTF16String&, std::int64_t) {
        HostCallback::Call(callback, frameId, processcoordination::kCoordinationFailed);
      },
      false, 0);
}

// Ends the local waits for this frame first, with the cancelled result, and then tells the server.
// The host's wait therefore does not depend on the server acting on the notification.
void VideoRenderer::CancelVideoRender(const Guid& frameId) {
  processcoordination::CancelAllOutstandingNotifications(frameId,
                                                         processcoordination::kCoordinationCancelled);
  mState->connection->SendDirectNotification(BuildCallWithGuid(methods::kCancelVideoRender, frameId));
}

// Returns a copy, so the id may be outdated as soon as the lock is released. Code that must decide
// and store in one step, such as TakeSession, holds reportMutex around it.
Guid VideoRenderer::GetSessionID() const {
  std::lock_guard<std::mutex> guard(mState->mutex);
  return mState->session;
}

// Does not dispose of the id it replaces; a caller that drops a session the server still holds
// must see to that itself.
void VideoRenderer::SetSessionID(const Guid& session) {
  std::lock_guard<std::mutex> guard(mState->mutex);
  mState->session = session;
}

// Copies the whole identity under the lock, so file and item id come from the same moment, and
// calls are built and sent with the lock released.
GenericAssetRequestInfo VideoRenderer::GetRequestedAssetInfo() const {
  std::lock_guard<std::mutex> guard(mState->mutex);
  return mState->requested;
}

// Replaces the identity as a whole. ReconnectStatus copies it, changes the file and puts it back,
// and the lock is not held between those steps.
void VideoRenderer::SetRequestedAssetInfo(const GenericAssetRequestInfo& info) {
  std::lock_guard<std::mutex> guard(mState->mutex);
  mState->requested = info;
}

}  // namespace orvella
