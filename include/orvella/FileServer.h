#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ServerInfo.h"
#include "zelcore/File.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace zelmarshal {
class RPCClient;
class Responder;
}  // namespace zelmarshal

namespace zeltransport {
class Session;
}  // namespace zeltransport

namespace orvella {

class ServerReconnect;
class Source;

/// Opens media files through the importers of a server application and hands each back as a
/// Source, which renders the file's frames and audio like any linked item. Also reads and sets two
/// settings of the application, forwards its progress notifications and answers its codec
/// questions.
///
/// Made by a link (VdrServer::CreateFileServerLink, KestrinServer, OrvellaMediaServer), which holds
/// it by a boost::shared_ptr before calling Init and then hands it to the host. It shares the
/// link's broker client, session and direct client; it has no reconnection of its own.
///
/// Two ways of opening, chosen by the server's name:
/// - "Valdren" (exactly; letter case counts): each open asks the broker for a new link to the
///   video-editing application ("com.quenlor.orvella.CreateVdrOrvella" [path, broker endpoint,
///   false]), opens a session to the endpoint it names, shakes hands
///   ("com.quenlor.orvella.ConnectToServerWithVersion", once "com.quenlor.orvella.ConnectToServer"
///   after it fails), announces the progress handler there and sends
///   "com.quenlor.orvella.OpenFile" [path]. Such a file keeps that connection; it cannot be
///   reconnected (it knows the broker's create-link method only). This is meant.
/// - any other name: "com.quenlor.orvella.OpenFile" [path] on the file server's own direct client;
///   the file shares that session and has no reconnection.
/// A path goes to the server as it is, as UTF-8 text; spaces and other scripts included.
///
/// Threads: the calls run on the caller's thread up to the send and never block, except OpenFile
/// on the video-editing path (see there). Replies, the handlers of the server's calls and the
/// source reports run on the threads that deliver the sessions' messages, with no lock of the
/// library held. Each request keeps copies of the callbacks it was given and of the progress
/// callback as it was when it was sent, so it settles even after the file server has been
/// released. Every member may be called from any thread. Nothing here throws of its own.
class ORVELLA_API FileServer : public ServerInfo, public boost::enable_shared_from_this<FileServer> {
 public:
  using Ptr = boost::shared_ptr<FileServer>;
  /// (kConnectionStatusFailure, empty pointer) when an open on the video-editing path cannot reach
  /// the application; nothing else ever comes here.
  using ConnectionCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<FileServer>)>;
  /// (status, source, the file's full path, code, message); see OpenFile.
  using OpenCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<Source> source, const UTF16String& path,
                           std::int32_t code, const UTF16String& message)>;
  /// (key text, unresolved, as sent; fraction done; replacement values for the key's text).
  using ProgressCallback = boost::function<void(const std::string& key, const double& fraction,
                                                const std::vector<UTF16String>& values)>;
  /// Answers a server's question about a codec (the request's text): true lets it go ahead.
  using CodecInvocationCallback = boost::function<bool(const UTF8String& text)>;
  /// (true, the setting) once answered; (false, true) when the request failed.
  using ConformAudioCallback = boost::function<void(const bool& success, const bool& value)>;
  /// The path; empty when the request failed.
  using PathCallback = boost::function<void(const UTF16String& path)>;

  /// Keeps the four values and sends nothing. `connectionCallback` and `directClient` must not be
  /// empty; `session` may be.
  FileServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
             const ConnectionCallback& connectionCallback, boost::shared_ptr<zeltransport::Session> session,
             boost::shared_ptr<zelmarshal::RPCClient> directClient);

  /// Sets the description, registers the progress and codec-invocation handlers in this process
  /// under the texts of two fresh Guids, and announces them to the server on the direct client:
  /// "com.quenlor.orvella.RegisterServerProgress" then "com.quenlor.orvella.RegisterCodecInvocation",
  /// each [handler name, this process's callback endpoint]: that of the listener it takes
  /// (orvella/SharedObjects.h) and holds from then on. Called once by the creating link, with the
  /// file server already held by a boost::shared_ptr and the listener held by the link, so that this
  /// cannot fail to start one.
  void Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
            const SourceTypeMap& sourceTypes, bool supportsRemoteLinking);

  /// Withdraws both handlers here and sends "com.quenlor.orvella.UnRegisterServerProgress" then
  /// "com.quenlor.orvella.UnRegisterCodecInvocation" with the same names. Opens under way still
  /// settle, and opened sources live on. Does not wait for a handler running on another thread.
  ~FileServer() override;

  /// Copies the description, clients, session and callbacks. Each file server keeps the handler
  /// names it registered and announced itself, so that each withdraws only its own. Nothing in the
  /// library assigns.
  FileServer& operator=(const FileServer& other);

  /// Opens `file` and returns; `callback` (not empty) hears the outcome once, never inside this
  /// call: (kConnectionStatusSuccess, source, path, 0, empty) or (kConnectionStatusFailure, empty
  /// pointer, path, the request's failure code, a localised text chosen by the code alone). The
  /// server's own failure message is only traced (channel "orvella::FileServer", level 0).
  ///
  /// Later, whenever the opened source reports a status, `callback` gets (that status, the
  /// source of the report, path, 1, "Offline"), whatever the status: after a reconnection that
  /// changed the source, status 0 with the new source; once the source is lost, status 1 with an
  /// empty pointer. Releasing the source sends "com.quenlor.orvella.CloseFile" [path] on its
  /// connection.
  ///
  /// On the video-editing path the progress callback (when set) hears
  /// "$$$/orvella/orvella/ConnectingToServer=Connecting to Orvella server..." with -1 inside this
  /// call, then "...ConnectingToServerOK=Connected to Orvella server." with 1 once connected, or
  /// "...ConnectingToServerFailed=Connecting to Orvella server failed." with 0 when the broker's
  /// link request fails. When that request fails, or the application cannot be reached or does not
  /// shake hands (these two report no further progress), the connection callback gets
  /// (kConnectionStatusFailure, empty pointer) and `callback` is never called. That path blocks
  /// while the broker is found or launched (up to 60 s) and throws std::exception when the broker
  /// can be neither found nor launched, left to the caller as meant: nothing is sent and no
  /// callback runs then.
  void OpenFile(OpenCallback callback, const zelcore::filesupport::File& file);

  /// "com.quenlor.orvella.GetConformAudio" []; `callback` runs once, never inside the call.
  void GetConformAudio(const ConformAudioCallback& callback) const;
  /// "com.quenlor.orvella.SetConformAudio" [value]; the callback gets the server's answer.
  void SetConformAudio(bool value, const ConformAudioCallback& callback);
  /// "com.quenlor.orvella.GetMediaAcceleratorPath" []; `callback` runs once, never inside the call.
  void GetMediaAcceleratorPath(const PathCallback& callback) const;
  /// "com.quenlor.orvella.SetMediaAcceleratorPath" [path]; the callback gets the server's answer.
  void SetMediaAcceleratorPath(const UTF16String& path, const PathCallback& callback);

  /// Replaces the callback that the server's progress notifications reach, on the thread that
  /// delivers them; empty switches forwarding off. The notifications of the applications that
  /// video-editing opens connect to come here too, for as long as the file server lives. Safe
  /// against notifications arriving meanwhile; one under way may still reach the old callback.
  void SetProgressCallback(const ProgressCallback& callback);
  /// Replaces the callback that answers the server's codec questions; empty restores the default
  /// answer, true. Safe against questions arriving meanwhile.
  void SetCodecInvocationCallback(const CodecInvocationCallback& callback);

 protected:
  /// The server's progress notification: passed to the progress callback, if any, unchanged.
  void OnServerProgress(const std::string& key, const double& fraction,
                        const std::vector<UTF16String>& values);
  /// The server's codec question: answered {"value": bool}, true without a callback.
  void OnCodecInvocation(zelmarshal::Responder& responder, const UTF8String& text);

 private:
  struct State;

  FileServer(const FileServer&) = delete;  // file servers are not copied

  ProgressCallback CurrentProgress() const;
  CodecInvocationCallback CurrentCodecInvocation() const;
  void OpenThroughBroker(const OpenCallback& callback, const zelcore::filesupport::File& file);
  void OpenDirectly(const OpenCallback& callback, const zelcore::filesupport::File& file);

  std::unique_ptr<State> mState;
};

}  // namespace orvella
