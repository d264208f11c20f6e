#include "zelmarshal/MessageFramer.h"

namespace zelmarshal {

namespace {

// What the buffer may keep allocated once it holds little: sixteen of a session's 64 KiB reads.
// One large message would otherwise keep up to twice the size limit for the rest of the session.
constexpr std::size_t kKeptBuffer = std::size_t{1} << 20;

std::uint64_t BigEndian(const unsigned char* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

MessageFramer::MessageFramer(std::size_t maxMessage, std::size_t maxDepth, std::size_t maxValues)
    : mMaxMessage(maxMessage), mMaxDepth(maxDepth), mMaxValues(maxValues) {}

void MessageFramer::Append(const char* data, std::size_t size) {
  if (mBegin > 0 && (mBegin == mBuffer.size() || mBegin >= (std::size_t{1} << 20))) Compact();
  mBuffer.append(data, size);
}

void MessageFramer::Compact() {
  mBuffer.erase(0, mBegin);
  mPos -= mBegin;
  mBegin = 0;
  if (mBuffer.capacity() > kKeptBuffer && mBuffer.size() <= kKeptBuffer / 2)
    std::string(mBuffer).swap(mBuffer);
}

MessageFramer::Status MessageFramer::Bad(std::string why) {
  mError = std::move(why);
  return Status::kBad;
}

MessageFramer::Status MessageFramer::Next(const char*& data, std::size_t& size) {
  if (!mScanning) {
    if (mBegin == mBuffer.size()) {
      // Everything handed out is no longer needed: a session that now pauses keeps no large buffer.
      if (mBegin > 0) Compact();
      return Status::kNeedMore;
    }
    mRemaining.assign(1, 1);
    mPos = mBegin;
    mValues = 0;
    mScanning = true;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(mBuffer.data());
  const std::size_t end = mBuffer.size();
  while (!mRemaining.empty()) {
    if (mRemaining.back() == 0) {
      mRemaining.pop_back();
      continue;
    }
    if (mPos >= end) break;
    const unsigned char b = bytes[mPos];
    std::size_t header = 1;  // bytes of the header
    int lengthWidth = 0;     // width of the big-endian length or count after the type byte
    std::uint64_t payload = 0;
    std::uint64_t children = 0;
    bool counted = false;    // the length counts children rather than payload bytes
    bool container = false;  // an array or a map opens a level, even when empty
    int childFactor = 1;
    if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
    } else if (b <= 0x8f) {
      children = 2u * (b & 0x0fu);
      container = true;
    } else if (b <= 0x9f) {
      children = b & 0x0fu;
      container = true;
    } else if (b <= 0xbf) {
      payload = b & 0x1fu;
    } else {
      switch (b) {
        case 0xc4:
        case 0xd9:
          lengthWidth = 1;
          break;
        case 0xc5:
        case 0xda:
          lengthWidth = 2;
          break;
        case 0xc6:
        case 0xdb:
          lengthWidth = 4;
          break;
        case 0xc7:
          lengthWidth = 1;
          header = 2;
          break;  // ext: one type byte follows the length
        case 0xc8:
          lengthWidth = 2;
          header = 2;
          break;
        case 0xc9:
          lengthWidth = 4;
          header = 2;
          break;
        case 0xca:
          payload = 4;
          break;
        case 0xcb:
          payload = 8;
          break;
        case 0xcc:
        case 0xd0:
          payload = 1;
          break;
        case 0xcd:
        case 0xd1:
          payload = 2;
          break;
        case 0xce:
        case 0xd2:
          payload = 4;
          break;
        case 0xcf:
        case 0xd3:
          payload = 8;
          break;
        case 0xd4:
          payload = 2;
          break;
        case 0xd5:
          payload = 3;
          break;
        case 0xd6:
          payload = 5;
          break;
        case 0xd7:
          payload = 9;
          break;
        case 0xd8:
          payload = 17;
          break;
        case 0xdc:
          lengthWidth = 2;
          counted = true;
          break;
        case 0xdd:
          lengthWidth = 4;
          counted = true;
          break;
        case 0xde:
          lengthWidth = 2;
          counted = true;
          childFactor = 2;
          break;
        case 0xdf:
          lengthWidth = 4;
          counted = true;
          childFactor = 2;
          break;
        default:
          return Bad("a byte that starts no MessagePack object");
      }
    }
    if (lengthWidth > 0) {
      if (mPos + 1 + static_cast<std::size_t>(lengthWidth) > end) break;
      const std::uint64_t length = BigEndian(bytes + mPos + 1, lengthWidth);
      header += static_cast<std::size_t>(lengthWidth);
      if (counted) {
        container = true;
        children = length * static_cast<std::uint64_t>(childFactor);
      } else {
        payload = length;
      }
    }
    if (payload > mMaxMessage || children > mMaxMessage)
      return Bad("a message claims more than the size limit");
    if (children > mMaxValues) return Bad("a message holding too many values");
    if (mPos + header + payload - mBegin > mMaxMessage) return Bad("a message over the size limit");
    if (mPos + header + payload > end) break;
    if (++mValues > mMaxValues) return Bad("a message holding too many values");
    mPos += header + static_cast<std::size_t>(payload);
    --mRemaining.back();
    if (container && mRemaining.size() > mMaxDepth) return Bad("a message nested too deeply");
    if (children > 0) mRemaining.push_back(children);
  }
  if (!mRemaining.empty()) {
    if (end - mBegin > mMaxMessage) return Bad("a message over the size limit");
    return Status::kNeedMore;
  }
  data = mBuffer.data() + mBegin;
  size = mPos - mBegin;
  mBegin = mPos;
  mScanning = false;
  return Status::kMessage;
}

}  // namespace zelmarshal
