#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <msgpack.hpp>
#include <string>
#include <vector>

namespace orvella::peers {

/// Calls `visit` with each message among the raw bytes a peer received, in arrival order.
inline void ForEachMessage(const std::string& bytes,
                           const std::function<void(const msgpack::object&)>& visit) {
  msgpack::unpacker unpacker;
  unpacker.reserve_buffer(bytes.size());
  std::copy(bytes.begin(), bytes.end(), unpacker.buffer());
  unpacker.buffer_consumed(bytes.size());
  msgpack::object_handle handle;
  while (unpacker.next(handle)) visit(handle.get());
}

/// The ids of the requests for `method` among the raw bytes a peer received, in arrival order.
inline std::vector<std::int64_t> RequestIds(const std::string& bytes, const std::string& method) {
  std::vector<std::int64_t> ids;
  ForEachMessage(bytes, [&](const msgpack::object& message) {
    if (message.type != msgpack::type::ARRAY || message.via.array.size != 4) return;
    if (message.via.array.ptr[0].as<int>() != 0 || message.via.array.ptr[2].as<std::string>() != method)
      return;
    ids.push_back(message.via.array.ptr[1].as<std::int64_t>());
  });
  return ids;
}

/// The methods of the requests and notifications among the raw bytes, in arrival order.
inline std::vector<std::string> Methods(const std::string& bytes) {
  std::vector<std::string> methods;
  ForEachMessage(bytes, [&](const msgpack::object& message) {
    if (message.type != msgpack::type::ARRAY || message.via.array.size < 3) return;
    const int kind = message.via.array.ptr[0].as<int>();
    if (kind == 0) methods.push_back(message.via.array.ptr[2].as<std::string>());
    if (kind == 2) methods.push_back(message.via.array.ptr[1].as<std::string>());
  });
  return methods;
}

}  // namespace orvella::peers
