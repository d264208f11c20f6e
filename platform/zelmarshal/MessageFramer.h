#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelmarshal {

/// Cuts a byte stream into whole MessagePack objects without decoding them. Internal.
///
/// It walks the structure as bytes arrive and keeps only counts, so a length that a message merely
/// claims allocates nothing: the buffer grows with the bytes that really came. A message longer
/// than `maxMessage`, nested deeper than `maxDepth` or holding more than `maxValues` objects (each
/// container, element, key and member counts), and bytes that start no object, are errors. The
/// last bound keeps what a message decodes to in proportion to its limit: a value one byte long
/// decodes to about a hundred. Once the bytes of a large message have been handed out, its buffer
/// gives back what it grew by. Not thread-safe: one reader feeds it.
class MessageFramer {
 public:
  enum class Status { kNeedMore, kMessage, kBad };

  MessageFramer(std::size_t maxMessage, std::size_t maxDepth, std::size_t maxValues);

  void Append(const char* data, std::size_t size);

  /// The next whole message: on kMessage, [data, data + size) stays valid until the next call.
  Status Next(const char*& data, std::size_t& size);

  /// Why the last kBad was returned.
  const std::string& Error() const { return mError; }

  /// Bytes the buffer holds allocated. Once a large message has been handed out, it is back near
  /// the size of a read, so that one large message costs no memory for the rest of the session.
  std::size_t Allocated() const { return mBuffer.capacity(); }

 private:
  Status Bad(std::string why);
  /// Drops the bytes before mBegin; a buffer grown far beyond what it still holds is given back.
  void Compact();

  const std::size_t mMaxMessage;
  const std::size_t mMaxDepth;
  const std::size_t mMaxValues;
  std::string mBuffer;
  std::size_t mBegin = 0;  // start of the message being scanned
  std::size_t mPos = 0;    // first byte not yet scanned
  bool mScanning = false;
  std::size_t mValues = 0;                // objects met so far in the message being scanned
  std::vector<std::uint64_t> mRemaining;  // objects still expected at each open level
  std::string mError;
};

}  // namespace zelmarshal
