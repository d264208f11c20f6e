#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "orvella/SharedObjects.h"
#include "peers/RequestIds.h"
#include "src/Model/ServerTestSupport.h"
#include "zelmarshal/RPCClient.h"

/// What the link tests share: reading request ids off the wire and waiting for deliveries.
namespace orvella::servertest {

using peers::RequestIds;

/// Returns once everything `client`'s peer answered so far has been delivered.
inline void Flush(zelmarshal::RPCClient& client) {
  auto done = std::make_shared<Log<int>>();
  client.SendRequest(
      zelcore::serialization::BuildCall("test.Flush", peers::List({})),
      [done](const Value&, std::int64_t) { done->Add(0); },
      [done](std::int32_t, const UTF16String&, std::int64_t) { done->Add(1); });
  ASSERT_TRUE(done->WaitFor(1));
}

/// Returns once the tasks posted to the shared executor so far have run.
inline void FlushSharedExecutor() { GetSharedExecutor()->Flush(); }

}  // namespace orvella::servertest
