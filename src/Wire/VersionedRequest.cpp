#include "Wire/VersionedRequest.h"

#include "zelmarshal/ErrorCode.h"

namespace orvella {

std::int64_t VersionedRequest::Send(const boost::shared_ptr<zelmarshal::RPCClient>& client,
                                    const zelcore::serialization::Value& versionedCall,
                                    const zelcore::serialization::Value& plainCall, const ReplyStep& ok,
                                    const zelmarshal::FailureHandlerFunction& fail, std::int64_t id,
                                    const FallBack& fallBack) {
  // The client is held weakly: a pending request keeps its session, not the client, alive.
  const boost::weak_ptr<zelmarshal::RPCClient> weakClient = client;
  const zelmarshal::FailureHandlerFunction versionedFailed =
      [weakClient, plainCall, ok, fail, fallBack](std::int32_t, const UTF16String&, std::int64_t failedId) {
        const PlainSend sendPlain = [weakClient, plainCall, ok, fail, failedId] {
          if (const boost::shared_ptr<zelmarshal::RPCClient> plainClient = weakClient.lock()) {
            plainClient->SendRequest(plainCall, ok, fail, failedId);
          } else if (fail) {
            fail(zelmarshal::kErrorNoSession, u"the client was released", failedId);
          }
        };
        if (fallBack) {
          fallBack(sendPlain);
        } else {
          sendPlain();
        }
      };
  return client->SendRequest(versionedCall, ok, versionedFailed, id);
}

}  // namespace orvella
