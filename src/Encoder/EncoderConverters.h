#pragma once

#include <cstdint>

#include "Records/RecordConverters.h"
#include "Records/ServerInfoRecord.h"
#include "Wire/BasicConverters.h"
#include "Wire/ServerConnectionConverters.h"
#include "Wire/SourceInfoConverters.h"
#include "orvella/EncoderRecords.h"

/// The wire forms of the encoder client's records, and the argument lists of its calls.
///
/// Products and flags are 32-bit values that travel as unsigned 64-bit integers holding the value
/// sign-extended (-1 is sent as 18446744073709551615); peers rely on that form. The readers raise
/// WireCastError for a value of the wrong kind, a [key, value] pair of fewer than two elements
/// included, so that a reply they cannot read fails its request.
namespace orvella {

/// The handshake reply: what the server says of itself and the formats it offers.
struct EncoderServerDescription {
  ServerInfoRecord mServerInfo;
  EncoderFormatList mFormatList;
};

namespace wire {

template <typename E>
struct SignExtendedFormat {
  static Value Write(E value) {
    return zelcore::serialization::MakeValue(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value))));
  }
  static E Read(const Value& value) { return static_cast<E>(WireFormat<std::int32_t>::Read(value)); }
};

}  // namespace wire

template <>
struct WireFormat<PointProduct> : wire::SignExtendedFormat<PointProduct> {};
template <>
struct WireFormat<EncoderFlags> : wire::SignExtendedFormat<EncoderFlags> {};

template <>
struct WireFormat<EncoderTypeInfo> {
  static EncoderTypeInfo Read(const Value& value);
};

template <>
struct WireFormat<EncoderInfo> {
  static EncoderInfo Read(const Value& value);
};

/// An object keyed by format name, or an array of [name, format] pairs; a repeated name keeps its
/// first entry.
template <>
struct WireFormat<EncoderFormatList> {
  static EncoderFormatList Read(const Value& value);
};

template <>
struct WireFormat<EncoderServerDescription> {
  static EncoderServerDescription Read(const Value& value);
};

template <>
struct WireFormat<PresetInfo> {
  static PresetInfo Read(const Value& value);
};

/// Only an array of [id, preset] pairs; a repeated id keeps its first entry.
template <>
struct WireFormat<PresetInfoMap> {
  static PresetInfoMap Read(const Value& value);
};

template <>
struct WireFormat<EncoderOutputItemInfo> {
  static EncoderOutputItemInfo Read(const Value& value);
};

/// {"mTimeIn", "mTimeOut", "mFlags"}.
template <>
struct WireFormat<EncoderProperties> {
  static Value Write(const EncoderProperties& value);
};

/// The file paths of an answer, in order.
using FileVector = zelcore::utility::SmallBlockAllocator::vector<File>;

inline constexpr WriterOf<PointProduct> PointProductToAny;
inline constexpr WriterOf<EncoderFlags> EncoderFlagsToAny;
inline constexpr WriterOf<EncoderProperties> EncoderPropertiesToAny;

inline constexpr ReaderOf<EncoderTypeInfo> AnyToEncoderTypeInfo;
inline constexpr ReaderOf<EncoderInfo> AnyToEncoderInfo;
inline constexpr ReaderOf<EncoderFormatList> AnyToEncoderFormatList;
inline constexpr ReaderOf<EncoderServerDescription> AnyToEncoderServerDescription;
inline constexpr ReaderOf<PresetInfo> AnyToPresetInfo;
inline constexpr ReaderOf<PresetInfoMap> AnyToPresetInfoMap;
inline constexpr ReaderOf<EncoderOutputItemInfo> AnyToEncoderOutputItemInfo;
inline constexpr ReaderOf<FileVector> AnyToFileVector;

inline constexpr PropertyGetterOf<EncoderServerDescription> GetEncoderServerDescriptionProperty;
inline constexpr PropertyGetterOf<EncoderOutputItemInfo> GetEncoderOutputItemInfoProperty;
inline constexpr PropertyGetterOf<FileVector> GetFileVectorProperty;

// The encoder's argument lists. Guids travel as their text, files and folders as full paths.
inline constexpr ArgumentsOf<Guid, File, PointProduct, UTF16String> MakeFileItemArguments;
inline constexpr ArgumentsOf<Guid, File, PointProduct, UTF16String, UTF16String> MakeFileItem1Arguments;
inline constexpr ArgumentsOf<Guid, File, PointProduct, UTF16String, UTF16String, UTF16String>
    MakeFileItem2Arguments;
inline constexpr ArgumentsOf<Guid, File, Guid, PointProduct, UTF16String> MakeOrvellaItemArguments;
inline constexpr ArgumentsOf<Guid, File, Guid, PointProduct, UTF16String, UTF16String>
    MakeOrvellaItem1Arguments;
inline constexpr ArgumentsOf<Guid, File, Guid, PointProduct, UTF16String, UTF16String, UTF16String>
    MakeOrvellaItem2Arguments;
inline constexpr ArgumentsOf<Guid, EncoderProperties> MakeGuidAndEncoderPropertiesArguments;
inline constexpr ArgumentsOf<File, PointProduct> MakeFileAndPointProductArguments;
inline constexpr ArgumentsOf<File, SourceInfo, PointProduct> MakeFileSourceInfoAndPointProductArguments;
inline constexpr ArgumentsOf<Guid, Guid, std::uint32_t, std::uint32_t, File> MakeOutputItemArguments;
inline constexpr ArgumentsOf<Guid, Guid, Dir> MakeTwoGuidsAndDirArguments;
inline constexpr ArgumentsOf<std::uint32_t, std::uint32_t, Guid> MakeEncoderAndGuidArguments;
inline constexpr ArgumentsOf<std::uint32_t, std::uint32_t, Guid, File> MakeEncoderGuidAndFileArguments;
inline constexpr ArgumentsOf<Guid, Guid, Guid, Guid, Guid, ServerConnection> MakeEncoderCallbacksArguments;
inline constexpr ArgumentsOf<Guid, Guid, Guid, Guid, Guid> MakeEncoderIngestCallbacksArguments;
inline constexpr ArgumentsOf<Guid, File> MakeGuidAndFileArguments;
inline constexpr ArgumentsOf<Guid, std::uint32_t, Time, Time> MakeGuidULongAndTwoTimesArguments;
inline constexpr ArgumentsOf<Guid, EncoderFlags> MakeGuidAndEncoderFlagsArguments;
inline constexpr ArgumentsOf<Guid, UTF16String> MakeGuidAndUTF16StringArguments;
inline constexpr ArgumentsOf<Guid, std::uint32_t> MakeGuidAndULongArguments;
inline constexpr ArgumentsOf<Guid, bool> MakeGuidAndBoolArguments;

inline constexpr CallOf BuildCallWithFileItem{MakeFileItemArguments};
inline constexpr CallOf BuildCallWithFileItem1{MakeFileItem1Arguments};
inline constexpr CallOf BuildCallWithFileItem2{MakeFileItem2Arguments};
inline constexpr CallOf BuildCallWithOrvellaItem{MakeOrvellaItemArguments};
inline constexpr CallOf BuildCallWithOrvellaItem1{MakeOrvellaItem1Arguments};
inline constexpr CallOf BuildCallWithOrvellaItem2{MakeOrvellaItem2Arguments};
inline constexpr CallOf BuildCallWithGuidAndEncoderProperties{MakeGuidAndEncoderPropertiesArguments};
inline constexpr CallOf BuildCallWithFileAndPointProduct{MakeFileAndPointProductArguments};
inline constexpr CallOf BuildCallWithFileSourceInfoAndPointProduct{
    MakeFileSourceInfoAndPointProductArguments};
inline constexpr CallOf BuildCallWithOutputItem{MakeOutputItemArguments};
inline constexpr CallOf BuildCallWithTwoGuidsAndDir{MakeTwoGuidsAndDirArguments};
inline constexpr CallOf BuildCallWithEncoderAndGuid{MakeEncoderAndGuidArguments};
inline constexpr CallOf BuildCallWithEncoderGuidAndFile{MakeEncoderGuidAndFileArguments};
inline constexpr CallOf BuildCallWithEncoderCallbacks{MakeEncoderCallbacksArguments};
inline constexpr CallOf BuildCallWithEncoderIngestCallbacks{MakeEncoderIngestCallbacksArguments};
inline constexpr CallOf BuildCallWithGuidAndFile{MakeGuidAndFileArguments};
inline constexpr CallOf BuildCallWithGuidULongAndTwoTimes{MakeGuidULongAndTwoTimesArguments};
inline constexpr CallOf BuildCallWithGuidAndEncoderFlags{MakeGuidAndEncoderFlagsArguments};
inline constexpr CallOf BuildCallWithGuidAndUTF16String{MakeGuidAndUTF16StringArguments};
inline constexpr CallOf BuildCallWithGuidAndULong{MakeGuidAndULongArguments};
inline constexpr CallOf BuildCallWithGuidAndBool{MakeGuidAndBoolArguments};

}  // namespace orvella
