#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>

#include "Links/DirectConnection.h"
#include "Records/ServerInfoRecord.h"
#include "orvella/ConnectionStatus.h"
#include "orvella/ServerConnection.h"
#include "orvella/SharedObjects.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace zelmarshal {
class RPCClient;
class RPCServer;
}  // namespace zelmarshal

namespace zeltransport {
class Session;
class Transporter;
}  // namespace zeltransport

namespace orvella {
class FileServer;
}  // namespace orvella

namespace orvella::links {

/// What a link by name tells the broker: the server's name, the executable that the broker starts
/// when the server is not running, and the text of arguments it starts it with.
struct NamedServerDescription {
  UTF16String serverName;
  UTF16String executablePath;
  UTF16String launchArguments;
};

/// What the links by name (photo editing, photo catalogue, character animation, media server)
/// share: the broker client, the direct connection of the latest link request, and the one connect
/// sequence. Each link holds one by a shared pointer and describes itself with the name, path and
/// launch text it sends and with what it makes of a connected session.
///
/// The connect sequence: "com.quenlor.orvella.CreateNamedServerLinkWithVersion" to the broker (see
/// CreateNamedServerConnection), a session to the endpoint named, an RPC client "DirectClient" on
/// it, then "com.quenlor.orvella.ConnectToServerWithVersion" [client info] with one fallback to
/// "com.quenlor.orvella.ConnectToServer" [client name, new Guid] under the same request id.
///
/// Every request carries its own outcome handlers, so requests may overlap and a handler may start
/// the next request. Members may be called from any thread; one lock guards the state and is never
/// held while a handler runs.
class NamedServerLink {
 public:
  using Value = zelcore::serialization::Value;
  using Endpoint = orvellamanager::serverregistrationprotocol::ServerConnection;
  /// The server's description, read from the handshake's reply, and the connection it was made on.
  using Connected =
      boost::function<void(const ServerInfoRecord& description, const DirectConnection& connection)>;
  using Failed = boost::function<void()>;

  explicit NamedServerLink(const boost::shared_ptr<zelmarshal::RPCClient>& brokerClient);
  /// Copies everything: the broker client and the latest connection with its endpoint.
  NamedServerLink(const NamedServerLink& other);
  NamedServerLink& operator=(const NamedServerLink& other);

  /// The broker client, and its session and transporter (which describe the broker connection).
  boost::shared_ptr<zelmarshal::RPCClient> GetRPCClient() const;
  boost::shared_ptr<zeltransport::Session> GetSession() const;
  boost::shared_ptr<zeltransport::Transporter> GetTransporter() const;

  /// Runs the connect sequence for `self` (which must be held by a shared pointer; the request holds
  /// it until it settles). Exactly one of `connected` and `failed` runs, once, never inside this
  /// call, and both run after every reply was read, so that nothing they throw is taken for an
  /// unreadable reply: `failed` on the shared executor when this process's listener cannot be
  /// started or there is no broker client, else on the thread that delivers the broker's or the
  /// server's answer. It fails when the broker names no server (port 0), when no session can be
  /// opened to the endpoint, and when both handshakes fail or cannot be read.
  ///
  /// The listener is taken before anything is sent, and the request holds it until `connected` has
  /// returned: what `connected` makes (a Server, a FileServer, their connections) gets the same
  /// listener and cannot fail to start one.
  ///
  /// Blocks while the broker client is found or launched (up to 60 s). Throws nothing of its own.
  static void Connect(const boost::shared_ptr<NamedServerLink>& self,
                      const NamedServerDescription& description, const Connected& connected,
                      const Failed& failed);

  /// Reports a factory's outcome once on the shared executor, never inside the call: (success, link)
  /// when `link` is set, else (failure, empty pointer).
  template <typename Link, typename Callback>
  static void Report(const Callback& callback, const boost::shared_ptr<Link>& link) {
    GetSharedExecutor()->Post([callback, link] {
      if (callback) callback(link ? kConnectionStatusSuccess : kConnectionStatusFailure, link);
    });
  }

  /// What the photo-editing and media-server links hand over: a FileServer on `connection` and the
  /// broker client, with `description` and reporting later failures to `callback`.
  using FileServerCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<FileServer>)>;
  boost::shared_ptr<FileServer> MakeFileServer(const FileServerCallback& callback,
                                               const ServerInfoRecord& description,
                                               const DirectConnection& connection) const;

 private:
  using Listener = boost::shared_ptr<zelmarshal::RPCServer>;

  /// The broker's answer: opens the session and sends the handshake.
  static void CompleteServerConnection(const boost::shared_ptr<NamedServerLink>& self,
                                       const Listener& listener, const Endpoint& endpoint,
                                       const Connected& connected, const Failed& failed);

  mutable std::mutex mMutex;  // guards the members below
  boost::shared_ptr<zelmarshal::RPCClient> mRPCClient;
  DirectConnection mDirect;
  // The endpoint of the latest connection; kept, never read again.
  std::string mServerAddress;
  std::uint16_t mServerPort = 0;
};

}  // namespace orvella::links
