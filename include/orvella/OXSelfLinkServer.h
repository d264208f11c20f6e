#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ProjectInfo.h"
#include "orvella/ServerConnection.h"
#include "orvella/ServerInfo.h"
#include "orvella/VideoRenderOptions.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace orvella {

class Project;
class ReplyStep;
class ServerReconnect;

/// A direct connection into the compositing application, named to the broker by the running
/// process's own executable, through which the process asks the application to cache frames to
/// disk, open and close projects and purge memory. Made by OXServer::CreateOXSelflink and held by
/// a boost::shared_ptr; not copyable.
///
/// The connect sequence runs under one request id, the one Connect returns: the broker is asked
/// with "com.quenlor.orvella.CreateOXSelflink" [executable path, broker endpoint, text] for the
/// application's endpoint, a session "DirectClient" is opened there and the handshake
/// "com.quenlor.orvella.ConnectToServerWithVersion" [client info] is sent, falling back once to
/// "com.quenlor.orvella.ConnectToServer" [client name, fresh Guid]. The status callback then gets,
/// once, (kConnectionStatusSuccess, the self-link, id), or (kConnectionStatusFailure, empty
/// pointer, id) when a step fails, its reply cannot be read or no session can be opened. Codes and
/// messages are not passed on.
///
/// A self-link never reconnects: once connected, whenever its connection reports
/// kConnectionStatusFailure (the session closed) the status callback gets
/// (kConnectionStatusFailure, empty pointer, 0); the connection's other reports are not passed on.
/// A session lost during the handshake fails the handshake instead, so that a failed sequence
/// reports once, with its id, however the loss and the failure interleave. The self-link stays on the closed
/// session; a new self-link reaches the application again. It keeps the description it was made with,
/// whatever the handshake answers.
///
/// Requests and notifications are meant for a connected self-link: until the session is opened they
/// send nothing and call no callback. Each request's callback (not empty) runs once on the thread
/// that delivers the direct client's reply, never inside the call, with no lock of the library
/// held; the request holds the connection, not the self-link, so it is answered after the self-link
/// has gone too. Every member may be called from any thread; nothing here throws of its own.
class ORVELLA_API OXSelfLinkServer : public ServerInfo {
 public:
  using Ptr = boost::shared_ptr<OXSelfLinkServer>;
  using Time = boost::rational<std::int64_t>;
  using Value = zelcore::serialization::Value;
  /// (status, self-link or empty, request id of the connect sequence or 0).
  using StatusCallback = boost::function<void(ConnectionStatus status,
                                              boost::shared_ptr<OXSelfLinkServer> link, std::int64_t id)>;
  /// Empty on success; else the failure's text, which is never empty.
  using TextCallback = boost::function<void(const UTF16String& error)>;
  using ProjectCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<Project> project)>;
  using BoolCallback = boost::function<void(bool succeeded)>;

  /// Copies `description`, keeps `reconnect` (which should be made without broker methods, so that
  /// it cannot reconnect) and `callback`, and registers for the connection's status reports. Sends
  /// nothing.
  OXSelfLinkServer(const ServerInfo& description, boost::shared_ptr<ServerReconnect> reconnect,
                   const StatusCallback& callback);
  /// Stops the status reports; sends, cancels and closes nothing.
  ~OXSelfLinkServer() override;
  OXSelfLinkServer(const OXSelfLinkServer&) = delete;
  OXSelfLinkServer& operator=(const OXSelfLinkServer&) = delete;

  /// Replaces the description.
  void Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
            const SourceTypeMap& sourceTypes, bool supportsRemoteLinking);

  /// Starts the connect sequence of `link` (see above) on the broker client of its connection,
  /// naming the broker at `address`:`port` and passing `text` to it unchanged, and returns the
  /// sequence's id; never waits for a reply and never calls `callback` (not empty) inside the call.
  /// The executable named is this process's own, except that a program titled
  /// "Quenlor Veskar Server", or any ".com" program, names "Ombrex.exe" beside it. Without a broker
  /// client it reports (kConnectionStatusFailure, empty pointer, 0) on the shared executor and
  /// returns 0. The steps hold `link` until the sequence has settled.
  static std::int64_t Connect(Ptr link, StatusCallback callback, const UTF16String& text,
                              const std::string& address, std::uint16_t port);

  /// "com.quenlor.orvella.CacheFramesToDisk" [file, `value`, `id`, `first`, `second`, `options`];
  /// `callback` gets an empty text when the application answered (the reply is not read), else
  /// the failure's message.
  void CacheFramesToDisk(TextCallback callback, const zelcore::filesupport::File& file,
                         const std::int32_t& value, const zelcore::utility::Guid& id, const Time& first,
                         const Time& second, const VideoRenderOptions& options);
  /// "com.quenlor.orvella.CancelAllCacheFramesToDisk" []; reported as CacheFramesToDisk.
  void CancelAllCacheFramesToDisk(TextCallback callback);
  /// Notification "com.quenlor.orvella.PauseCacheFramesToDisk" [`pause`].
  void PauseCacheFramesToDisk(bool pause);
  /// "com.quenlor.orvella.OpenProject" [file]: (0, a new Project on this connection, which then
  /// reports the connection's loss to `callback` too) or (1, empty pointer).
  void OpenProject(ProjectCallback callback, const zelcore::filesupport::File& file);
  /// Notification "com.quenlor.orvella.CloseProject" [file, true]; the second argument is always
  /// true, as the application expects.
  void CloseProject(const zelcore::filesupport::File& file);
  /// Notification "com.quenlor.orvella.PurgeMemory" [].
  void PurgeMemory();
  /// "com.quenlor.orvella.PurgeMemoryEx" []: true when the application answered (the reply is not
  /// read), false when the request failed.
  void PurgeMemoryEx(BoolCallback callback);
  /// Notification "com.quenlor.orvella.SetMaximumMemoryLimit" [`limit`].
  void SetMaximumMemoryLimit(std::uint64_t limit);

 protected:
  using Connection = boost::shared_ptr<ServerReconnect>;

  // The connect sequence; the steps that go on hold the self-link.
  static void OnServerOK(const Ptr& link, const StatusCallback& callback,
                         const orvellamanager::serverregistrationprotocol::ServerConnection& endpoint,
                         std::int64_t requestId);
  static void OnServerFailed(const StatusCallback& callback, std::int32_t code, const UTF16String& message,
                             std::int64_t requestId);
  static void OnDirectConnectionOK(const Ptr& link, const StatusCallback& callback, std::int64_t requestId);
  static void OnDirectConnectionFailed(const StatusCallback& callback, std::int32_t code,
                                       const UTF16String& message, std::int64_t requestId);
  static void ReconnectStatus(ConnectionStatus status, const UTF16String& message,
                              const zelcore::filesupport::File& file, const StatusCallback& callback);

  // The requests' outcomes.
  static void OnCacheFramesToDiskOK(const Connection& connection, const TextCallback& callback);
  static void OnCacheFramesToDiskFailed(const TextCallback& callback, std::int32_t code,
                                        const UTF16String& message);
  static void OnCancelAllCacheFramesToDiskOK(const Connection& connection, const TextCallback& callback);
  static void OnCancelAllCacheFramesToDiskFailed(const TextCallback& callback, std::int32_t code,
                                                 const UTF16String& message);
  static void OnProjectOpenedOK(const Connection& connection, const ProjectCallback& callback,
                                const projectprotocol::ProjectInfo& info);
  static void OnProjectOpenFailed(const ProjectCallback& callback, std::int32_t code,
                                  const UTF16String& message);
  static void OnPurgeMemoryExOK(const BoolCallback& callback);
  static void OnPurgeMemoryExFailed(const BoolCallback& callback, std::int32_t code,
                                    const UTF16String& message);

 private:
  /// Sends `call` as a request on the connection (queued during a reconnection).
  void Request(Value call, const ReplyStep& ok,
               const boost::function<void(std::int32_t code, const UTF16String& message)>& failed);

  const boost::shared_ptr<ServerReconnect> mServerReconnect;
  const StatusCallback mCallback;
  // Set once the connect sequence has succeeded; from then on the connection's failures are passed
  // on. Shared with the status callback given to the connection.
  const boost::shared_ptr<std::atomic<bool>> mConnected;
  zelcore::utility::Guid mStatusCallbackId;
};

}  // namespace orvella
