#include "zelmarshal/WireFormat.h"

#include <algorithm>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <cstring>
#include <msgpack.hpp>
#include <vector>

#include "zelmarshal/ReadError.h"

namespace zelmarshal {

namespace {

using zelcore::serialization::Array;
using zelcore::serialization::Object;
using zelcore::serialization::Value;

struct Buffer {
  std::string bytes;
  void write(const char* data, std::size_t size) {
    if (size > WireFormat::kMaxMessage - bytes.size()) throw BadValueCast("the message is over 64 MiB");
    bytes.append(data, size);
  }
};

// Writes one message object by object, and refuses with BadValueCast what the peer's reader
// (MessageFramer under the same limits) would close the session for: over kMaxMessage bytes, over
// kMaxValues objects (each container, element, key and member counts one), a container deeper
// than kMaxDepth (the message's own array is level 1). It stops at the first byte or object too
// many, so a message over the limits is never built whole.
class Writer {
 public:
  // Most messages fit the first allocation whole.
  Writer() : mPacker(mBuffer) { mBuffer.bytes.reserve(256); }

  void Nil() {
    Count();
    mPacker.pack_nil();
  }
  void Bool(bool v) {
    Count();
    v ? mPacker.pack_true() : mPacker.pack_false();
  }
  void Signed(std::int64_t v) {
    Count();
    if (v >= -32 && v < 0) {
      const char byte = static_cast<char>(static_cast<std::int8_t>(v));  // negative fixint
      mBuffer.write(&byte, 1);
    } else if (v >= INT8_MIN && v <= INT8_MAX) {
      mPacker.pack_fix_int8(static_cast<std::int8_t>(v));
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
      mPacker.pack_fix_int16(static_cast<std::int16_t>(v));
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      mPacker.pack_fix_int32(static_cast<std::int32_t>(v));
    } else {
      mPacker.pack_fix_int64(v);
    }
  }
  void Unsigned(std::uint64_t v) {
    Count();
    mPacker.pack_uint64(v);
  }
  void Double(double v) {
    Count();
    // Written by hand: the packer turns an integral double into an integer.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    char out[9];
    out[0] = static_cast<char>(0xcb);
    for (int i = 8; i >= 1; --i) {
      out[i] = static_cast<char>(bits & 0xff);
      bits >>= 8;
    }
    mBuffer.write(out, sizeof out);
  }
  void Text(const std::string& text) {
    Count();
    // Refused before its length would be cut to 32 bits.
    if (text.size() > WireFormat::kMaxMessage) throw BadValueCast("the message is over 64 MiB");
    mPacker.pack_str(static_cast<std::uint32_t>(text.size()));
    mPacker.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
  }
  void BeginArray(std::size_t size, std::size_t level) {
    Open(level);
    mPacker.pack_array(static_cast<std::uint32_t>(size));
  }
  void BeginMap(std::size_t size, std::size_t level) {
    Open(level);
    mPacker.pack_map(static_cast<std::uint32_t>(size));
  }

  std::string Bytes() && { return std::move(mBuffer.bytes); }

 private:
  void Count() {
    if (++mValues > WireFormat::kMaxValues)
      throw BadValueCast("the message holds more than 1,048,576 values");
  }
  void Open(std::size_t level) {
    if (level > WireFormat::kMaxDepth) throw BadValueCast("the value is nested too deeply");
    Count();
  }

  Buffer mBuffer;
  msgpack::packer<Buffer> mPacker;
  std::size_t mValues = 0;
};

// The arguments and the result are at level 2, inside the message's array.
constexpr std::size_t kBodyLevel = 2;

void PackValue(Writer& writer, const Value& value, std::size_t level) {
  if (!value || value->empty()) {
    writer.Nil();
    return;
  }
  const boost::any& held = *value;
  if (auto* b = boost::any_cast<bool>(&held)) {
    writer.Bool(*b);
  } else if (auto* i = boost::any_cast<std::int64_t>(&held)) {
    writer.Signed(*i);
  } else if (auto* u = boost::any_cast<std::uint64_t>(&held)) {
    writer.Unsigned(*u);
  } else if (auto* d = boost::any_cast<double>(&held)) {
    writer.Double(*d);
  } else if (auto* s = boost::any_cast<UTF8String>(&held)) {
    writer.Text(*s);
  } else if (auto* a = boost::any_cast<Array>(&held)) {
    writer.BeginArray(a->size(), level);
    for (const auto& element : *a) PackValue(writer, element, level + 1);
  } else if (auto* o = boost::any_cast<Object>(&held)) {
    writer.BeginMap(o->size(), level);
    for (const auto& [key, member] : *o) {
      writer.Text(key);
      PackValue(writer, member, level + 1);
    }
  } else if (auto* i32 = boost::any_cast<std::int32_t>(&held)) {
    writer.Signed(*i32);
  } else if (auto* u32 = boost::any_cast<std::uint32_t>(&held)) {
    writer.Unsigned(*u32);
  } else if (auto* f = boost::any_cast<float>(&held)) {
    writer.Double(*f);
  } else {
    throw BadValueCast(std::string("no wire form for a value holding ") + held.type().name());
  }
}

const Array& CallParts(const Value& call, std::string& method) {
  if (!call) throw BadValueCast("the call is empty");
  const Array& parts = boost::any_cast<const Array&>(*call);
  if (parts.size() != 2 || !parts[0]) throw BadValueCast("a call is [method, arguments]");
  method = boost::any_cast<const UTF8String&>(*parts[0]);
  return parts;
}

void PackArguments(Writer& writer, const Value& arguments) {
  if (!arguments) {
    writer.BeginArray(0, kBodyLevel);
    return;
  }
  boost::any_cast<const Array&>(*arguments);  // the arguments must be an array
  PackValue(writer, arguments, kBodyLevel);
}

// Builds the model's value from the parser's events.
class ValueBuilder : public msgpack::null_visitor {
 public:
  explicit ValueBuilder(std::size_t size) : mSize(size) {}

  bool visit_nil() { return Put(Value()); }
  bool visit_boolean(bool v) { return Put(zelcore::serialization::MakeValue(v)); }
  bool visit_positive_integer(std::uint64_t v) { return Put(zelcore::serialization::MakeValue(v)); }
  bool visit_negative_integer(std::int64_t v) { return Put(zelcore::serialization::MakeValue(v)); }
  bool visit_float32(float v) { return Put(zelcore::serialization::MakeValue(static_cast<double>(v))); }
  bool visit_float64(double v) { return Put(zelcore::serialization::MakeValue(v)); }
  bool visit_str(const char* v, std::uint32_t size) { return PutText(v, size); }
  bool visit_bin(const char* v, std::uint32_t size) { return PutText(v, size); }
  bool visit_ext(const char*, std::uint32_t) { return false; }
  bool start_array(std::uint32_t size) {
    Array array;
    // Each element takes a byte at least, so a count that the bytes cannot hold reserves no more.
    array.reserve(std::min<std::size_t>(size, mSize));
    Value container = zelcore::serialization::MakeValue(std::move(array));
    if (!Put(container)) return false;
    mStack.push_back(Frame{container, boost::any_cast<Array>(container.get()), nullptr, {}, false});
    return true;
  }
  bool end_array() {
    mStack.pop_back();
    return true;
  }
  bool start_map(std::uint32_t) {
    Value container = zelcore::serialization::MakeValue(Object{});
    if (!Put(container)) return false;
    mStack.push_back(Frame{container, nullptr, boost::any_cast<Object>(container.get()), {}, false});
    return true;
  }
  bool start_map_key() {
    mStack.back().inKey = true;
    return true;
  }
  bool end_map_key() {
    mStack.back().inKey = false;
    return true;
  }
  bool end_map() {
    mStack.pop_back();
    return true;
  }
  void parse_error(std::size_t, std::size_t) { mFailed = true; }
  void insufficient_bytes(std::size_t, std::size_t) { mFailed = true; }

  bool Failed() const { return mFailed; }
  const Value& Result() const { return mRoot; }

 private:
  struct Frame {
    Value holder;
    Array* array;
    Object* object;
    UTF8String key;
    bool inKey;
  };

  bool PutText(const char* v, std::uint32_t size) {
    if (!mStack.empty() && mStack.back().inKey) {
      mStack.back().key.assign(v, size);
      return true;
    }
    return Put(zelcore::serialization::MakeValue(UTF8String(v, size)));
  }

  bool Put(const Value& value) {
    if (mStack.empty()) {
      mRoot = value;
      return true;
    }
    Frame& frame = mStack.back();
    if (frame.array) {
      frame.array->push_back(value);
      return true;
    }
    if (frame.inKey) return false;  // only text may be a key
    // A key that comes again keeps its first value, as the readers of keyed lists do; a container
    // under the repeated key is still read, into nothing.
    frame.object->emplace(frame.key, value);
    return true;
  }

  const std::size_t mSize;  // bytes of the whole message
  // Most messages nest a few levels deep: their frames need no allocation.
  boost::container::small_vector<Frame, 8> mStack;
  Value mRoot;
  bool mFailed = false;
};

// Parses one object at `offset` into `out` and moves `offset` past it.
bool ParseValue(const char* data, std::size_t size, std::size_t& offset, Value& out) {
  ValueBuilder builder(size - offset);
  try {
    if (!msgpack::parse(data, size, offset, builder) || builder.Failed()) return false;
  } catch (const std::exception&) {
    return false;
  }
  out = builder.Result();
  return true;
}

// Reads the parts of a message's envelope where they lie: its array's header, integers and texts.
class EnvelopeReader {
 public:
  EnvelopeReader(const char* data, std::size_t size) : mData(data), mSize(size) {}

  bool ArrayHeader(std::uint32_t& count) {
    std::uint8_t tag = 0;
    if (!Tag(tag)) return false;
    if (tag >= 0x90 && tag <= 0x9f) {
      count = tag & 0x0fu;
      return true;
    }
    std::uint64_t length = 0;
    if ((tag == 0xdc && BigEndian(2, length)) || (tag == 0xdd && BigEndian(4, length))) {
      count = static_cast<std::uint32_t>(length);
      return true;
    }
    return false;
  }

  // An integer of either kind; an unsigned one beyond 63 bits reads as negative.
  bool Integer(std::int64_t& out) {
    std::uint8_t tag = 0;
    if (!Tag(tag)) return false;
    std::uint64_t bits = 0;
    if (tag <= 0x7f) {
      bits = tag;
    } else if (tag >= 0xe0) {
      bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(tag)));
    } else if (tag >= 0xcc && tag <= 0xcf) {
      if (!BigEndian(std::size_t{1} << (tag - 0xcc), bits)) return false;
    } else if (tag >= 0xd0 && tag <= 0xd3) {
      // Sign-extended from its width: the top byte moved up, then back with the sign.
      const unsigned shift = 64 - 8 * (1u << (tag - 0xd0));
      if (!BigEndian(8 - shift / 8, bits)) return false;
      out = static_cast<std::int64_t>(bits << shift) >> shift;
      return true;
    } else {
      return false;
    }
    out = static_cast<std::int64_t>(bits);
    return true;
  }

  // Text, or bytes, which the model reads as text too.
  bool Text(std::string_view& out) {
    std::uint8_t tag = 0;
    if (!Tag(tag)) return false;
    std::uint64_t length = 0;
    if (tag >= 0xa0 && tag <= 0xbf) {
      length = tag & 0x1fu;
    } else if (tag == 0xd9 || tag == 0xc4) {
      if (!BigEndian(1, length)) return false;
    } else if (tag == 0xda || tag == 0xc5) {
      if (!BigEndian(2, length)) return false;
    } else if (tag == 0xdb || tag == 0xc6) {
      if (!BigEndian(4, length)) return false;
    } else {
      return false;
    }
    if (length > mSize - mOffset) return false;
    out = std::string_view(mData + mOffset, static_cast<std::size_t>(length));
    mOffset += static_cast<std::size_t>(length);
    return true;
  }

  bool Value(zelcore::serialization::Value& out) { return ParseValue(mData, mSize, mOffset, out); }

  bool AtEnd() const { return mOffset == mSize; }

 private:
  bool Tag(std::uint8_t& tag) {
    if (mOffset >= mSize) return false;
    tag = static_cast<std::uint8_t>(mData[mOffset++]);
    return true;
  }
  bool BigEndian(std::size_t width, std::uint64_t& out) {
    if (width > mSize - mOffset) return false;
    out = 0;
    for (std::size_t i = 0; i < width; ++i) out = (out << 8) | static_cast<std::uint8_t>(mData[mOffset + i]);
    mOffset += width;
    return true;
  }

  const char* const mData;
  const std::size_t mSize;
  std::size_t mOffset = 0;
};

// A message id of 32 unsigned bits, or false: an id beyond them names no request of either side,
// and cut to 32 bits it would name another one.
bool ReadMessageId(EnvelopeReader& reader, std::uint32_t& out) {
  std::int64_t id = 0;
  if (!reader.Integer(id) || id < 0 || id > static_cast<std::int64_t>(UINT32_MAX)) return false;
  out = static_cast<std::uint32_t>(id);
  return true;
}

bool IsArguments(const Value& value) { return !value || boost::any_cast<Array>(value.get()) != nullptr; }

}  // namespace

std::string WireFormat::Request(std::uint32_t id, const Value& call) {
  std::string method;
  const Array& parts = CallParts(call, method);
  Writer writer;
  writer.BeginArray(4, 1);
  writer.Unsigned(kRequest);
  writer.Unsigned(id);
  writer.Text(method);
  PackArguments(writer, parts[1]);
  return std::move(writer).Bytes();
}

std::string WireFormat::Notification(const Value& call) {
  std::string method;
  const Array& parts = CallParts(call, method);
  Writer writer;
  writer.BeginArray(3, 1);
  writer.Unsigned(kNotification);
  writer.Text(method);
  PackArguments(writer, parts[1]);
  return std::move(writer).Bytes();
}

std::string WireFormat::Reply(std::uint32_t id, const Value& result) {
  Writer writer;
  writer.BeginArray(4, 1);
  writer.Unsigned(kReply);
  writer.Unsigned(id);
  writer.Nil();
  PackValue(writer, result, kBodyLevel);
  return std::move(writer).Bytes();
}

std::string WireFormat::ErrorReply(std::uint32_t id, std::int32_t code, const UTF8String& message) {
  Writer writer;
  writer.BeginArray(4, 1);
  writer.Unsigned(kReply);
  writer.Unsigned(id);
  writer.BeginArray(2, kBodyLevel);
  writer.Signed(code);
  writer.Text(message);
  writer.Nil();
  return std::move(writer).Bytes();
}

bool WireFormat::DecodeMessage(const char* data, std::size_t size, Message& out) {
  EnvelopeReader reader(data, size);
  std::uint32_t parts = 0;
  std::int64_t type = -1;
  if (!reader.ArrayHeader(parts) || parts == 0 || !reader.Integer(type)) return false;
  out = Message();
  bool read = false;
  if (type == kRequest && parts == 4) {
    out.type = kRequest;
    read = ReadMessageId(reader, out.id) && reader.Text(out.method) && reader.Value(out.body) &&
           IsArguments(out.body);
  } else if (type == kNotification && parts == 3) {
    out.type = kNotification;
    read = reader.Text(out.method) && reader.Value(out.body) && IsArguments(out.body);
  } else if (type == kReply && parts == 4) {
    out.type = kReply;
    read = ReadMessageId(reader, out.id) && reader.Value(out.error) && reader.Value(out.body);
  }
  return read && reader.AtEnd();
}

bool WireFormat::Decode(const char* data, std::size_t size, Value& out) {
  ValueBuilder builder(size);
  std::size_t offset = 0;
  bool parsed = false;
  try {
    parsed = msgpack::parse(data, size, offset, builder);
  } catch (const std::exception&) {
    return false;
  }
  if (!parsed || builder.Failed() || offset != size) return false;
  out = builder.Result();
  return true;
}

}  // namespace zelmarshal
