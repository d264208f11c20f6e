/*
 * Drives the encoder over one connection: it creates groups, adds items, controls the batch, and
 * passes the server's notifications to the host's callbacks. Questions go out as requests whose
 * reply or failure reaches the caller's callback; commands go out as notifications and report
 * nothing back. Init stores the server's description and registers eight handlers, whose ids are
 * then told to the server. A notification finds its handler by id, and the handler looks up the
 * callback set at that moment under mCallbackMutex. Destruction and assignment withdraw the
 * handlers this object registered.
 */
#include "orvella/EncoderServer.h"

#include <boost/make_shared.hpp>

#include "Encoder/EncoderConverters.h"
#include "Encoder/EncoderQuery.h"
#include "Encoder/PendingObject.h"
#include "Utils/CallbackListener.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/ReplyStep.h"
#include "orvella/SharedObjects.h"
#include "windows/Windows.h"
#include "zelmarshal/FunctionNotificationHandler.h"
#include "zelmarshal/MessageRegistrar.h"

namespace orvella {

// The weak link the notification handlers go through. Each EncoderServer makes its own, copies
// included, so handlers bound through one object do not deliver to another.
struct EncoderServer::Self {
  utils::WeakSelf<EncoderServer> weak;
};

namespace {

// The two preset queries report these plain numbers, while the other queries report a connection
// status.
constexpr std::int32_t kPresetsAnswered = 0;
constexpr std::int32_t kPresetsFailed = -1;
// Handed out by QueryState together with the failure status, so that a failed query does not look
// like state 0.
constexpr std::uint32_t kStateUnknown = 0xFFFFFFFF;

}  // namespace

// The client must get `session` before mSession moves it away. Members are initialised in the
// order of their declaration, so mRPCClient has to stay declared ahead of mSession. Handlers
// cannot be registered here, as weak_from_this() is still empty during construction; Init does it.
EncoderServer::EncoderServer(boost::shared_ptr<zeltransport::SocketTransport> transport,
                             boost::shared_ptr<zeltransport::Session> session,
                             const StatusCallback& statusCallback)
    : mTransport(std::move(transport)),
      mRPCClient(boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient")),
      mSession(std::move(session)),
      mStatusCallback(statusCallback),
      mClientID(Guid::CreateUnique()),
      mSelf(boost::make_shared<Self>()) {}

// A copy starts with an empty description on purpose: only the connection is shared.
EncoderServer::EncoderServer(const EncoderServer& other)  // NOLINT(bugprone-copy-constructor-init)
    : ServerInfo(),
      boost::enable_shared_from_this<EncoderServer>(),
      mTransport(other.mTransport),
      mRPCClient(other.mRPCClient),
      mSession(other.mSession),
      mStatusCallback(other.mStatusCallback),
      mClientID(other.mClientID),
      mSelf(boost::make_shared<Self>()) {}

EncoderServer& EncoderServer::operator=(const EncoderServer& other) {
  if (this == &other) return *this;
  // Must come before the members change: the withdrawal has to name this object's own ids and go
  // out on its old connection.
  UnRegisterCallbacks();
  ServerInfo::operator=(other);
  mTransport = other.mTransport;
  mRPCClient = other.mRPCClient;
  mSession = other.mSession;
  mRPCServer = other.mRPCServer;
  mStatusCallback = other.mStatusCallback;
  mClientID = other.mClientID;
  mFormatList = other.mFormatList;
  // The replaced callbacks may hold the host's objects: as a setter's, they die after the locks.
  ProgressCallback progress, ingestProgress;
  EventCallback event, ingestEvent;
  FinishedCallback finished, ingestFinished;
  ErrorCallback error, ingestError;
  {
    // Takes both mutexes in one step, so that two threads assigning a = b and b = a at the same
    // time cannot deadlock.
    std::scoped_lock lock(mCallbackMutex, other.mCallbackMutex);
    progress = std::exchange(mProgressCallback, other.mProgressCallback);
    event = std::exchange(mEventCallback, other.mEventCallback);
    finished = std::exchange(mFinishedCallback, other.mFinishedCallback);
    error = std::exchange(mErrorCallback, other.mErrorCallback);
    ingestProgress = std::exchange(mIngestProgressCallback, other.mIngestProgressCallback);
    ingestEvent = std::exchange(mIngestEventCallback, other.mIngestEventCallback);
    ingestFinished = std::exchange(mIngestFinishedCallback, other.mIngestFinishedCallback);
    ingestError = std::exchange(mIngestErrorCallback, other.mIngestErrorCallback);
  }
  // The handlers named by these ids reach `other`, which withdraws them itself.
  mCallbacksRegistered = false;
  // Copied as plain values. With the flag cleared, this object does not withdraw them, and its
  // next RegisterCallbacks replaces them with fresh ids.
  mProgressHandlerID = other.mProgressHandlerID;
  mEventHandlerID = other.mEventHandlerID;
  mErrorHandlerID = other.mErrorHandlerID;
  mFinishedHandlerID = other.mFinishedHandlerID;
  mCallbackEndpoint = other.mCallbackEndpoint;
  mIngestProgressHandlerID = other.mIngestProgressHandlerID;
  mIngestEventHandlerID = other.mIngestEventHandlerID;
  mIngestErrorHandlerID = other.mIngestErrorHandlerID;
  mIngestFinishedHandlerID = other.mIngestFinishedHandlerID;
  return *this;
}

EncoderServer::~EncoderServer() {
  // Closed before the handlers are withdrawn, as a notification may arrive on another thread
  // meanwhile. The message to the server can still be sent, because the members outlive this body.
  mSelf->weak.Close();
  UnRegisterCallbacks();
}

// The object must already be owned by a shared_ptr, or no handler is registered. A second call
// replaces the description but keeps the handlers that are already in place.
void EncoderServer::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                         const SourceTypeMap& sourceTypes, const EncoderFormatList& formatList,
                         bool supportsRemoteLinking) {
  // Has to be set before RegisterCallbacks, which derives the callback endpoint from it.
  mRPCServer = GetSharedRPCServer();
  ServerInfo::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
  mFormatList = formatList;
  RegisterCallbacks();
}

// The notifications: one handler each, registered under the text of a fresh Guid, that reaches this
// object only while it lives and delivers to the callback set at that moment.
template <typename... Args>
void EncoderServer::RegisterHandler(Guid& handlerID,
                                    boost::function<void(const Args&...)> EncoderServer::*callback) {
  handlerID = Guid::CreateUnique();
  // Binds the pointer to the member, not the callback it holds now, so a callback set later takes
  // effect without a new registration.
  const boost::function<void(Args...)> deliver = mSelf->weak.Bind(
      [callback](EncoderServer& self, const Args&... args) { self.Deliver(callback, args...); });
  zelmarshal::MessageRegistrar::Instance()->Register(
      handlerID.AsUTF8String(),
      boost::make_shared<zelmarshal::FunctionNotificationHandler<void(Args...)>>(deliver));
}

// Copies the callback under the lock and calls it after the lock is released, so a callback may
// itself call a setter; with the lock held that would deadlock on mCallbackMutex. The price is
// that a callback just replaced can still be running, or start once more, after its setter has
// returned.
template <typename... Args>
void EncoderServer::Deliver(boost::function<void(const Args&...)> EncoderServer::*callback,
                            const Args&... args) const {
  boost::function<void(const Args&...)> current;
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    current = this->*callback;
  }
  if (current) current(args...);
}

// Works before and after Init, since the handlers look the member up on each delivery. An empty
// callback switches delivery off.
template <typename Callback>
void EncoderServer::SetCallback(Callback EncoderServer::*member, const Callback& callback) {
  Callback previous;
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    previous = std::exchange(this->*member, callback);
  }
  // `previous` dies here, outside the lock: it may hold the host's objects.
}

// Does nothing when the handlers are already registered. The local handlers are in place before
// the server hears of their ids, so a notification it sends straight away finds its target.
void EncoderServer::RegisterCallbacks() {
  if (mCallbacksRegistered) return;
  mSelf->weak.Init(weak_from_this());
  // No shared_ptr owns the object, so the handlers would have nothing to reach. The flag stays
  // false and a later call can try again.
  if (mSelf->weak.Weak().expired()) return;
  // The ids go out in this order in every message; the callbacks are declared in another.
  RegisterHandler(mProgressHandlerID, &EncoderServer::mProgressCallback);
  RegisterHandler(mEventHandlerID, &EncoderServer::mEventCallback);
  RegisterHandler(mErrorHandlerID, &EncoderServer::mErrorCallback);
  RegisterHandler(mFinishedHandlerID, &EncoderServer::mFinishedCallback);
  RegisterHandler(mIngestProgressHandlerID, &EncoderServer::mIngestProgressCallback);
  RegisterHandler(mIngestEventHandlerID, &EncoderServer::mIngestEventCallback);
  RegisterHandler(mIngestErrorHandlerID, &EncoderServer::mIngestErrorCallback);
  RegisterHandler(mIngestFinishedHandlerID, &EncoderServer::mIngestFinishedCallback);
  // Kept in a member because the withdrawal must send the same endpoint again.
  mCallbackEndpoint = utils::CallbackEndpointOf(mRPCServer);
  Notify(BuildCallWithEncoderCallbacks(methods::kRegisterEncoderServerCallbacks, mClientID,
                                       mProgressHandlerID, mEventHandlerID, mErrorHandlerID,
                                       mFinishedHandlerID, mCallbackEndpoint));
  // Carries no endpoint, unlike the message before it.
  Notify(BuildCallWithEncoderIngestCallbacks(methods::kRegisterEncoderServerIngestCallbacks, mClientID,
                                             mIngestProgressHandlerID, mIngestEventHandlerID,
                                             mIngestErrorHandlerID, mIngestFinishedHandlerID));
  mCallbacksRegistered = true;
}

// Acts only for handlers this object registered itself: a copied or assigned object that has not
// registered since holds a false flag, and so cannot withdraw those of its source. Clearing the
// flag at the end makes a second call harmless.
void EncoderServer::UnRegisterCallbacks() {
  if (!mCallbacksRegistered) return;
  zelmarshal::MessageRegistrar* registrar = zelmarshal::MessageRegistrar::Instance();
  for (const Guid* id : {&mProgressHandlerID, &mEventHandlerID, &mErrorHandlerID, &mFinishedHandlerID,
                         &mIngestProgressHandlerID, &mIngestEventHandlerID, &mIngestErrorHandlerID,
                         &mIngestFinishedHandlerID}) {
    registrar->UnRegister(id->AsUTF8String());
  }
  // No message names the ingest handlers: the server drops them with the others.
  Notify(BuildCallWithEncoderCallbacks(methods::kUnRegisterEncoderServerCallbacks, mClientID,
                                       mProgressHandlerID, mEventHandlerID, mErrorHandlerID,
                                       mFinishedHandlerID, mCallbackEndpoint));
  mCallbacksRegistered = false;
}

void EncoderServer::Notify(const zelcore::serialization::Value& call) const {
  if (mRPCClient) mRPCClient->SendNotification(call);
}

void EncoderServer::GetFormatList(EncoderFormatList& formats) const { formats = mFormatList; }

// Uses the same call as EncoderGroup::AddOutputItem, with a default Guid and File in place of the
// group and the file. The class id goes before the file type, the reverse of the parameters: file
// type 7 and class id 9 are sent as 9, 7.
void EncoderServer::GetPresetListForEncoder(const PresetListCallback& callback, const std::uint32_t& fileType,
                                            const std::uint32_t& classID) {
  SendQuery<PresetInfoMap>(
      mRPCClient,
      BuildCallWithOutputItem(methods::kAddOutputItem, mClientID, Guid(), classID, fileType, File()),
      callback,
      [](const zelcore::serialization::Value& reply) {
        // Keeps just the presets; the encoder id and format name in the reply are dropped.
        return GetEncoderOutputItemInfoProperty(reply, "value").mPresetList;
      },
      kPresetsAnswered, kPresetsFailed);
}

// Sends the same request as GetPresetListForEncoder, but turns each entry into an EncoderPreset
// that can query the server by itself.
void EncoderServer::GetPresetsForFormat(const PresetsCallback& callback, std::uint32_t fileType,
                                        std::uint32_t classID) {
  // Copies, so that a reply after this object is gone still makes presets on its connection.
  SendQuery<PresetMap>(
      mRPCClient,
      BuildCallWithOutputItem(methods::kAddOutputItem, mClientID, Guid(), classID, fileType, File()),
      callback,
      [transport = mTransport, session = mSession, client = mRPCClient, fileType,
       classID](const zelcore::serialization::Value& reply) {
        PresetMap presets;
        for (const auto& [id, info] : GetEncoderOutputItemInfoProperty(reply, "value").mPresetList) {
          auto preset = boost::make_shared<EncoderPreset>(transport, session, client);
          // The description comes from the reply, but file type and class id are those asked for,
          // because the preset sends them back as part of its key.
          preset->Init(info.mID, info.mName, info.mType, info.mIsMatchSource, info.mDoAudio, info.mDoVideo,
                       fileType, classID);
          presets.emplace(id, std::move(preset));
        }
        return presets;
      },
      kPresetsAnswered, kPresetsFailed);
}

// The group object is made before the request and gets its id only from the reply. The client id
// is captured by value and the steps do not use this object, so a group can still be completed
// after the server object is gone.
void EncoderServer::SendCreateGroup(const zelcore::serialization::Value& call,
                                    const EncoderGroupCallback& callback) const {
  const PendingObject<EncoderGroup> pending(
      boost::make_shared<EncoderGroup>(mTransport, mSession, mRPCClient));
  mRPCClient->SendRequest(
      call,
      ReplyStep([](const zelcore::serialization::Value& reply) { return GetGuidProperty(reply, "value"); },
                [pending, callback, clientID = mClientID](const Guid& id) {
                  pending->Init(clientID, id);
                  callback(kConnectionStatusSuccess, pending.Take());
                }),
      [pending, callback](std::int32_t, const UTF16String&, std::int64_t) {
        pending.Drop();
        callback(kConnectionStatusFailure, {});
      },
      0);
}

// Groups a source described by `source`; the overload below takes a file and product alone and
// uses a different method.
void EncoderServer::CreateEncoderGroup(const EncoderGroupCallback& callback, const File& file,
                                       const SourceInfo& source, PointProduct product) {
  zelcore::serialization::Value call;
  // Covers only the writing of the arguments. Sending stays outside, so an exception from it is
  // not reported as a failed group.
  try {
    call = BuildCallWithFileSourceInfoAndPointProduct(methods::kCreateOrvellaGroup, file, source, product);
  } catch (const std::exception&) {
    // A description that cannot be written (a capsule parameter of no known type, as a peer's
    // description may read) sends nothing; the group fails as a request would, never inside this call.
    GetSharedExecutor()->Post([callback] { callback(kConnectionStatusFailure, {}); });
    return;
  }
  SendCreateGroup(call, callback);
}

void EncoderServer::CreateEncoderGroup(const EncoderGroupCallback& callback, const File& file,
                                       PointProduct product) {
  SendCreateGroup(BuildCallWithFileAndPointProduct(methods::kCreateFileGroup, file, product), callback);
}

// The batch commands carry no arguments, not even the client id, and nothing tells the caller
// whether they were carried out.
void EncoderServer::RunBatch() { Notify(BuildCallWithNoArguments(methods::kRunBatch)); }
void EncoderServer::StopBatch() { Notify(BuildCallWithNoArguments(methods::kStopBatch)); }
void EncoderServer::PauseBatch() { Notify(BuildCallWithNoArguments(methods::kPauseBatch)); }

// Windows lets a process take the foreground only with permission, so this process passes on its
// own right before asking the server to come forward. In the other order the server could try too
// early and be refused. The call has an effect only while this process may set the foreground
// itself.
void EncoderServer::BringBatchToFocus() {
  ::AllowSetForegroundWindow(ASFW_ANY);
  Notify(BuildCallWithNoArguments(methods::kBringBatchToFocus));
}

// A failure also delivers false, so the status must be read before the answer.
void EncoderServer::IsBatchRunning(const BatchRunningCallback& callback) {
  SendQuery<bool>(
      mRPCClient, BuildCallWithNoArguments(methods::kIsBatchRunning), callback,
      [](const zelcore::serialization::Value& reply) { return GetBoolProperty(reply, "value"); },
      kConnectionStatusSuccess, kConnectionStatusFailure);
}

void EncoderServer::QueryState(const Guid& id, const StateCallback& callback) {
  SendQuery<std::uint32_t>(
      mRPCClient, BuildCallWithGuid(methods::kQueryState, id), callback,
      [](const zelcore::serialization::Value& reply) { return GetULongProperty(reply, "value"); },
      kConnectionStatusSuccess, kConnectionStatusFailure, kStateUnknown);
}

// Shared end of the AddItem overloads: delivers the Guid from the reply, or a default Guid with
// the failure status.
void EncoderServer::SendAddItem(const zelcore::serialization::Value& call,
                                const AddItemCallback& callback) const {
  SendQuery<Guid>(
      mRPCClient, call, callback,
      [](const zelcore::serialization::Value& reply) { return GetGuidProperty(reply, "value"); },
      kConnectionStatusSuccess, kConnectionStatusFailure);
}

// The overloads differ in two ways, and each combination has its own method: whether a Guid
// follows the file, and how many texts are given. One text uses the plain name, two the name
// ending in 1, three the one ending in 2. A file with a Guid and three texts thus goes to
// kAddOrvellaItem2, and a file with two texts and no Guid to kAddFileItem1.
void EncoderServer::AddItem(const File& file, const Guid& guid, PointProduct product,
                            const UTF16String& text1, const UTF16String& text2, const UTF16String& text3,
                            const AddItemCallback& callback) {
  SendAddItem(BuildCallWithOrvellaItem2(methods::kAddOrvellaItem2, mClientID, file, guid, product, text1,
                                        text2, text3),
              callback);
}

void EncoderServer::AddItem(const File& file, PointProduct product, const UTF16String& text1,
                            const UTF16String& text2, const UTF16String& text3,
                            const AddItemCallback& callback) {
  SendAddItem(BuildCallWithFileItem2(methods::kAddFileItem2, mClientID, file, product, text1, text2, text3),
              callback);
}

void EncoderServer::AddItem(const File& file, const Guid& guid, PointProduct product,
                            const UTF16String& text1, const UTF16String& text2,
                            const AddItemCallback& callback) {
  SendAddItem(
      BuildCallWithOrvellaItem1(methods::kAddOrvellaItem1, mClientID, file, guid, product, text1, text2),
      callback);
}

void EncoderServer::AddItem(const File& file, PointProduct product, const UTF16String& text1,
                            const UTF16String& text2, const AddItemCallback& callback) {
  SendAddItem(BuildCallWithFileItem1(methods::kAddFileItem1, mClientID, file, product, text1, text2),
              callback);
}

void EncoderServer::AddItem(const File& file, const Guid& guid, PointProduct product,
                            const UTF16String& text1, const AddItemCallback& callback) {
  SendAddItem(BuildCallWithOrvellaItem(methods::kAddOrvellaItem, mClientID, file, guid, product, text1),
              callback);
}

void EncoderServer::AddItem(const File& file, PointProduct product, const UTF16String& text1,
                            const AddItemCallback& callback) {
  SendAddItem(BuildCallWithFileItem(methods::kAddFileItem, mClientID, file, product, text1), callback);
}

// Sent as a notification: an id the server does not know raises no error here.
void EncoderServer::CancelEncode(const Guid& id) { Notify(BuildCallWithGuid(methods::kCancelEncode, id)); }

void EncoderServer::SetEncoderProperties(const Guid& id, const EncoderProperties& properties) {
  Notify(BuildCallWithGuidAndEncoderProperties(methods::kSetEncoderProperties, id, properties));
}

// The setters send nothing to the server; they only swap the local callback. An ingest callback
// has the same type as its plain counterpart, so the compiler would not notice a setter that names
// the wrong member.
void EncoderServer::SetErrorCallBack(const ErrorCallback& callback) {
  SetCallback(&EncoderServer::mErrorCallback, callback);
}
void EncoderServer::SetProgressCallBack(const ProgressCallback& callback) {
  SetCallback(&EncoderServer::mProgressCallback, callback);
}
void EncoderServer::SetEventCallBack(const EventCallback& callback) {
  SetCallback(&EncoderServer::mEventCallback, callback);
}
void EncoderServer::SetFinishedCallBack(const FinishedCallback& callback) {
  SetCallback(&EncoderServer::mFinishedCallback, callback);
}
// The ingest callbacks are separate slots with their own handler ids: setting one leaves its plain
// counterpart as it was, and neither stands in for the other when empty.
void EncoderServer::SetIngestErrorCallBack(const ErrorCallback& callback) {
  SetCallback(&EncoderServer::mIngestErrorCallback, callback);
}
void EncoderServer::SetIngestProgressCallBack(const ProgressCallback& callback) {
  SetCallback(&EncoderServer::mIngestProgressCallback, callback);
}
void EncoderServer::SetIngestEventCallBack(const EventCallback& callback) {
  SetCallback(&EncoderServer::mIngestEventCallback, callback);
}
void EncoderServer::SetIngestFinishedCallBack(const FinishedCallback& callback) {
  SetCallback(&EncoderServer::mIngestFinishedCallback, callback);
}

}  // namespace orvella
