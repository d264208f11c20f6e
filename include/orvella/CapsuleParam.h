#pragma once

#include <boost/variant.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "orvella/Export.h"
#include "zelcore/ImmutableString.h"
#include "zelcore/Types.h"

namespace orvella {

/// The properties a capsule parameter may hold, by their key in its property map.
enum CapsulePropertyId : std::int32_t {
  kCapPropType = 0,        ///< CapsuleParamType, held as int
  kCapPropMatchName = 1,   ///< the name a chosen value is matched by, held as ImmutableString
  kCapPropUIName = 2,      ///< UTF16String
  kCapPropAnimatable = 3,  ///< bool
  kCapPropDefault = 4,     ///< UTF16String for a string parameter, float for a number parameter
  kCapPropMin = 5,         ///< float
  kCapPropMax = 6,         ///< float
  kCapPropDecimals = 7,    ///< std::uint32_t
};

enum CapsuleParamType : std::int32_t {
  kCapsuleParamTypeNone = -1,
  kCapsuleParamTypeString = 0,
  kCapsuleParamTypeNumber = 1,
};

/// One adjustable parameter that a source exposes: a string or a number parameter with a match
/// name, a name for the user interface, an animatable flag, a default and, for numbers, a range and
/// a count of decimals. A plain value; not synchronised.
class ORVELLA_API CapsuleParam {
 public:
  /// Alternatives in this order: int, ImmutableString, UTF16String, bool, std::uint32_t, float.
  using PropertyValue =
      boost::variant<int, zelcore::utility::ImmutableString, UTF16String, bool, std::uint32_t, float>;
  using Properties = std::map<CapsulePropertyId, PropertyValue>;

  /// A parameter of no type: {type: -1, animatable: false}.
  CapsuleParam();

  /// Puts the match name and UI name unless already present, and sets the animatable flag.
  void AddCommonProperties(const zelcore::utility::ImmutableString& matchName, const UTF16String& uiName,
                           bool animatable);
  /// Makes this a number parameter; each value already present keeps its old value.
  void AddNumberParam(const zelcore::utility::ImmutableString& matchName, const UTF16String& uiName,
                      bool animatable, float defaultValue, float minimum, float maximum,
                      std::uint32_t decimals);
  /// Makes this a string parameter; a default already present keeps its old value.
  void AddStringParam(const zelcore::utility::ImmutableString& matchName, const UTF16String& uiName,
                      bool animatable, const UTF16String& defaultValue);

  /// The getters throw std::out_of_range for a property the parameter does not hold and
  /// boost::bad_get for one held as another alternative; parameters read from the wire or filled by
  /// the Add functions hold what their type needs.
  CapsuleParamType GetType() const;
  void GetCommonProperties(zelcore::utility::ImmutableString& matchName, UTF16String& uiName,
                           bool& animatable) const;
  void GetNumberParam(zelcore::utility::ImmutableString& matchName, UTF16String& uiName, bool& animatable,
                      float& defaultValue, float& minimum, float& maximum, std::uint32_t& decimals) const;
  void GetStringParam(zelcore::utility::ImmutableString& matchName, UTF16String& uiName, bool& animatable,
                      UTF16String& defaultValue) const;

  const Properties& GetProperties() const { return mProperties; }

  /// Equal when of the same type, 0 or 1, with equal properties; floats compare as floats, so a
  /// NaN makes a parameter unequal even to itself. A parameter of any other type, the default -1
  /// included, equals nothing. Throws as the getters do.
  bool operator==(const CapsuleParam& other) const;

 private:
  Properties mProperties;
};

/// The capsule parameters of a source, in the server's order. Equal when of the same length with
/// equal parameters at each position.
struct ORVELLA_API CapsuleParams {
  std::vector<CapsuleParam> mParams;

  bool operator==(const CapsuleParams& other) const { return mParams == other.mParams; }
};

}  // namespace orvella
