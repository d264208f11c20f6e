#pragma once

#include <vector>

#include "Wire/AssetConverters.h"
#include "Wire/BasicConverters.h"
#include "Wire/MediaConverters.h"
#include "orvella/CapsuleParam.h"
#include "orvella/SourceInfo.h"

/// The forms of the source description and its capsule parameters.
namespace orvella {

using CapsuleParamList = std::vector<CapsuleParam>;

/// "capPropMatchName", "capPropUIName", "capPropAnimatable", "capPropType", then by type the
/// default (and, for a number, "capPropMin", "capPropMax", "capPropDecimals"). The type travels
/// as an unsigned integer holding its sign-extended value and the decimals as a signed one, as
/// peers expect; both read back unchanged. A parameter read with a type other than 0 or 1 keeps
/// nothing of the object, and writing it again throws std::out_of_range.
template <>
struct WireFormat<CapsuleParam> {
  static Value Write(const CapsuleParam& value);
  static CapsuleParam Read(const Value& value);
};

/// {"capParams": [parameter, ...]}.
template <>
struct WireFormat<CapsuleParams> {
  static Value Write(const CapsuleParams& value);
  static CapsuleParams Read(const Value& value);
};

/// All 33 keys are written. Reading starts from a default SourceInfo: the keys every peer sends
/// replace it with their getter's default when absent (so an absent "fieldtype" reads as 0), and
/// the keys added later are read only when present.
template <>
struct WireFormat<SourceInfo> {
  static Value Write(const SourceInfo& value);
  static SourceInfo Read(const Value& value);
};

inline constexpr WriterOf<CapsuleParam> CapsuleParamToAny;
inline constexpr WriterOf<CapsuleParamList> CapsuleParamListToAny;
inline constexpr WriterOf<CapsuleParams> CapsuleParamsToAny;
inline constexpr WriterOf<SourceInfo> SourceInfoToAny;

inline constexpr ReaderOf<CapsuleParam> AnyToCapsuleParam;
inline constexpr ReaderOf<CapsuleParamList> AnyToCapsuleParamList;
inline constexpr ReaderOf<CapsuleParams> AnyToCapsuleParams;
inline constexpr ReaderOf<SourceInfo> AnyToSourceInfo;

inline constexpr PropertyInMapReaderOf<CapsuleParamList> ReadCapsuleParamListPropertyInMap;
inline constexpr PropertyInMapIfPresentReaderOf<CapsuleParams> ReadCapsuleParamsPropertyInMapIfPresent;
inline constexpr PropertyInMapGetterOf<SourceInfo> GetSourceInfoPropertyInMap;
inline constexpr PropertyGetterOf<SourceInfo> GetSourceInfoProperty;

}  // namespace orvella
