// Hostile bytes from a peer: one libFuzzer target for the message decoder and every reader of what
// it decodes.
//
// The input is a byte stream as a session delivers it. It is framed as the session reader does,
// once whole and once a byte at a time, and both must cut the same messages. Each message is read
// as the session reads it, its envelope in place, which must take exactly the messages whose whole
// value has an RPC message's shape, and read the same parts from them. Every decoded message, its
// parts and the parts of those go to each record reader, each typed handler signature the library
// registers and the library's own notification handlers. The same bytes are then read as a shared
// audio block. The readers may throw their own errors; anything else, a crash, a leak or undefined
// behaviour is a finding.

#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BinaryReferenceAvailable.h"
#include "Encoder/EncoderConverters.h"
#include "Records/RecordConverters.h"
#include "Wire/ArgumentReaders.h"
#include "Wire/AssetConverters.h"
#include "Wire/BasicConverters.h"
#include "Wire/ItemConverters.h"
#include "Wire/MediaConverters.h"
#include "Wire/MemoryBalancerConverters.h"
#include "Wire/NotificationHandlers.h"
#include "Wire/ServerConnectionConverters.h"
#include "Wire/SourceInfoConverters.h"
#include "processcoordination/MappedAudioData.h"
#include "zelmarshal/ArgumentList.h"
#include "zelmarshal/MessageFramer.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/WireFormat.h"

namespace {

using zelcore::filesupport::File;
using zelcore::serialization::Array;
using zelcore::serialization::Value;
using zelcore::utility::Guid;

// Messages cut from the stream; false when the framer or the decoder closes the session.
bool Frame(const std::uint8_t* data, std::size_t size, std::size_t chunk,
           std::vector<std::string>& messages) {
  zelmarshal::MessageFramer framer(zelmarshal::WireFormat::kMaxMessage, zelmarshal::WireFormat::kMaxDepth,
                                   zelmarshal::WireFormat::kMaxValues);
  for (std::size_t offset = 0; offset < size; offset += chunk) {
    framer.Append(reinterpret_cast<const char*>(data) + offset, std::min(chunk, size - offset));
    for (;;) {
      const char* message = nullptr;
      std::size_t length = 0;
      const auto status = framer.Next(message, length);
      if (status == zelmarshal::MessageFramer::Status::kNeedMore) break;
      if (status == zelmarshal::MessageFramer::Status::kBad) return false;
      messages.emplace_back(message, length);
    }
  }
  return true;
}

// The parts of an RPC message read from its whole value, as `DecodeMessage` must read them from its
// bytes: [0, id, method, arguments], [2, method, arguments] or [1, id, error, result], with an id
// of 32 unsigned bits, a method in text and arguments that are an array or nil. False for a value
// of no such shape.
bool EnvelopeOf(const Value& message, zelmarshal::WireFormat::Message& out, std::string& method) {
  const auto integer = [](const Value& v, std::int64_t& n) {
    if (!v) return false;
    if (const auto* u = boost::any_cast<std::uint64_t>(v.get())) {
      n = static_cast<std::int64_t>(*u);
      return true;
    }
    const auto* i = boost::any_cast<std::int64_t>(v.get());
    if (i != nullptr) n = *i;
    return i != nullptr;
  };
  const auto id = [&](const Value& v) {
    std::int64_t n = 0;
    if (!integer(v, n) || n < 0 || n > 0xffffffffll) return false;
    out.id = static_cast<std::uint32_t>(n);
    return true;
  };
  const auto text = [&](const Value& v) {
    const auto* t = v ? boost::any_cast<std::string>(v.get()) : nullptr;
    if (t != nullptr) method = *t;
    return t != nullptr;
  };
  const auto arguments = [](const Value& v) { return !v || boost::any_cast<Array>(v.get()) != nullptr; };
  const Array* parts = message ? boost::any_cast<Array>(message.get()) : nullptr;
  std::int64_t type = -1;
  if (parts == nullptr || parts->empty() || !integer((*parts)[0], type)) return false;
  const Array& p = *parts;
  if (type == 0 && p.size() == 4 && id(p[1]) && text(p[2]) && arguments(p[3])) {
    out.type = zelmarshal::WireFormat::kRequest;
    out.body = p[3];
    return true;
  }
  if (type == 2 && p.size() == 3 && text(p[1]) && arguments(p[2])) {
    out.type = zelmarshal::WireFormat::kNotification;
    out.body = p[2];
    return true;
  }
  if (type == 1 && p.size() == 4 && id(p[1])) {
    out.type = zelmarshal::WireFormat::kReply;
    out.error = p[2];
    out.body = p[3];
    return true;
  }
  return false;
}

// A value's bytes, by which two values are compared.
std::string BytesOf(const Value& v) {
  try {
    return zelmarshal::WireFormat::Reply(0, v);
  } catch (const std::exception&) {
    return "unwritable";
  }
}

bool SameParts(const zelmarshal::WireFormat::Message& read, const zelmarshal::WireFormat::Message& expected,
               const std::string& method) {
  return read.type == expected.type && read.id == expected.id && read.method == method &&
         BytesOf(read.error) == BytesOf(expected.error) && BytesOf(read.body) == BytesOf(expected.body);
}

// Runs one reader; its documented errors are expected answers to hostile values.
template <typename Read>
void Try(const Read& read) {
  try {
    read();
  } catch (const zelmarshal::ReadError&) {
  } catch (const boost::bad_any_cast&) {
  } catch (const boost::bad_rational&) {
  }
}

template <typename... Args>
void Convert(const Value& arguments) {
  Try([&] { (void)zelmarshal::ArgumentList<Args...>::Convert(arguments, nullptr); });
}

// Each reader gets the values of the kinds it reads, and nil, which several read as a default: a
// reader's refusal of another kind is one line and would only slow the search down.
void ReadScalar(const Value& v) {
  using namespace orvella;
  Try([&] { (void)AnyToLong(v); });
  Try([&] { (void)AnyToUShort(v); });
  Try([&] { (void)AnyToInt64(v); });
  Try([&] { (void)AnyToFloat(v); });
  Try([&] { (void)AnyToDouble(v); });
  Try([&] { (void)AnyToStdString(v); });
  Try([&] { (void)AnyToUTF16String(v); });
  Try([&] { (void)AnyToImmutableString(v); });
  Try([&] { (void)AnyToGuid(v); });
  Try([&] { (void)AnyToFile(v); });
  Try([&] { (void)WireFormat<bool>::Read(v); });
}

void ReadRecord(const Value& v) {
  using namespace orvella;
  Try([&] { (void)AnyToRational(v); });
  Try([&] { (void)AnyToUTF16StringMap(v); });
  Try([&] { (void)AnyToCorvanaAssetInfo(v); });
  Try([&] { (void)AnyToCorvanaServerConnectInfo(v); });
  Try([&] { (void)AnyToCorvanaAssetRequestInfo(v); });
  Try([&] { (void)AnyToItemInfo(v); });
  Try([&] { (void)AnyToProjectInfo(v); });
  Try([&] { (void)AnyToPoint(v); });
  Try([&] { (void)AnyToRect(v); });
  Try([&] { (void)AnyToFrameRate(v); });
  Try([&] { (void)AnyToPixelAspectRatio(v); });
  Try([&] { (void)AnyToAudioChannelDescription(v); });
  Try([&] { (void)AnyToMemoryUser(v); });
  Try([&] { (void)AnyToServerConnection(v); });
  Try([&] { (void)AnyToCapsuleParam(v); });
  Try([&] { (void)AnyToCapsuleParams(v); });
  Try([&] { (void)AnyToSourceInfo(v); });
  Try([&] { (void)AnyToServerInfoRecord(v); });
  Try([&] { (void)AnyToContainerInfo(v); });
  Try([&] { (void)AnyToProjectSnapshot(v); });
  Try([&] { (void)AnyToEncoderTypeInfo(v); });
  Try([&] { (void)AnyToEncoderInfo(v); });
  Try([&] { (void)AnyToEncoderFormatList(v); });
  Try([&] { (void)AnyToEncoderServerDescription(v); });
  Try([&] { (void)AnyToPresetInfo(v); });
  Try([&] { (void)AnyToEncoderOutputItemInfo(v); });
  Try([&] { (void)AnyToBinaryReferenceDescription(v); });

  // Replies, read as the library reads their "value".
  Try([&] { (void)GetBoolProperty(v, "value"); });
  Try([&] { (void)GetULongProperty(v, "value"); });
  Try([&] { (void)GetUTF8StringProperty(v, "value"); });
  Try([&] { (void)GetUTF16StringProperty(v, "value"); });
  Try([&] { (void)GetGuidProperty(v, "value"); });
  Try([&] { (void)GetProjectInfoProperty(v, "value"); });
  Try([&] { (void)GetServerConnectionProperty(v, "value"); });
  Try([&] { (void)GetSourceInfoProperty(v, "value"); });
  Try([&] { (void)GetServerInfoRecordProperty(v, "value"); });
  Try([&] { (void)GetContainerInfoProperty(v, "value"); });
  Try([&] { (void)GetProjectSnapshotProperty(v, "value"); });
  Try([&] { (void)GetEncoderServerDescriptionProperty(v, "value"); });
  Try([&] { (void)GetEncoderOutputItemInfoProperty(v, "value"); });
  Try([&] { (void)GetFileVectorProperty(v, "value"); });
  Try([&] { (void)GetBinaryReferenceDescriptionProperty(v, "value"); });
}

void ReadList(const Value& v) {
  using namespace orvella;
  Try([&] { (void)AnyToUTF16StringMap(v); });
  Try([&] { (void)AnyToStringPairs(v); });
  Try([&] { (void)AnyToUTF16StringVector(v); });
  Try([&] { (void)AnyToItemInfoList(v); });
  Try([&] { (void)AnyToPixelFormatList(v); });
  Try([&] { (void)AnyToAudioChannelLayout(v); });
  Try([&] { (void)AnyToMemoryUserVector(v); });
  Try([&] { (void)AnyToCapsuleParamList(v); });
  Try([&] { (void)AnyToEncoderFormatList(v); });
  Try([&] { (void)AnyToPresetInfoMap(v); });
  Try([&] { (void)AnyToFileVector(v); });
  Try([&] { (void)AnyToBinaryReferencesAvailable(v); });
  Try([&] {
    ItemInfoList items;
    AppendAnyToItemInfoList(v, items);
  });

  // The argument lists of the handlers the library registers: the served project, the memory
  // balancer's notification and the encoder's notifications.
  Convert<File, Guid>(v);
  Convert<File, SourceInfo>(v);
  Convert<File, UTF8String, SourceInfo>(v);
  Convert<UTF8String>(v);
  Convert<File, File>(v);
  Convert<File, std::vector<Guid>>(v);
  Convert<std::uint64_t, std::vector<memorybalancer::MemoryUser>, std::uint64_t, std::uint64_t>(v);
  Convert<Guid, double>(v);
  Convert<Guid, UTF16String, std::int64_t>(v);
  Convert<Guid, std::vector<UTF16String>>(v);
  Convert<Guid, std::int32_t>(v);

  // The library's own notification handlers, through the registry as a session reaches them.
  for (const char* name : {"fuzz.progress", "fuzz.status"}) {
    Try([&] { zelmarshal::MessageRegistrar::Instance()->Find(name)->HandleNotification(v); });
  }
}

void ReadEverything(const Value& v) {
  const bool nil = orvella::wire::IsNil(v);
  const bool array = !nil && boost::any_cast<Array>(v.get()) != nullptr;
  const bool object = !nil && boost::any_cast<zelcore::serialization::Object>(v.get()) != nullptr;
  if (nil || (!array && !object)) ReadScalar(v);
  if (nil || object) ReadRecord(v);
  if (nil || array) ReadList(v);
}

// A block of the broker's, held in a heap copy of exactly its size so that any read past it shows.
class HeapBlock : public processcoordination::BinaryReference {
 public:
  HeapBlock(const std::uint8_t* data, std::size_t size)
      : mSize(size), mData(static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{64}))) {
    std::memcpy(mData, data, size);
  }
  ~HeapBlock() override { ::operator delete (mData, std::align_val_t{64}); }

  std::uint64_t GetSize() override { return mSize; }
  void const* MapIntoCurrentProcess() override { return mData; }
  void UnmapFromCurrentProcess(void const*) override {}

 private:
  const std::size_t mSize;
  std::uint8_t* const mData;
};

void ReadAudio(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  processcoordination::MappedAudioData audio;
  if (audio.Init(boost::make_shared<HeapBlock>(data, size)) != 0) return;
  float** channels = audio.GetAudioDataBuffer();
  const std::uint32_t samples = audio.GetSamplesPerChannel();
  if (channels == nullptr || samples == 0) return;
  volatile float sink = 0;
  for (std::uint32_t channel = 0; channel < audio.GetChannelCount(); ++channel)
    sink = sink + channels[channel][0] + channels[channel][samples - 1];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvella::RegisterProgressNotificationHandler(
      "fuzz.progress", [](const std::string&, double, const std::vector<UTF16String>&) {});
  orvella::RegisterStatusChangeNotificationHandler("fuzz.status", [](std::int32_t) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> whole;
  std::vector<std::string> pieces;
  const bool wholeGood = Frame(data, size, size == 0 ? 1 : size, whole);
  const bool piecesGood = Frame(data, size, 1, pieces);
  // A session must cut the same messages, and refuse at the same point, however the bytes arrive.
  if (wholeGood != piecesGood || whole != pieces) __builtin_trap();

  for (const std::string& message : whole) {
    // In a buffer of exactly its size, so that a read past the message shows.
    const std::unique_ptr<char[]> exact(new char[message.size()]);
    std::memcpy(exact.get(), message.data(), message.size());
    zelmarshal::WireFormat::Message read;
    const bool readInPlace = zelmarshal::WireFormat::DecodeMessage(exact.get(), message.size(), read);
    Value decoded;
    const bool decodedWhole = zelmarshal::WireFormat::Decode(message.data(), message.size(), decoded);
    zelmarshal::WireFormat::Message expected;
    std::string method;
    if (readInPlace != (decodedWhole && EnvelopeOf(decoded, expected, method))) __builtin_trap();
    if (readInPlace && !SameParts(read, expected, method)) __builtin_trap();
    if (!decodedWhole) break;
    ReadEverything(decoded);
    const Array* parts = decoded ? boost::any_cast<Array>(decoded.get()) : nullptr;
    if (parts == nullptr) continue;
    for (const Value& part : *parts) {
      ReadEverything(part);
      const Array* inner = part ? boost::any_cast<Array>(part.get()) : nullptr;
      if (inner == nullptr) continue;
      for (std::size_t i = 0; i < inner->size() && i < 8; ++i) ReadEverything((*inner)[i]);
    }
  }
  ReadAudio(data, size);
  return 0;
}
