#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "orvella/SharedObjects.h"
#include "src/Model/ServerTestSupport.h"
#include "zelmarshal/RPCClient.h"

/// What the link tests share: reading request ids off the wire and waiting for deliveries.
namespace orvella::servertest {

/// The ids of the requests for `method` in the bytes that arrived, in order.
inline std::vector<std::int64_t> RequestIds(const std::string& bytes, const std::string& method) {
  std::vector<std::int64_t> ids;
  msgpack::unpacker unpacker;
  unpacker.reserve_buffer(bytes.size());
  std::copy(bytes.begin(), bytes.end(), unpacker.buffer());
  unpacker.buffer_consumed(bytes.size());
  msgpack::object_handle handle;
  while (unpacker.next(handle)) {
    const msgpack::object& message = handle.get();
    if (message.type != msgpack::type::ARRAY || message.via.array.size != 4) continue;
    if (message.via.array.ptr[0].as<int>() != 0 || message.via.array.ptr[2].as<std::string>() != method)
      continue;
    ids.push_back(message.via.array.ptr[1].as<std::int64_t>());
  }
  return ids;
}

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
