#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelcore/Serialization.h"

namespace zelmarshal {

/// The MessagePack-RPC forms of messages and values. Internal.
///
/// Signed integers are written in the signed formats and unsigned ones in the unsigned formats,
/// floating values always as float 64, text as str, an empty value as nil.
///
/// The limits below are those of both sides: a session's MessageFramer closes the session on a
/// message beyond them, and writing throws BadValueCast for one that would be (so that only the
/// call fails), as it does for a value of no wire kind.
struct WireFormat {
  /// Bytes of one message.
  static constexpr std::size_t kMaxMessage = std::size_t{64} << 20;
  /// Levels of containers; the message's own array is the first.
  static constexpr std::size_t kMaxDepth = 64;
  /// Objects in one message (containers, elements, keys and members): about 128 MiB decoded.
  static constexpr std::size_t kMaxValues = std::size_t{1} << 20;

  enum MessageType : std::uint32_t { kRequest = 0, kReply = 1, kNotification = 2 };

  /// [0, id, method, arguments] from a call [method, arguments].
  static std::string Request(std::uint32_t id, const zelcore::serialization::Value& call);
  /// [2, method, arguments] from a call [method, arguments].
  static std::string Notification(const zelcore::serialization::Value& call);
  /// [1, id, nil, result].
  static std::string Reply(std::uint32_t id, const zelcore::serialization::Value& result);
  /// [1, id, [code, message], nil].
  static std::string ErrorReply(std::uint32_t id, std::int32_t code, const UTF8String& message);

  /// A message's parts: its type; the id of a request or reply; the method of a request or
  /// notification; the arguments of a request or notification, or the error and result of a reply.
  struct Message {
    MessageType type = kRequest;
    std::uint32_t id = 0;
    std::string_view method;  // into the bytes decoded
    zelcore::serialization::Value error;
    zelcore::serialization::Value body;
  };

  /// One complete message: [0, id, method, arguments], [2, method, arguments] or
  /// [1, id, error, result], with an id of 32 unsigned bits, a method in text and arguments that are
  /// an array or nil. Only its values become values of the model; the rest is read where it lies.
  /// Returns false for bytes that are no such message, as Decode does for bytes that are none.
  static bool DecodeMessage(const char* data, std::size_t size, Message& out);

  /// The value of one complete MessagePack object. Returns false for bytes that are none, or that
  /// hold a kind the model lacks (ext, a map key that is not text).
  static bool Decode(const char* data, std::size_t size, zelcore::serialization::Value& out);
};

}  // namespace zelmarshal
