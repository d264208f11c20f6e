#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/GenericServer.h"
#include "orvella/ServerConnectionType.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace orvella {

class FileServer;

/// The host's entry point to the video-editing application. CreateOrvellaServer asks the broker
/// for the application and hands the host a link that carries the application's description; the
/// inherited CreateLink then makes the Server objects through which projects are opened.
///
/// The broker is asked with "com.quenlor.orvella.ConnectToVdrServerWithVersion" [client info],
/// then once with "com.quenlor.orvella.ConnectToVdrServer" [client name] when that fails. A Server
/// made from the link asks the broker with "com.quenlor.orvella.CreateVdrOrvella",
/// "com.quenlor.orvella.CreateVdrHeadedLink" or "com.quenlor.orvella.CreateVdrOrvellaForCorvana".
class ORVELLA_API VdrServer : public GenericServer {
 public:
  using CreationCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<VdrServer> link)>;

  /// Asks the broker for the application and returns; never calls `callback` (not empty) itself.
  /// `callback` runs once: with (kConnectionStatusSuccess, link) on the thread that delivers the
  /// broker's answer, with (kConnectionStatusFailure, empty pointer) there when both requests
  /// fail, or on a thread of the shared executor when the broker can be neither found nor
  /// launched. `type` is only kept, as the link's default for CreateLink.
  ///
  /// Blocks while the broker is found or launched (up to 60 s). Throws nothing of its own.
  static void CreateOrvellaServer(const CreationCallback& callback, ServerConnectionType type);

  using FileServerCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<FileServer> server)>;

  /// Makes a FileServer that opens media files through the application's importers, on the broker
  /// client of `link` (one that CreateOrvellaServer reported with kConnectionStatusSuccess): that
  /// client is the file server's broker and direct client, and its session the file server's. The
  /// file server announces its handlers on it (see FileServer::Init), then `callback` (not empty)
  /// gets (kConnectionStatusSuccess, file server) once, on a thread of the shared executor, never
  /// inside this call. When this process's listener cannot be started, no file server is made and
  /// `callback` gets (kConnectionStatusFailure, empty pointer) in the same way. Later failures of
  /// the file server's opens to reach the application also come to `callback`, as
  /// (kConnectionStatusFailure, empty pointer). Sends no request.
  static void CreateFileServerLink(const boost::shared_ptr<VdrServer>& link,
                                   const FileServerCallback& callback);

  /// Copies the link part as GenericServer's copy does (little: see there); the copy's creation
  /// callback is empty. This is meant.
  VdrServer(const VdrServer& other);
  /// Assigns every member, the creation callback included.
  VdrServer& operator=(const VdrServer& other);
  ~VdrServer() override;

 protected:
  VdrServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, ServerConnectionType type,
            const CreationCallback& callback);

  void Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
            const SourceTypeMap& sourceTypes, bool supportsRemoteLinking);

  // The outcomes of the connect request (GenericServer::AskBrokerForApplication, which also makes
  // the fallback); each holds the link until it has settled.
  static void OnOrvellaManagerConnectionOK(const boost::shared_ptr<VdrServer>& link,
                                           const ServerInfoRecord& description);
  static void OnOrvellaManagerConnectionFailed(const boost::shared_ptr<VdrServer>& link, std::int32_t code,
                                               const UTF16String& message);

 private:
  /// Calls the creation callback, once, and empties it.
  void Settle(ConnectionStatus status, const boost::shared_ptr<VdrServer>& link);

  CreationCallback mCallback;
};

}  // namespace orvella
