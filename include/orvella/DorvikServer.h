#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ServerInfo.h"
#include "zelcore/Serialization.h"

namespace zelmarshal {
class RPCClient;
}  // namespace zelmarshal

namespace zeltransport {
class Session;
class Transporter;
}  // namespace zeltransport

namespace orvella {

class Server;

struct ServerInfoRecord;
namespace links {
class NamedServerLink;
struct DirectConnection;
}  // namespace links

/// The host's entry point to the photo-catalogue application, reached through the broker by the
/// name "Dorvik". The link describes the application itself ("Dorvik", API version 1, "1.0", one
/// source type ".dvkcat": "Dorvik Catalog", no remote linking) before and after any connect;
/// CreateLink hands the host a Server that carries the description the application reports.
///
/// Held by a boost::shared_ptr made by CreateOrvellaServer. Any thread may call any member.
class ORVELLA_API DorvikServer : public ServerInfo, public boost::enable_shared_from_this<DorvikServer> {
 public:
  using CreationCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<DorvikServer> link)>;
  using LinkCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<Server> server)>;
  using Value = zelcore::serialization::Value;

  /// Obtains the broker client and hands `callback` (not empty) the link with
  /// kConnectionStatusSuccess, or (kConnectionStatusFailure, empty pointer) when the broker can be
  /// neither found nor launched; once, on a thread of the shared executor, never inside this call.
  /// Sends nothing: whether the application can be reached shows only in CreateLink. Blocks while
  /// the broker is found or launched (up to 60 s). Throws nothing of its own.
  static void CreateOrvellaServer(const CreationCallback& callback);

  /// Asks the broker for "Dorvik" with this program's own executable and no launch arguments,
  /// opens a session to the endpoint it names and shakes hands there
  /// ("com.quenlor.orvella.ConnectToServerWithVersion", once more as
  /// "com.quenlor.orvella.ConnectToServer" when that fails). `callback` (not empty) then runs once
  /// with (kConnectionStatusSuccess, server) or (kConnectionStatusFailure, empty pointer), on the
  /// thread that delivers the answer, or on the shared executor when there is no broker or this
  /// process's listener cannot be started (then nothing is sent); never inside this call. Each
  /// call reports to its own callback, so a host may call CreateLink again from it, or start
  /// several at once; each success is a new Server on a new session.
  ///
  /// The Server keeps `callback` as its connect callback and reports later failures to connect
  /// through it. Its connection holds the session and the direct client and has no broker method
  /// names: a lost session is not found again through the broker. A link that is not held by a
  /// shared pointer (a copy on the stack) reports failure. Blocks while the broker is found or
  /// launched (up to 60 s). Throws nothing of its own.
  virtual void CreateLink(LinkCallback callback);

  /// The broker client and its session and transporter (the broker connection, not the direct one).
  boost::shared_ptr<zelmarshal::RPCClient> GetRPCClient() const;
  boost::shared_ptr<zeltransport::Session> GetSession() const;
  boost::shared_ptr<zeltransport::Transporter> GetTransporter() const;

  /// Copies only the broker client: the copy's description is empty (no name, no source types)
  /// and it holds no connection. This is meant; such a copy, held by a shared pointer, still links.
  DorvikServer(const DorvikServer& other);
  /// Assigns the description and every member; the shared-from-this part stays the target's own.
  DorvikServer& operator=(const DorvikServer& other);
  /// Releases its members; cancels, unregisters and sends nothing. The Servers made here live on.
  ~DorvikServer() override;

 protected:
  // The outcome of one link request; each holds the link until the request has settled.
  static void OnDirectConnectionOK(const boost::shared_ptr<DorvikServer>& link, const LinkCallback& callback,
                                   const ServerInfoRecord& description,
                                   const links::DirectConnection& connection);
  static void OnDirectConnectionFailed(const LinkCallback& callback);

 private:
  explicit DorvikServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient);

  boost::shared_ptr<links::NamedServerLink> mLink;
};

}  // namespace orvella
