#pragma once

#include <algorithm>
#include <cstdint>
#include <msgpack.hpp>
#include <string>
#include <vector>

namespace orvella::peers {

/// The ids of the requests for `method` among the raw bytes a peer received, in arrival order.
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

}  // namespace orvella::peers
