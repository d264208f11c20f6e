#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ServerConnectionType.h"
#include "orvella/ServerInfo.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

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

/// A link to an application that the broker reaches by requests of its own (the video-editing and
/// compositing applications): the application's description as the broker reported it, the
/// process's broker client, the application's five broker method names and a default link type.
///
/// Made and filled in by the derived link's factory (VdrServer, OXServer), which all ask the broker
/// for their application with one connect sequence written here, and held by a
/// boost::shared_ptr. Its members change only then and by assignment, so any thread may call
/// CreateLink on a link it has received.
class ORVELLA_API GenericServer : public ServerInfo {
 public:
  using LinkCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<Server> server)>;

  /// Copies the description, shares the broker client and copies the headed-link method name only:
  /// the copy's four other method names are empty, and its default link type is
  /// kServerConnectionTypeRegular whatever the original's. This is meant; assign to copy everything.
  GenericServer(const GenericServer& other);
  /// Copies every member, the description included.
  GenericServer& operator=(const GenericServer& other);
  /// Cancels, unregisters and sends nothing; the servers made here live on.
  ~GenericServer() override;

  /// Makes a new Server for this application and hands it to `callback` (not empty) with
  /// kConnectionStatusSuccess, once, on a thread of the shared executor, never inside this call.
  /// `type` kServerConnectionTypeDefault means the link's default type; any other value is used as
  /// it is. Sends nothing: the Server asks the broker for the application with its first operation,
  /// and reports a failure to connect through `callback`, which it keeps, with
  /// (kConnectionStatusFailure, empty pointer). When this process's listener cannot be started,
  /// nothing is made and `callback` gets (kConnectionStatusFailure, empty pointer) instead, in the
  /// same way.
  ///
  /// Blocks while the broker's port is found (up to 60 s when the broker must be launched). Throws
  /// std::exception when the broker can be neither found nor launched, left to the caller as meant;
  /// nothing is made then and `callback` is not called.
  virtual void CreateLink(LinkCallback callback, ServerConnectionType type);

  boost::shared_ptr<zelmarshal::RPCClient> GetRPCClient() const;
  /// The session and transporter of the broker client, which must not be empty (every link handed
  /// to a host has one).
  boost::shared_ptr<zeltransport::Session> GetSession() const;
  boost::shared_ptr<zeltransport::Transporter> GetTransporter() const;

 protected:
  /// The names in this order: the broker's connect method without and with version, the
  /// application's create-link method, its headed-link method and its create-link method for a
  /// collaboration asset. The description starts empty.
  GenericServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, ServerConnectionType type,
                const std::string& connectMethod, const std::string& connectWithVersionMethod,
                const std::string& createLinkMethod, const std::string& headedLinkMethod,
                const std::string& corvanaLinkMethod);

  /// Sets the description; nothing else.
  void Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
            const SourceTypeMap& sourceTypes, bool supportsRemoteLinking);

  // The connect sequence of the derived factories, written once.
  using Value = zelcore::serialization::Value;
  using ConnectReplied = boost::function<void(const ServerInfoRecord& description)>;
  using ConnectFailed = boost::function<void(std::int32_t code, const UTF16String& message)>;

  /// Asks the broker for the application: the connect-with-version method [client info], and when
  /// that fails for any reason (an unreadable reply included) the plain connect method [client
  /// name], once, under the same request id. `replied` runs with the description read from the
  /// reply that succeeded, after it was read: nothing it throws fails the request or sends the
  /// plain one. `failed` runs when the plain request failed
  /// too, or with -10001, "Unable to launch orvellamanager", on the shared executor when the link
  /// has no broker client. Exactly one of them runs, once, never inside this call; the caller binds
  /// them with a strong pointer to the link, which so lives until the request has settled.
  void AskBrokerForApplication(const ConnectReplied& replied, const ConnectFailed& failed) const;

  /// Sets the description from the record that the broker's reply held.
  void InitFromDescription(const ServerInfoRecord& description);

 private:
  boost::shared_ptr<zelmarshal::RPCClient> mRPCClient;
  std::string mHeadedLinkMethod;
  std::string mConnectMethod;
  std::string mConnectWithVersionMethod;
  std::string mCreateLinkMethod;
  std::string mCorvanaLinkMethod;
  ServerConnectionType mConnectionType = kServerConnectionTypeRegular;
};

}  // namespace orvella
