#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ServerInfo.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace zelmarshal {
class RPCClient;
}  // namespace zelmarshal

namespace orvella {

class Server;

struct ServerInfoRecord;
namespace links {
class NamedServerLink;
struct DirectConnection;
}  // namespace links

/// The host's entry point to the character-animation application, reached through the broker by
/// the name "Gestra" and started by it, when not running, from the executable found on this
/// machine with the argument "--orvella". The link describes the application from the constants
/// below ("Gestra", API version 10, "10.0", one source type ".gsproj": "Gestra Project", no remote
/// linking); CreateLink hands the host a Server that carries the description the application
/// reports.
///
/// Held by a boost::shared_ptr made by CreateOrvellaServer. Any thread may call any member.
class ORVELLA_API GestraServer : public ServerInfo, public boost::enable_shared_from_this<GestraServer> {
 public:
  using CreationCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<GestraServer> link)>;
  using LinkCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<Server> server)>;
  using Value = zelcore::serialization::Value;

  /// "Gestra": the link's name and the server name sent to the broker.
  static const UTF16String kGestraServerName;
  /// "Gestra.exe": the executable looked for.
  static const UTF16String kGestraServerAppName;
  /// 10.
  static const std::int32_t kGestraServerVersion;
  /// "10.0": the link's application version.
  static const UTF16String kGestraServerVersionStr;
  /// "Gestra Project": the description of the one source type.
  static const UTF16String kGestraSourceTypeProject;
  /// ".gsproj": the key of that source type, and the project extension the executable lookup uses.
  static const UTF16String kGestraSourceTypeProjectExtension;
  /// "commitoid".
  static const char* const kGestraCommitOID;

  /// Obtains the broker client and hands `callback` (not empty) the link with
  /// kConnectionStatusSuccess, or (kConnectionStatusFailure, empty pointer) when the broker can be
  /// neither found nor launched; once, on a thread of the shared executor, never inside this call.
  /// Sends nothing. Blocks while the broker is found or launched (up to 60 s). Throws nothing of
  /// its own.
  static void CreateOrvellaServer(const CreationCallback& callback);

  /// Locates the application (platformutils::GetPathToServer with "Gestra.lnk", "Gestra",
  /// kQXCCodeGSTR, ".gsproj", "Gestra.exe" and no sub-path), asks the broker for "Gestra" with
  /// "Gestra.exe" in the folder found (whether or not it is there) and "--orvella", opens a session
  /// to the endpoint it names and shakes hands there ("com.quenlor.orvella.ConnectToServerWithVersion",
  /// once more as "com.quenlor.orvella.ConnectToServer" when that fails). `callback` (not empty)
  /// then runs once with (kConnectionStatusSuccess, server) or (kConnectionStatusFailure, empty
  /// pointer), on the thread that delivers the answer, or on the shared executor when there is no
  /// broker or this process's listener cannot be started (then nothing is sent); never inside this
  /// call. Each call reports to its own callback, so a host may call CreateLink again from it.
  ///
  /// The link keeps the latest Server it made (until the next success or its own end), and the
  /// Server keeps `callback` as its connect callback. The Server's connection holds the direct
  /// client but does not watch the session: a server that goes away is not noticed by the
  /// connection until a request fails. This is meant. A link that is not held by a shared pointer
  /// (a copy on the stack) reports failure. Blocks while the broker is found or launched (up to
  /// 60 s). Throws nothing of its own.
  virtual void CreateLink(const LinkCallback& callback);

  /// Copies only the broker client: the copy's description is empty (no name, no source types),
  /// and it holds no connection and no Server. This is meant; such a copy, held by a shared
  /// pointer, still links.
  GestraServer(const GestraServer& other);
  /// Assigns the description and every member, the kept Server included; the shared-from-this part
  /// stays the target's own.
  GestraServer& operator=(const GestraServer& other);
  /// Releases its members, the kept Server among them; cancels, unregisters and sends nothing.
  ~GestraServer() override;

 protected:
  // The outcome of one link request; each holds the link until the request has settled.
  static void OnDirectConnectionOK(const boost::shared_ptr<GestraServer>& link, const LinkCallback& callback,
                                   const ServerInfoRecord& description,
                                   const links::DirectConnection& connection);
  static void OnDirectConnectionFailed(const LinkCallback& callback);

 private:
  explicit GestraServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient);

  mutable std::mutex mServerMutex;  // guards mServer
  boost::shared_ptr<Server> mServer;
  boost::shared_ptr<links::NamedServerLink> mLink;
};

}  // namespace orvella
