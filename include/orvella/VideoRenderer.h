#pragma once

#include <boost/function.hpp>
#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <memory>

#include "orvella/AssetInfo.h"
#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/VideoRenderOptions.h"
#include "processcoordination/BinaryReferenceDescription.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace orvella {

class ReplyStep;
class ServerReconnect;
class Source;

/// Renders the frames of one source of a server application on demand, into shared memory.
///
/// Obtained from Source::GetVideoRenderer and always held by a boost::shared_ptr. Each frame is
/// asked for by its time under a Guid that the host chooses; the server application renders it
/// into a shared-memory block published under that Guid, and the host's callback receives a
/// reference to the block. No pixels travel in messages.
///
/// When the source supports it the renderer opens a rendering session on the server, which keeps
/// the options, so that a frame request names only the session. Every status report of the link
/// (reconnecting, reconnected or failed) drops the session; a reconnection opens a new one, and in
/// between, or for good when that is refused, frames are asked for with the options. A session
/// answered after a later status report, or after the renderer went, is disposed of on the server
/// at once. A reopened project that moved is followed: later requests name its new path.
///
/// Every member may be called from any thread and returns at once; nothing here throws. The
/// renderer may be released from inside any of its callbacks. Releasing it neither cancels nor
/// withdraws frames already asked for; their callbacks still run while another user of the
/// shared-memory client remains. The renderer counts as one user of that client
/// (processcoordination::InitializeClient) for its whole life: the first one may block while the
/// broker is found or launched, and the last one's release waits for the client's deliveries still
/// running on other threads (not for the calling one, nor for any other task) and drops the
/// callbacks still waiting or queued, uncalled: none of them runs after that release.
///
/// When the broker dies, the shared-memory client answers every frame -4 at once until a user
/// counts in again: making any renderer does, and it finds or launches a broker. From then on the
/// client serves every renderer that counted in, those made before the loss too (one made while no
/// broker could be found answers -5 for good). Such an old renderer still depends on its link,
/// which keeps the broker it was made with and cannot reconnect through it: once its server
/// application has gone as well, its frames fail with the link's failure. A host links again and
/// makes new renderers, which render at once; it need not drop the old ones first.
class ORVELLA_API VideoRenderer {
 public:
  using Ptr = boost::shared_ptr<VideoRenderer>;
  using Time = boost::rational<std::int64_t>;
  /// (kConnectionStatusSuccess, renderer) or (kConnectionStatusFailure, empty).
  using StartCallback = boost::function<void(ConnectionStatus status, const Ptr& renderer)>;
  /// (frame Guid, 0) when the server answered, (frame Guid, -1) when the request failed.
  using DirectCallback = boost::function<void(const zelcore::utility::Guid& frameId, std::int32_t result)>;

  /// Asks for the frame at `time` under `frameId` and returns at once.
  ///
  /// `callback` (not empty) runs once on the delivery executor, never inside this call: with the
  /// block and 0, or with no block and the reason: the server's own error; -3, -1, -2 or -5 when
  /// the connection failed the request with -10004, -10003 (or any unlisted code), -10002 or
  /// -10001; -6 when the frame is cancelled; -4 when the broker connection is lost; -5, through the
  /// shared executor and without asking anybody, for every frame of a renderer that found no
  /// shared-memory client when it was made, even once another renderer has made one (the release
  /// of that one would drop this renderer's frames uncalled). Kept as it was built: when the
  /// server answers -10005 (it cancelled the work) the callback does not run until the block
  /// arrives, the frame is cancelled or the broker connection is lost.
  ///
  /// A frame that this process already holds is delivered without asking the server. The callback
  /// may ask for further frames, render audio, or drop the renderer and everything else.
  void RenderVideo(const processcoordination::BinaryAvailabilityCallback& callback,
                   const zelcore::utility::Guid& frameId, const Time& time);

  /// Asks the server to render the frame at `time` into the block the host supplies (`target`)
  /// and returns at once. `callback` runs once on the thread that delivers the server's answer.
  /// The shared-memory client is not involved; a collaboration-asset renderer names no asset.
  void RenderVideoDirect(
      const DirectCallback& callback, const zelcore::utility::Guid& frameId, const Time& time,
      const orvellamanager::processcoordinationprotocol::BinaryReferenceDescription& target);

  /// Every callback still waiting for `frameId` receives (frameId, empty, -6) on the delivery
  /// executor; then the server is told. A request not yet sent is still sent, and its block finds
  /// no waiter.
  void CancelVideoRender(const zelcore::utility::Guid& frameId);

  /// Disposes of the current session on the server, stops following the link's status and counts
  /// out of the shared-memory client.
  virtual ~VideoRenderer();

  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

 protected:
  friend class Source;

  /// A renderer of item `item` of the project `project`. `useSessions`: whether the server opens
  /// rendering sessions for it.
  VideoRenderer(boost::shared_ptr<ServerReconnect> connection, const zelcore::filesupport::File& project,
                const zelcore::utility::Guid& item, const VideoRenderOptions& options, bool useSessions);
  /// A renderer of the collaboration asset `asset`.
  VideoRenderer(boost::shared_ptr<ServerReconnect> connection, const CorvanaAssetRequestInfo& asset,
                const VideoRenderOptions& options, bool useSessions);

  /// Called once, right after construction, with the pointer that owns the renderer. Follows the
  /// link's status from now on and opens the session when sessions are used. `callback` runs once:
  /// without sessions on the shared executor, otherwise on the thread of the server's answer; a
  /// refused session gives (kConnectionStatusFailure, empty) and the renderer goes. A session answer
  /// without a session Guid gives a renderer that works without one.
  void Start(const Ptr& self, const StartCallback& callback);

  zelcore::utility::Guid GetSessionID() const;
  void SetSessionID(const zelcore::utility::Guid& session);
  GenericAssetRequestInfo GetRequestedAssetInfo() const;
  void SetRequestedAssetInfo(const GenericAssetRequestInfo& info);

  /// The link's status report: drops the session; after a reconnection follows the reopened
  /// project and opens a new session.
  void ReconnectStatus(ConnectionStatus status, const UTF16String& text, const GenericAssetInfo& reopened);

  // The steps of the session requests. Those of Start hold the renderer until the answer; those of
  // a reconnection hold it weakly, and its `connection` strongly. A reconnection's answer names the
  // status report it followed (`report`), Start's follows none. An answer that is not taken, since
  // a later report came or the renderer is gone, has its session disposed of on the server at once,
  // with the message that the renderer's destruction sends. A failure that comes after a later
  // report changes nothing: the session that report led to may be held by then.
  static void StaticOnVideoSessionOK(const Ptr& self, const StartCallback& callback,
                                     const zelcore::utility::Guid& session);
  static void StaticOnVideoSessionFailed(const Ptr& self, const StartCallback& callback, std::int32_t code,
                                         const UTF16String& text);
  static void StaticOnVideoSessionReconnectOK(const boost::shared_ptr<ServerReconnect>& connection,
                                              const boost::weak_ptr<VideoRenderer>& self,
                                              const zelcore::utility::Guid& session, std::uint64_t report);
  static void StaticOnVideoSessionReconnectFailed(const boost::weak_ptr<VideoRenderer>& self,
                                                  std::int32_t code, const UTF16String& text,
                                                  std::uint64_t report);

 private:
  struct ORVELLA_HIDDEN State;

  /// Sends the session request for the renderer's own identity.
  void RequestSession(const ReplyStep& ok,
                      boost::function<void(std::int32_t, const UTF16String&, std::int64_t)> failure);

  std::unique_ptr<State> mState;
};

}  // namespace orvella
