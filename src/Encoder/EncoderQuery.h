#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Wire/ReplyStep.h"
#include "zelcore/Serialization.h"
#include "zelmarshal/RPCClient.h"

namespace orvella {

/// Sends the request `call` on `client` (not empty) and calls `callback` once: with `okStatus` and
/// what `read` makes of the reply, or with `failStatus` and `failValue` when the request fails. A
/// reply that `read` cannot read (it throws WireCastError) never reaches the callback: the request
/// then fails and ends in the failure step. The steps hold the callback and `read` only, so a reply
/// after the sender is gone still completes the callback. The request cannot be cancelled.
template <typename Result, typename Status, typename Callback, typename Read>
void SendQuery(const boost::shared_ptr<zelmarshal::RPCClient>& client,
               const zelcore::serialization::Value& call, const Callback& callback, Read read,
               Status okStatus, Status failStatus, const Result& failValue = Result()) {
  client->SendRequest(
      call,
      ReplyStep([read](const zelcore::serialization::Value& reply) -> Result { return read(reply); },
                [callback, okStatus](const Result& result) { callback(okStatus, result); }),
      [callback, failStatus, failValue](std::int32_t, const UTF16String&, std::int64_t) {
        callback(failStatus, failValue);
      },
      0);
}

}  // namespace orvella
