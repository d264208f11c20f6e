#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/GenericServer.h"
#include "orvella/OXSelfLinkServer.h"
#include "orvella/ServerConnectionType.h"
#include "zelcore/Types.h"

namespace orvella {

/// The host's entry point to the compositing application. CreateOrvellaServer asks the broker for
/// the application and hands the host a link that carries the application's description; the
/// inherited CreateLink then makes the Server objects through which projects are opened, and
/// CreateOXSelflink makes a self-link into the application (see OXSelfLinkServer).
///
/// The broker is asked with "com.quenlor.orvella.ConnectToOXServerWithVersion" [client info],
/// then once with "com.quenlor.orvella.ConnectToOXServer" [client name] when that fails, as the
/// video-editing link does. A Server made from the link asks the broker with
/// "com.quenlor.orvella.CreateOXOrvella", "com.quenlor.orvella.CreateOXHeadedLink" or
/// "com.quenlor.orvella.CreateOXOrvellaForCorvana".
///
/// Members change only while the factory settles and by assignment, so any thread may call
/// CreateLink and CreateOXSelflink on a link it has received, also at the same time.
class ORVELLA_API OXServer : public GenericServer {
 public:
  using CreationCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<OXServer> link)>;

  /// Asks the broker for the application and returns; never calls `callback` (not empty) itself.
  /// `callback` runs once: with (kConnectionStatusSuccess, link) on the thread that delivers the
  /// broker's answer (a reply without a description gives an empty one), with
  /// (kConnectionStatusFailure, empty pointer) there when both requests fail, or on a thread of
  /// the shared executor when the broker can be neither found nor launched. RPC failure codes and
  /// messages are not passed on. `type` is only kept, as the link's default for CreateLink.
  ///
  /// Blocks while the broker is found or launched (up to 60 s). Throws nothing of its own.
  static void CreateOrvellaServer(const CreationCallback& callback, ServerConnectionType type);

  /// Makes a self-link into the application, described as this link is, and starts its connect
  /// sequence (see OXSelfLinkServer::Connect, to which `callback` and `text` go unchanged); returns
  /// the id under which the whole sequence runs, the id that `callback` receives with its outcome.
  /// Each call makes an independent self-link on this link's broker client; the link keeps none.
  ///
  /// Blocks while the broker's port is found (up to 60 s when the broker must be launched). Throws
  /// std::exception (internally LinkError, left to the caller as meant) when the broker can be
  /// neither found nor launched: nothing is sent then and `callback` is not called. A link without
  /// a broker client (a copy of one that never had one) reports (kConnectionStatusFailure, empty
  /// pointer, 0) on the shared executor and returns 0, and so does every link when this process's
  /// listener cannot be started; nothing is sent then.
  virtual std::int64_t CreateOXSelflink(OXSelfLinkServer::StatusCallback callback, const UTF16String& text);

  /// Copies the link part as GenericServer's copy does (little: see there); the copy's creation
  /// callback is empty. This is meant; assign to copy everything.
  OXServer(const OXServer& other);
  /// Assigns every member, the creation callback included.
  OXServer& operator=(const OXServer& other);
  ~OXServer() override;

 protected:
  OXServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, ServerConnectionType type,
           const CreationCallback& callback);

  void Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
            const SourceTypeMap& sourceTypes, bool supportsRemoteLinking);

  // The outcomes of the connect request (GenericServer::AskBrokerForApplication, which also makes
  // the fallback); each holds the link until it has settled.
  static void OnOrvellaManagerConnectionOK(const boost::shared_ptr<OXServer>& link,
                                           const ServerInfoRecord& description);
  static void OnOrvellaManagerConnectionFailed(const boost::shared_ptr<OXServer>& link, std::int32_t code,
                                               const UTF16String& message);

 private:
  /// Calls the creation callback, once, and empties it.
  void Settle(ConnectionStatus status, const boost::shared_ptr<OXServer>& link);

  CreationCallback mCallback;
};

}  // namespace orvella
