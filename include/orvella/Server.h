#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvella/AssetInfo.h"
#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ProjectInfo.h"
#include "orvella/ServerConnection.h"
#include "orvella/ServerConnectionType.h"
#include "orvella/ServerInfo.h"
#include "zelcore/Dir.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace zelmarshal {
class RPCServer;
}  // namespace zelmarshal

namespace orvella {

class Project;
class ServerReconnect;
class Source;
struct SourceInfo;

/// A host's link to one server application, from which it opens projects and assets.
///
/// Made by the link classes (GenericServer::CreateLink and the direct links), always held by a
/// boost::shared_ptr, and handed to the host initialised. It keeps no connection of its own: every
/// operation first connects, then sends its request, and the Project or Source it yields holds a
/// connection of its own (through the broker, a new session per operation; on a direct link the
/// link's one session, handshaken again).
///
/// Connecting reports to the progress callback, on the calling thread, inside the operation:
///   "$$$/orvella/orvella/ConnectingToServer=Connecting to Orvella server..." (-1.0),
/// then on a reply thread either
///   "$$$/orvella/orvella/ConnectingToServerOK=Connected to Orvella server." (1.0), or
///   "$$$/orvella/orvella/ConnectingToServerFailed=Connecting to Orvella server failed." (0.0) when
///   the broker refused or gave an unreadable answer.
/// The project operations then report "$$$/orvella/orvella/ConnectingToProjectOK=Connected to @0"
/// (1.0, [project name]) or "$$$/orvella/orvella/OpenProjectFailed=The project could not be
/// opened." (0.0). Keys reach the host unresolved, with their replacement values beside them. Once
/// connected, the server's own progress notifications reach the same callback as the server sends
/// them, on the thread of the session they arrive on.
///
/// A connect step that fails is reported through the connect callback only, with
/// (kConnectionStatusFailure, empty pointer), once: the operation's own callback is then never
/// called. This is meant; a host that must know which operation failed keeps its own record. It
/// covers a broker that refuses or cannot be reached, a handshake refused in both its forms, and
/// an endpoint named by the broker at which no session can be opened.
///
/// Every member may be called from any thread. No lock is held while a host's callback runs, and a
/// host may drop the Server (or anything else) from inside any of them. Pending operations carry
/// what they need and complete after the Server is gone; only progress that would reach it through
/// its progress callback is then dropped. Nothing here throws of its own.
class ORVELLA_API Server : public ServerInfo {
 public:
  using ConnectCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<Server> server)>;
  /// (key with its default text, fraction: -1.0 under way, 0.0 failed, 1.0 done; replacement values)
  using ProgressCallback = boost::function<void(const std::string& key, const double& fraction,
                                                const std::vector<UTF16String>& values)>;
  using ProjectCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<Project> project)>;
  using AssetCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<Source> source)>;
  /// What an operation does once connected, with the connection that its result will hold.
  using Continuation = boost::function<void(boost::shared_ptr<ServerReconnect> reconnect)>;
  using Value = zelcore::serialization::Value;

  /// `reconnect` is the link's connection: for a link through the broker one with the broker's
  /// endpoint and the application's method names, for a direct link (`direct` true) one that
  /// already holds the handshaken session. `connectCallback` must not be empty. Sends nothing.
  Server(const ServerInfo& info, boost::shared_ptr<ServerReconnect> reconnect, ServerConnectionType type,
         const ConnectCallback& connectCallback, bool direct);
  /// Called once by the creator, right after it made the shared pointer that owns this Server; takes
  /// this process's listener (orvella/SharedObjects.h), which the creator holds already.
  void Init(const boost::weak_ptr<Server>& self, const UTF16String& name, std::int32_t apiVersion,
            const UTF16String& appVersion, const SourceTypeMap& sourceTypes, bool supportsRemoteLinking);

  /// Replaces the progress callback; an empty one switches progress off. Safe against progress
  /// being delivered on another thread: a report under way may still reach the old callback.
  /// Operations report their own texts to the callback set when they were called.
  void SetProgressCallback(ProgressCallback callback);

  /// Sends nothing and unregisters nothing: the registrations belong to the connections of the
  /// projects and sources made here.
  ~Server() override;
  /// Assigns the description, connection, callbacks, type, flag and progress id. The Server keeps
  /// its own weak reference to itself, so progress never reaches another object through it.
  Server& operator=(const Server& other);

  /// Opens `file`: through the broker's headed link (type kServerConnectionTypeHeaded), the
  /// handshake (direct link) or the broker's create-link request carrying `file`. Then
  /// "com.quenlor.orvella.OpenProject" [file]. `callback` (not empty) gets (0, project) or
  /// (1, empty pointer) on a reply thread, and again from the Project after reconnections.
  void OpenProject(ProjectCallback callback, const zelcore::filesupport::File& file);
  /// As OpenProject, with "com.quenlor.orvella.OpenProjectWithJSON" [file, text]; the text is sent
  /// unchanged.
  void OpenProjectWithJSON(ProjectCallback callback, const zelcore::filesupport::File& file,
                           const UTF8String& text);
  /// The project open in the application: the handshake (direct link) or the broker's headed link,
  /// then "com.quenlor.orvella.GetOpenProject" [].
  void GetOpenProject(ProjectCallback callback);
  /// Creates project `name` in `folder`: always the broker's headed link (a direct link has no
  /// broker method names, so it fails to connect), then "com.quenlor.orvella.CreateProject".
  void CreateProject(ProjectCallback callback, const zelcore::filesupport::Dir& folder,
                     const UTF16String& name);
  /// Opens a collaboration asset as a source: the broker's asset link request carrying the asset,
  /// then "com.quenlor.orvella.OpenCorvanaAsset" with the whole request. `callback` (not empty)
  /// gets (0, source) or (1, empty pointer); no progress text of its own.
  void OpenCorvanaAsset(AssetCallback callback, const CorvanaAssetRequestInfo& request);

 protected:
  void OnServerProgress(const std::string& key, const double& fraction,
                        const std::vector<UTF16String>& values);

  // The connect step, one member per reply.
  static void OnServerOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                         const ConnectCallback& connectCallback, const ProgressCallback& progress,
                         const zelcore::utility::Guid& progressId, const Continuation& continuation,
                         const orvellamanager::serverregistrationprotocol::ServerConnection& endpoint);
  static void OnServerFailed(const ConnectCallback& connectCallback, const ProgressCallback& progress);
  static void OnDirectConnectionOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                                   const ConnectCallback& connectCallback, const ProgressCallback& progress,
                                   const zelcore::utility::Guid& progressId,
                                   const Continuation& continuation);
  static void OnDirectConnectionWithVersionFailed(const boost::shared_ptr<ServerReconnect>& reconnect,
                                                  const ConnectCallback& connectCallback,
                                                  const ProgressCallback& progress,
                                                  const zelcore::utility::Guid& progressId,
                                                  const Continuation& continuation, std::int64_t requestId);
  static void OnDirectConnectionFailed(const ConnectCallback& connectCallback);

  // The operations once connected.
  static void DoOpenProject(const boost::shared_ptr<ServerReconnect>& reconnect,
                            const ProjectCallback& callback, const ProgressCallback& progress,
                            const zelcore::filesupport::File& file);
  static void DoOpenProjectWithJSON(const boost::shared_ptr<ServerReconnect>& reconnect,
                                    const ProjectCallback& callback, const ProgressCallback& progress,
                                    const zelcore::filesupport::File& file, const UTF8String& text);
  static void DoGetOpenProject(const boost::shared_ptr<ServerReconnect>& reconnect,
                               const ProjectCallback& callback, const ProgressCallback& progress);
  static void DoCreateProject(const boost::shared_ptr<ServerReconnect>& reconnect,
                              const ProjectCallback& callback, const ProgressCallback& progress,
                              const zelcore::filesupport::Dir& folder, const UTF16String& name);
  static void DoOpenCorvanaAsset(const boost::shared_ptr<ServerReconnect>& reconnect,
                                 const AssetCallback& callback, const CorvanaAssetRequestInfo& request);
  static void OnProjectOpenedOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                                const ProjectCallback& callback, const ProgressCallback& progress,
                                const projectprotocol::ProjectInfo& info);
  static void OnProjectOpenFailed(const ProjectCallback& callback, const ProgressCallback& progress);
  static void OnOpenCorvanaAssetOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                                   const AssetCallback& callback, const SourceInfo& info);
  static void OnOpenCorvanaAssetFailed(const AssetCallback& callback);

 private:
  struct ORVELLA_HIDDEN State;
  enum class ConnectPath { kHeaded, kLink, kHandshake, kAssetLink };

  /// Private, and used by nobody: a Server is never copied. This is meant.
  Server(const Server& other);

  /// The connect step of OpenProject and OpenProjectWithJSON.
  void OpenProjectImpl(const Continuation& continuation, const zelcore::filesupport::File& file);
  /// Connects by `path`, then runs `continuation`; `file` and `asset` go with the link requests.
  void Connect(ConnectPath path, const Continuation& continuation, const zelcore::filesupport::File& file,
               const CorvanaAssetInfo& asset);
  ProgressCallback CurrentProgress() const;
  /// Sends a project request on `reconnect`; its answer ends in OnProjectOpenedOK or OnProjectOpenFailed.
  static void SendProjectRequest(const boost::shared_ptr<ServerReconnect>& reconnect,
                                 const ProjectCallback& callback, const ProgressCallback& progress,
                                 Value call);
  /// Sends the versioned handshake on `reconnect`.
  static void Handshake(const boost::shared_ptr<ServerReconnect>& reconnect,
                        const ConnectCallback& connectCallback, const ProgressCallback& progress,
                        const zelcore::utility::Guid& progressId, const Continuation& continuation);

  std::unique_ptr<State> mState;
};

}  // namespace orvella
