#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include "orvella/ConnectionStatus.h"
#include "orvella/EncoderServer.h"
#include "orvella/Export.h"
#include "orvella/ServerConnection.h"
#include "orvella/ServerConnectionType.h"
#include "orvella/ServerNames.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"
#include "zeltransport/Session.h"
#include "zeltransport/TransportError.h"

namespace orvella {

struct EncoderServerDescription;
class TSLServer_LinkList;
class TSLServer_LinkState;

/// The host's entry point to encoding: links it to the encoding application or to the media
/// server's encoder and hands it a connected, initialised EncoderServer.
///
/// A link asks the broker for the server, opens a session to it and performs the encoder
/// handshake. Its callback runs at most twice, never inside CreateLink: once with the outcome
/// (success and the server, or failure and no server), and, only after a success, once more with
/// failure when the link's session closes. The failure's reason is not passed on. There is no
/// reconnection. A host that lets go of a connected EncoderServer together with its session ends
/// the link without a callback.
///
/// Links are cancelled all at once, per list of links: copies of a TSLServer share theirs. After
/// CancelAllLinks returns, a cancelled link calls back no more, except for a callback that another
/// thread was already delivering. Callbacks run on the threads that deliver the broker's and the
/// server's answers, or on the shared executor, with no lock of the library held; a callback may
/// cancel links or release this object. Every member may be called from any thread.
class ORVELLA_API TSLServer {
 public:
  using LinkCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<EncoderServer> server)>;

  /// A new, empty list of links; links are not cancelled on destruction.
  TSLServer();
  /// The copy shares the list, and so every link, of its source.
  TSLServer(const TSLServer& other);
  TSLServer& operator=(const TSLServer& other);
  /// With auto-cancel, cancels every link of the list; otherwise the links go on and still report.
  virtual ~TSLServer();

  void SetAutoCancelOnClose(bool autoCancel);

  /// Starts a link and returns its id (the first of the process is 2), or 0 when no link was
  /// started. `type` kServerConnectionTypeRegular or kServerConnectionTypeHeaded links to the
  /// encoding application, any other value to the media server, whose executable is also looked
  /// for in `folder`.
  ///
  /// Blocks while the broker is found or launched (up to 60 s). Without a broker, or when this
  /// process's listener cannot be started, it returns 0, sends nothing, and the callback later runs
  /// on the shared executor with failure. Throws a std::exception
  /// ("Cannot find Orvella Server") when the media server's executable is found nowhere; no
  /// callback follows then.
  virtual std::int32_t CreateLink(const LinkCallback& callback, ServerConnectionType type,
                                  const UTF16String& folder);

  /// Cancels every link of the list: pending requests are cancelled and close handlers removed;
  /// sessions are not closed and no callback is called. May block while the broker is found, when
  /// a link was still waiting for it.
  virtual void CancelAllLinks();

 protected:
  using WeakState = boost::weak_ptr<TSLServer_LinkState>;

  /// The process's link ids, shared by every TSLServer; only ever incremented.
  static std::atomic<std::int32_t> s_nextlinkId;

  // The steps of a link, each a no-op once its link is gone, cancelled or ended.
  static void Static_CompleteNamedServerConnection(
      const WeakState& state, const orvellamanager::serverregistrationprotocol::ServerConnection& connection);
  static void Static_OnServerOK(const WeakState& state, const boost::shared_ptr<EncoderServer>& server,
                                const EncoderServerDescription& description);
  static void Static_OnServerFailed(const WeakState& state, std::int32_t code, const UTF16String& message);
  static zeltransport::TransportError Static_OnSessionClosed(
      const WeakState& state, const boost::shared_ptr<zeltransport::Session>& session);
  static void Static_OnEncoderServerStatus(const WeakState& state, ConnectionStatus status,
                                           const boost::shared_ptr<EncoderServer>& server);

 private:
  /// Takes the ended link out of its list, then tells the host.
  static void Fail(const boost::shared_ptr<TSLServer_LinkState>& state);

  boost::shared_ptr<TSLServer_LinkList> mLinkList;
  bool mAutoCancelOnClose = false;
};

}  // namespace orvella
