#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "zelcore/Serialization.h"

namespace zelmarshal {
class RPCClient;
}  // namespace zelmarshal

namespace zeltransport {
class Session;
class Transporter;
}  // namespace zeltransport

namespace orvella {

class FileServer;

struct ServerInfoRecord;
namespace links {
class NamedServerLink;
struct DirectConnection;
}  // namespace links

/// The host's entry point to the photo-editing application, reached through the broker by the name
/// "kestrinserver". CreateLink hands the host a FileServer that opens media files through the
/// application's importers. The link carries no description of its own.
///
/// Held by a boost::shared_ptr made by CreateOrvellaServer. Any thread may call any member.
class ORVELLA_API KestrinServer : public boost::enable_shared_from_this<KestrinServer> {
 public:
  using CreationCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<KestrinServer> link)>;
  using LinkCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<FileServer> server)>;
  using Value = zelcore::serialization::Value;

  /// Obtains the broker client and hands `callback` (not empty) the link with
  /// kConnectionStatusSuccess, or (kConnectionStatusFailure, empty pointer) when the broker can be
  /// neither found nor launched; once, on a thread of the shared executor, never inside this call.
  /// Sends nothing: whether the application can be reached shows only in CreateLink. Blocks while
  /// the broker is found or launched (up to 60 s). Throws nothing of its own.
  static void CreateOrvellaServer(const CreationCallback& callback);

  /// Asks the broker for "kestrinserver" with this program's own executable and no launch
  /// arguments, opens a session to the endpoint it names and shakes hands there
  /// ("com.quenlor.orvella.ConnectToServerWithVersion", once more as
  /// "com.quenlor.orvella.ConnectToServer" when that fails). `callback` (not empty) then runs once
  /// with (kConnectionStatusSuccess, file server) or (kConnectionStatusFailure, empty pointer), on
  /// the thread that delivers the answer, or on the shared executor when there is no broker or this
  /// process's listener cannot be started (then nothing is sent); never inside this call. Each
  /// call reports to its own callback, so a host may call CreateLink again from it, or start
  /// several at once; each success is a new FileServer on a new session, which keeps `callback`
  /// for the failures it reports later. The link holds the latest session too.
  ///
  /// A link that is not held by a shared pointer (a copy on the stack) reports failure. Blocks
  /// while the broker is found or launched (up to 60 s). Throws nothing of its own.
  virtual void CreateLink(const LinkCallback& callback);

  /// The broker client and its session and transporter (the broker connection, not the direct one).
  boost::shared_ptr<zelmarshal::RPCClient> GetRPCClient() const;
  boost::shared_ptr<zeltransport::Session> GetSession() const;
  boost::shared_ptr<zeltransport::Transporter> GetTransporter() const;

  /// Copies only the broker client: the copy holds no connection. This is meant; such a copy, held
  /// by a shared pointer, links on its own.
  KestrinServer(const KestrinServer& other);
  /// Assigns every member; the shared-from-this part stays the target's own.
  KestrinServer& operator=(const KestrinServer& other);
  /// Releases its members; cancels, unregisters and sends nothing. The file servers live on.
  virtual ~KestrinServer();

 protected:
  // The outcome of one link request; each holds the link until the request has settled.
  static void OnDirectConnectionOK(const boost::shared_ptr<KestrinServer>& link, const LinkCallback& callback,
                                   const ServerInfoRecord& description,
                                   const links::DirectConnection& connection);
  static void OnDirectConnectionFailed(const LinkCallback& callback);

 private:
  explicit KestrinServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient);

  boost::shared_ptr<links::NamedServerLink> mLink;
};

}  // namespace orvella
