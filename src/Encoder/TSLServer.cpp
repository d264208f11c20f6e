/*
 * Starts links from a host to an encoder application and reports their outcome through the host's
 * callback. CreateLink checks for the broker, takes a listener and asks for a named server
 * connection; the answer goes to Static_CompleteNamedServerConnection, which opens a session and
 * sends the connect handshake. The handlers hold a link weakly while the list owns it, so a link
 * taken out of the list can end. The handshake's reply, its failure and the session's close first
 * move the link state on, and a step whose move is refused reports nothing.
 */
#include "orvella/TSLServer.h"

#include <boost/make_shared.hpp>
#include <exception>

#include "Encoder/EncoderConverters.h"
#include "Encoder/TSLServer_LinkList.h"
#include "Encoder/TSLServer_LinkState.h"
#include "Records/RecordConverters.h"
#include "Utils/CallbackListener.h"
#include "Utils/LinkError.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/VersionedRequest.h"
#include "orvella/NamedServerConnection.h"
#include "orvella/OrvellaManager.h"
#include "orvella/OrvellaMediaServer.h"
#include "orvella/PlatformUtils.h"
#include "orvella/SharedObjects.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"

namespace orvella {

using orvellamanager::serverregistrationprotocol::ServerConnection;
using Phase = TSLServer_LinkState::Phase;

// Shared by the TSLServer objects of the process. CreateLink increments before it reads, so the
// first link gets id 2; it returns 0 when no link was started.
std::atomic<std::int32_t> TSLServer::s_nextlinkId{1};

namespace {

// Held by the link's close handler, which the session keeps until it closes or its last owner lets
// go: in the second case no close handler runs, and this takes the link out of its list instead,
// so that an encoder the host dropped does not keep its link, and the host's callback, for ever.
class SessionLifeWatch {
 public:
  explicit SessionLifeWatch(boost::weak_ptr<TSLServer_LinkState> state) : mState(std::move(state)) {}
  SessionLifeWatch(const SessionLifeWatch&) = delete;
  SessionLifeWatch& operator=(const SessionLifeWatch&) = delete;
  ~SessionLifeWatch() {
    if (const boost::shared_ptr<TSLServer_LinkState> state = mState.lock()) {
      state->GetLinkList()->RemoveLink(state->GetLinkId());
    }
  }

 private:
  // Weak, because the close handler that owns this watch would otherwise keep the link alive as
  // long as the session.
  const boost::weak_ptr<TSLServer_LinkState> mState;
};

}  // namespace

TSLServer::TSLServer() : mLinkList(boost::make_shared<TSLServer_LinkList>()) {}

TSLServer::TSLServer(const TSLServer& other) = default;

TSLServer& TSLServer::operator=(const TSLServer& other) = default;

// Copies share the list, so destroying one whose flag is set also cancels links that were started
// through the others.
TSLServer::~TSLServer() {
  if (mAutoCancelOnClose) mLinkList->CancelAllLinks();
}

void TSLServer::SetAutoCancelOnClose(bool autoCancel) { mAutoCancelOnClose = autoCancel; }

void TSLServer::CancelAllLinks() { mLinkList->CancelAllLinks(); }

std::int32_t TSLServer::CreateLink(const LinkCallback& callback, ServerConnectionType type,
                                   const UTF16String& folder) {
  boost::shared_ptr<zelmarshal::RPCClient> broker;
  try {
    // Only the presence of a broker counts here, as the client is not used again. A LinkError
    // leaves it empty; other exceptions reach the caller before a link exists.
    broker = LaunchOrvellaManagerRPC();
  } catch (const LinkError&) {
  }
  if (!broker) {
    // Posted, so that the host's callback does not run inside CreateLink.
    GetSharedExecutor()->Post([callback] { callback(kConnectionStatusFailure, {}); });
    return 0;
  }
  // Regular and headed links go to the encoder application, other types to the media server;
  // `folder` takes part only in the media server's lookup.
  const bool encodingApplication =
      type == kServerConnectionTypeRegular || type == kServerConnectionTypeHeaded;
  const UTF16String serverName =
      encodingApplication ? kTSLServerName : OrvellaMediaServer::kOrvellaMediaServerName;
  // The media server's lookup throws to the caller when its executable is found nowhere.
  const UTF16String exePath =
      encodingApplication ? GetTSLLaunchPath()
                          : GetSharedServerPath(OrvellaMediaServer::kOrvellaMediaServerAppName,
                                                OrvellaMediaServer::kOrvellaMediaServerName,
                                                OrvellaMediaServer::kOrvellaMediaServerVersionStr, folder);
  boost::shared_ptr<zelmarshal::RPCServer> listener =
      utils::TakeCallbackListener([callback] { callback(kConnectionStatusFailure, {}); });
  // The failure lambda went along with the call above, so nothing is reported from here.
  if (!listener) return 0;

  const std::int32_t linkId = ++s_nextlinkId;
  const auto state =
      boost::make_shared<TSLServer_LinkState>(linkId, callback, mLinkList, std::move(listener));
  // Must come before the request: the handlers hold the link weakly, so without the list it would
  // die when CreateLink returns and its outcome would never be reported.
  mLinkList->AddLink(state);
  const WeakState weak = state;
  const std::int64_t requestId = CreateNamedServerConnection(
      serverName, exePath, UTF16String(),
      [weak](const ServerConnection& connection) { Static_CompleteNamedServerConnection(weak, connection); });
  // With no request under way no answer will come, so an empty connection is sent through the
  // ordinary completion step, which keeps the phases in order.
  if (requestId == 0) {
    GetSharedExecutor()->Post([weak] { Static_CompleteNamedServerConnection(weak, ServerConnection()); });
  } else if (!state->SetNamedConnectionRequest(requestId)) {
    // A cancel came after AddLink but before the link knew this id, so the link's own Cancel could
    // not withdraw the request.
    CancelNamedServerConnection(requestId);
  }
  return linkId;
}

void TSLServer::Static_CompleteNamedServerConnection(const WeakState& weak,
                                                     const ServerConnection& connection) {
  const boost::shared_ptr<TSLServer_LinkState> state = weak.lock();
  // Only one completion gets past this line; a second one, or one that follows a cancel, finds
  // another phase and stops.
  if (!state || !state->Advance(Phase::kRequesting, Phase::kConnecting)) return;

  boost::shared_ptr<zeltransport::SocketTransport> transport;
  boost::shared_ptr<zeltransport::Session> session;
  try {
    // Made afresh when nobody holds it, which can fail; this step runs after the broker's reply was
    // read, so the failure is the link's to report.
    transport = GetSharedTransport();
    // Port 0 means there is no endpoint: the session stays empty and the link fails below, as it
    // does after an exception.
    if (connection.GetPort() != 0)
      session = transport->ClientStart(connection.GetAddress(), connection.GetPort());
  } catch (const std::exception& error) {
    ZEL_TRACE("Orvella", 5, "No session to the encoder server: " << error.what());
  } catch (...) {
    ZEL_TRACE("Orvella", 5, "No session to the encoder server");
  }
  if (!session) {
    // Works because the link is in kConnecting by now, the one phase from which
    // Static_OnServerFailed reports.
    Static_OnServerFailed(weak, zelmarshal::kErrorNoSession, u"Connection Terminated");
    return;
  }

  const auto server = boost::make_shared<EncoderServer>(
      transport, session, [weak](ConnectionStatus status, boost::shared_ptr<EncoderServer> self) {
        Static_OnEncoderServerStatus(weak, status, self);
      });
  const auto watch = boost::make_shared<SessionLifeWatch>(weak);
  // Added before the handshake is sent, so that a close during the handshake is noticed too. The
  // handler owns the watch, whose destructor therefore runs when the last copy of the handler
  // goes.
  const zelcore::utility::Guid closeHandlerId =
      session->AddCloseHandler([weak, watch](boost::shared_ptr<zeltransport::Session> closed) {
        return Static_OnSessionClosed(weak, closed);
      });

  const boost::shared_ptr<zelmarshal::RPCClient> client = server->GetRPCClient();
  // Captures by reference, which holds only because SendWhileConnecting runs it before returning
  // or not at all. The handlers inside outlive this function and so capture by value.
  const auto send = [&] {
    return VersionedRequest::Send(
        client, BuildCallWithClientInfo(methods::kConnectToEncoderServerWithVersion, ClientInfo()),
        BuildCallWithUTF16String(methods::kConnectToEncoderServer, zelcore::config::GetClientName()),
        ReplyStep(
            [](const zelcore::serialization::Value& reply) {
              return GetEncoderServerDescriptionProperty(reply, "value");
            },
            [weak, server](const EncoderServerDescription& description) {
              // The reply step owns `server`, since the link state keeps no more than a weak
              // pointer to its client.
              Static_OnServerOK(weak, server, description);
            }),
        [weak](std::int32_t code, const UTF16String& message, std::int64_t) {
          Static_OnServerFailed(weak, code, message);
        },
        0,
        [weak](const VersionedRequest::PlainSend& sendPlain) {
          // The plain call is a second send that may come much later, so it goes through the
          // link's lock and is dropped once the link was cancelled or has ended.
          if (const boost::shared_ptr<TSLServer_LinkState> current = weak.lock()) {
            current->RunWhileConnecting(sendPlain);
          }
        });
  };
  // False when a cancel or a session close came first. Nothing was sent or stored then, so Cancel
  // does not know this handler and it is removed here.
  if (!state->SendWhileConnecting(send, client, closeHandlerId)) session->RemoveCloseHandler(closeHandlerId);
}

void TSLServer::Static_OnServerOK(const WeakState& weak, const boost::shared_ptr<EncoderServer>& server,
                                  const EncoderServerDescription& description) {
  const boost::shared_ptr<TSLServer_LinkState> state = weak.lock();
  if (!state) return;
  // A reply that loses to a cancel or a session close stops here, before the host could be given a
  // server for a link that is over.
  if (!state->Advance(Phase::kConnecting, Phase::kConnected)) return;
  const ServerInfoRecord& info = description.mServerInfo;
  // Takes the listener that the link holds: this cannot fail.
  server->Init(info.serverName, info.serverApiVersion, info.serverAppVersion, info.sourceTypes,
               description.mFormatList, info.supportsRemoteLinking);
  state->GetCallback()(kConnectionStatusSuccess, server);
}

void TSLServer::Static_OnServerFailed(const WeakState& weak, std::int32_t /*code*/,
                                      const UTF16String& /*message*/) {
  const boost::shared_ptr<TSLServer_LinkState> state = weak.lock();
  // A failure counts only during the handshake. The host gets kConnectionStatusFailure alone; code
  // and message are not passed on.
  if (state && state->Advance(Phase::kConnecting, Phase::kEnded)) Fail(state);
}

zeltransport::TransportError TSLServer::Static_OnSessionClosed(
    const WeakState& weak, const boost::shared_ptr<zeltransport::Session>& /*session*/) {
  const boost::shared_ptr<TSLServer_LinkState> state = weak.lock();
  // End also accepts a connected link, so a host that was told of success gets one failure call
  // when the session closes later.
  if (state && state->End()) Fail(state);
  return zeltransport::kTransportNoError;
}

void TSLServer::Static_OnEncoderServerStatus(const WeakState& weak, ConnectionStatus status,
                                             const boost::shared_ptr<EncoderServer>& server) {
  const boost::shared_ptr<TSLServer_LinkState> state = weak.lock();
  // Checks for a cancel but not for the phase, and calls back outside the lock, so a cancel just
  // after the check does not stop this delivery.
  if (state && !state->IsCancelled()) state->GetCallback()(status, server);
}

// The caller must have moved the link to kEnded and must hold `state` itself, because the list may
// give up its last other owner here.
void TSLServer::Fail(const boost::shared_ptr<TSLServer_LinkState>& state) {
  // Out of the list first: what the host's callback throws must not leave an ended link in it.
  state->GetLinkList()->RemoveLink(state->GetLinkId());
  state->GetCallback()(kConnectionStatusFailure, {});
}

}  // namespace orvella
