/*
 * Adds output items to one encoder group on the server. The client and group ids from Init head
 * the calls sent here. AddOutputItem makes its result object before the request, fills it from the
 * reply and hands it to the callback; without a client, or when the request fails, the callback
 * gets a failure status and an empty pointer.
 */
#include "orvella/EncoderGroup.h"

#include "Encoder/EncoderConverters.h"
#include "Encoder/PendingObject.h"
#include "Wire/MethodNames.h"
#include "Wire/ReplyStep.h"
#include "orvella/SharedObjects.h"

namespace orvella {

EncoderGroup::EncoderGroup(boost::shared_ptr<zeltransport::SocketTransport> transport,
                           boost::shared_ptr<zeltransport::Session> session,
                           boost::shared_ptr<zelmarshal::RPCClient> rpcClient)
    : mTransport(std::move(transport)), mSession(std::move(session)), mRPCClient(std::move(rpcClient)) {}

// Copies nothing: a copy has no client, so AddOutputItem on it fails and
// DeleteCacheAfterCompletion does nothing. Assignment does take over the connection and the ids.
EncoderGroup::EncoderGroup(const EncoderGroup& /*other*/) {}

EncoderGroup& EncoderGroup::operator=(const EncoderGroup& other) = default;

EncoderGroup::~EncoderGroup() = default;

void EncoderGroup::Init(const Guid& clientID, const Guid& id) {
  mClientID = clientID;
  mID = id;
}

Guid EncoderGroup::GetID() const { return mID; }

void EncoderGroup::AddOutputItem(AddOutputItemCallback callback, std::uint32_t classID,
                                 std::uint32_t fileType, const File& file) {
  if (!mRPCClient) {
    // Posted, not called, so the callback never runs inside AddOutputItem.
    GetSharedExecutor()->Post([callback] { callback(kConnectionStatusFailure, {}); });
    return;
  }
  const zelcore::serialization::Value call =
      BuildCallWithOutputItem(methods::kAddOutputItem, mClientID, mID, classID, fileType, file);
  // The item takes its own references to the connection and the steps do not capture this group,
  // so the group may be gone when the reply comes.
  const PendingObject<EncoderOutputItem> pending(
      boost::make_shared<EncoderOutputItem>(mTransport, mSession, mRPCClient));
  mRPCClient->SendRequest(
      call,
      ReplyStep(
          [](const zelcore::serialization::Value& reply) {
            return GetEncoderOutputItemInfoProperty(reply, "value");
          },
          [pending, callback](const EncoderOutputItemInfo& info) {
            // File type precedes class id here, the reverse of the call above; both are 32-bit
            // integers, so the compiler would accept a swap.
            pending->Init(info.mEncoderID, info.mFormatName, info.mEncoderType.mFileType,
                          info.mEncoderType.mClassID, info.mPresetList);
            callback(kConnectionStatusSuccess, pending.Take());
          }),
      [pending, callback](std::int32_t, const UTF16String&, std::int64_t) {
        pending.Drop();
        callback(kConnectionStatusFailure, {});
      },
      0);
}

void EncoderGroup::DeleteCacheAfterCompletion(const Dir& folder) {
  if (mRPCClient) {
    mRPCClient->SendNotification(
        BuildCallWithTwoGuidsAndDir(methods::kDeleteCacheAfterCompletion, mClientID, mID, folder));
  }
}

}  // namespace orvella
