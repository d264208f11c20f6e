#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "orvella/ConnectionStatus.h"
#include "orvella/EncoderGroup.h"
#include "orvella/EncoderPreset.h"
#include "orvella/EncoderRecords.h"
#include "orvella/Export.h"
#include "orvella/ServerConnection.h"
#include "orvella/ServerInfo.h"
#include "orvella/SourceInfo.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Types.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"
#include "zeltransport/Session.h"
#include "zeltransport/SocketTransport.h"
#include "zeltransport/Transporter.h"

namespace orvella {

/// A connected encoding server (the encoding application or the media server's encoder), as
/// TSLServer::CreateLink hands it over: initialised, with its notifications registered. It holds its
/// own session and direct client "DirectClient"; there is no reconnection, and when the session
/// closes the link's callback says so.
///
/// Requests return at once and never call back inside the call; their callbacks run once, on the
/// thread that delivers the reply, also after this object is gone, and must not be empty. A reply
/// that cannot be read reaches a callback as the request's failure. No request can be cancelled.
/// Notifications to the server report nothing.
///
/// The encoding server reports progress, events, errors and results of encodes and ingests through
/// eight notifications, each delivered to its host callback on the thread of the session it came on,
/// in the order sent, with no lock held. A setter may be called from any thread at any time, also
/// from inside a callback; a delivery already under way may still use the callback it replaced.
/// Once the object is being destroyed no notification reaches it. Every member may be called from
/// any thread; assignment is not synchronised with the other members.
class ORVELLA_API EncoderServer : public ServerInfo, public boost::enable_shared_from_this<EncoderServer> {
 public:
  using StatusCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<EncoderServer> server)>;
  using ProgressCallback = boost::function<void(const zelcore::utility::Guid& id, const double& progress)>;
  using EventCallback = boost::function<void(const zelcore::utility::Guid& id, const UTF16String& event,
                                             const std::int64_t& code)>;
  using FinishedCallback =
      boost::function<void(const zelcore::utility::Guid& id, const std::vector<UTF16String>& results)>;
  using ErrorCallback = boost::function<void(const zelcore::utility::Guid& id, const std::int32_t& error)>;

  /// (status, preset list), status 0 when the server answered and -1 when the request failed.
  using PresetListCallback = boost::function<void(std::int32_t status, const PresetInfoMap& presets)>;
  using PresetMap =
      zelcore::utility::SmallBlockAllocator::map<zelcore::utility::Guid, boost::shared_ptr<EncoderPreset>>;
  using PresetsCallback = boost::function<void(std::int32_t status, const PresetMap& presets)>;
  using EncoderGroupCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<EncoderGroup> group)>;
  using BatchRunningCallback = boost::function<void(ConnectionStatus status, bool running)>;
  /// A failed query reports 0xFFFFFFFF; only the status tells it from a state of that value.
  using StateCallback = boost::function<void(ConnectionStatus status, std::uint32_t state)>;
  /// The new item's id; the null Guid on failure.
  using AddItemCallback = boost::function<void(ConnectionStatus status, const zelcore::utility::Guid& item)>;

  /// Opens nothing: makes the direct client on `session` and a fresh client id. `statusCallback` is
  /// kept and copied, never called by this class.
  EncoderServer(boost::shared_ptr<zeltransport::SocketTransport> transport,
                boost::shared_ptr<zeltransport::Session> session, const StatusCallback& statusCallback);
  /// Copies little, on purpose: the connection, the status callback and the client id. The copy has
  /// no description, formats, callbacks or registrations, and its destruction sends nothing.
  EncoderServer(const EncoderServer& other);
  /// Copies the description, formats, callbacks, handler ids and endpoint. This object's own
  /// registrations are withdrawn first, and registrations stay with the object that made them: the
  /// target takes over none, so its destruction withdraws nothing of the source's.
  EncoderServer& operator=(const EncoderServer& other);
  /// Withdraws the notification handlers (and tells the server, when they were registered) before
  /// anything else. Does not close the session and does not wait for a delivery on another thread.
  ~EncoderServer() override;

  /// Takes the server's description, registers the eight handlers in the process's registry and
  /// sends both registrations with the process's callback endpoint, that of the listener it takes
  /// (orvella/SharedObjects.h) and holds from then on. Called once, by the link, on a shared-owned
  /// object; registers nothing when the object is not owned by a shared pointer. The link holds the
  /// listener already, so this cannot fail to start one.
  void Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
            const SourceTypeMap& sourceTypes, const EncoderFormatList& formatList,
            bool supportsRemoteLinking);

  boost::shared_ptr<zelmarshal::RPCClient> GetRPCClient() const { return mRPCClient; }
  boost::shared_ptr<zeltransport::Session> GetSession() const { return mSession; }
  boost::shared_ptr<zeltransport::Transporter> GetTransporter() const { return mTransport; }
  /// This client's identity towards the encoding server.
  zelcore::utility::Guid GetClientID() const { return mClientID; }

  /// Replaces the content of `formats` with the formats of the handshake.
  virtual void GetFormatList(EncoderFormatList& formats) const;
  /// The presets of the encoder named by its two numbers, as records.
  virtual void GetPresetListForEncoder(const PresetListCallback& callback, const std::uint32_t& fileType,
                                       const std::uint32_t& classID);
  /// The same presets as objects; each answers `fileType` and `classID` as its format's numbers.
  virtual void GetPresetsForFormat(const PresetsCallback& callback, std::uint32_t fileType,
                                   std::uint32_t classID);

  /// A group for a linked source described by `source`. A description that cannot be written (one
  /// holding a capsule parameter of no known type) sends nothing and fails the group.
  virtual void CreateEncoderGroup(const EncoderGroupCallback& callback,
                                  const zelcore::filesupport::File& file, const SourceInfo& source,
                                  PointProduct product);
  /// A group for a file.
  virtual void CreateEncoderGroup(const EncoderGroupCallback& callback,
                                  const zelcore::filesupport::File& file, PointProduct product);

  virtual void RunBatch();
  virtual void StopBatch();
  virtual void PauseBatch();
  /// Lets any process take the foreground first, so that the server may raise its window.
  virtual void BringBatchToFocus();
  /// (success, the answer) or (failure, false).
  virtual void IsBatchRunning(const BatchRunningCallback& callback);

  /// Queues an item. With a Guid, a linked (Orvella) item; without, a file item. The number of texts
  /// chooses the request; every text is sent, empty ones included.
  virtual void AddItem(const zelcore::filesupport::File& file, const zelcore::utility::Guid& guid,
                       PointProduct product, const UTF16String& text1, const UTF16String& text2,
                       const UTF16String& text3, const AddItemCallback& callback);
  virtual void AddItem(const zelcore::filesupport::File& file, PointProduct product, const UTF16String& text1,
                       const UTF16String& text2, const UTF16String& text3, const AddItemCallback& callback);
  virtual void AddItem(const zelcore::filesupport::File& file, const zelcore::utility::Guid& guid,
                       PointProduct product, const UTF16String& text1, const UTF16String& text2,
                       const AddItemCallback& callback);
  virtual void AddItem(const zelcore::filesupport::File& file, PointProduct product, const UTF16String& text1,
                       const UTF16String& text2, const AddItemCallback& callback);
  virtual void AddItem(const zelcore::filesupport::File& file, const zelcore::utility::Guid& guid,
                       PointProduct product, const UTF16String& text1, const AddItemCallback& callback);
  virtual void AddItem(const zelcore::filesupport::File& file, PointProduct product, const UTF16String& text1,
                       const AddItemCallback& callback);

  /// (success, the state the server reports for `id`) or (failure, 0xFFFFFFFF).
  virtual void QueryState(const zelcore::utility::Guid& id, const StateCallback& callback);
  virtual void CancelEncode(const zelcore::utility::Guid& id);

  /// An empty function switches that notification off; nothing is sent to the server.
  virtual void SetErrorCallBack(const ErrorCallback& callback);
  virtual void SetProgressCallBack(const ProgressCallback& callback);
  virtual void SetEventCallBack(const EventCallback& callback);
  virtual void SetFinishedCallBack(const FinishedCallback& callback);
  virtual void SetIngestErrorCallBack(const ErrorCallback& callback);
  virtual void SetIngestProgressCallBack(const ProgressCallback& callback);
  virtual void SetIngestEventCallBack(const EventCallback& callback);
  virtual void SetIngestFinishedCallBack(const FinishedCallback& callback);

  virtual void SetEncoderProperties(const zelcore::utility::Guid& id, const EncoderProperties& properties);

 private:
  struct ORVELLA_HIDDEN Self;

  template <typename... Args>
  void RegisterHandler(zelcore::utility::Guid& handlerID,
                       boost::function<void(const Args&...)> EncoderServer::*callback);
  template <typename... Args>
  void Deliver(boost::function<void(const Args&...)> EncoderServer::*callback, const Args&... args) const;
  template <typename Callback>
  void SetCallback(Callback EncoderServer::*member, const Callback& callback);
  void RegisterCallbacks();
  void UnRegisterCallbacks();
  void Notify(const zelcore::serialization::Value& call) const;
  void SendAddItem(const zelcore::serialization::Value& call, const AddItemCallback& callback) const;
  void SendCreateGroup(const zelcore::serialization::Value& call, const EncoderGroupCallback& callback) const;

  boost::shared_ptr<zeltransport::SocketTransport> mTransport;
  boost::shared_ptr<zelmarshal::RPCClient> mRPCClient;
  boost::shared_ptr<zeltransport::Session> mSession;
  boost::shared_ptr<zelmarshal::RPCServer> mRPCServer;
  StatusCallback mStatusCallback;
  zelcore::utility::Guid mClientID;
  EncoderFormatList mFormatList;

  mutable std::mutex mCallbackMutex;  // guards the eight callbacks below
  ProgressCallback mProgressCallback;
  EventCallback mEventCallback;
  FinishedCallback mFinishedCallback;
  ErrorCallback mErrorCallback;
  ProgressCallback mIngestProgressCallback;
  EventCallback mIngestEventCallback;
  FinishedCallback mIngestFinishedCallback;
  ErrorCallback mIngestErrorCallback;

  bool mCallbacksRegistered = false;
  zelcore::utility::Guid mProgressHandlerID;
  zelcore::utility::Guid mEventHandlerID;
  zelcore::utility::Guid mErrorHandlerID;
  zelcore::utility::Guid mFinishedHandlerID;
  orvellamanager::serverregistrationprotocol::ServerConnection mCallbackEndpoint;
  zelcore::utility::Guid mIngestProgressHandlerID;
  zelcore::utility::Guid mIngestEventHandlerID;
  zelcore::utility::Guid mIngestErrorHandlerID;
  zelcore::utility::Guid mIngestFinishedHandlerID;

  // The weak reference through which the registered handlers reach this object.
  boost::shared_ptr<Self> mSelf;
};

}  // namespace orvella
