#include "orvella/CapsuleParam.h"

#include <boost/variant/get.hpp>

namespace orvella {

using zelcore::utility::ImmutableString;

CapsuleParam::CapsuleParam()
    : mProperties{{kCapPropType, PropertyValue(static_cast<int>(kCapsuleParamTypeNone))},
                  {kCapPropAnimatable, PropertyValue(false)}} {}

void CapsuleParam::AddCommonProperties(const ImmutableString& matchName, const UTF16String& uiName,
                                       bool animatable) {
  mProperties.emplace(kCapPropMatchName, matchName);
  mProperties.emplace(kCapPropUIName, uiName);
  mProperties[kCapPropAnimatable] = animatable;
}

void CapsuleParam::AddNumberParam(const ImmutableString& matchName, const UTF16String& uiName,
                                  bool animatable, float defaultValue, float minimum, float maximum,
                                  std::uint32_t decimals) {
  AddCommonProperties(matchName, uiName, animatable);
  mProperties[kCapPropType] = static_cast<int>(kCapsuleParamTypeNumber);
  mProperties.emplace(kCapPropDefault, defaultValue);
  mProperties.emplace(kCapPropMin, minimum);
  mProperties.emplace(kCapPropMax, maximum);
  mProperties.emplace(kCapPropDecimals, decimals);
}

void CapsuleParam::AddStringParam(const ImmutableString& matchName, const UTF16String& uiName,
                                  bool animatable, const UTF16String& defaultValue) {
  AddCommonProperties(matchName, uiName, animatable);
  mProperties[kCapPropType] = static_cast<int>(kCapsuleParamTypeString);
  mProperties.emplace(kCapPropDefault, defaultValue);
}

CapsuleParamType CapsuleParam::GetType() const {
  return static_cast<CapsuleParamType>(boost::get<int>(mProperties.at(kCapPropType)));
}

void CapsuleParam::GetCommonProperties(ImmutableString& matchName, UTF16String& uiName,
                                       bool& animatable) const {
  matchName = boost::get<ImmutableString>(mProperties.at(kCapPropMatchName));
  uiName = boost::get<UTF16String>(mProperties.at(kCapPropUIName));
  animatable = boost::get<bool>(mProperties.at(kCapPropAnimatable));
}

void CapsuleParam::GetNumberParam(ImmutableString& matchName, UTF16String& uiName, bool& animatable,
                                  float& defaultValue, float& minimum, float& maximum,
                                  std::uint32_t& decimals) const {
  GetCommonProperties(matchName, uiName, animatable);
  defaultValue = boost::get<float>(mProperties.at(kCapPropDefault));
  minimum = boost::get<float>(mProperties.at(kCapPropMin));
  maximum = boost::get<float>(mProperties.at(kCapPropMax));
  decimals = boost::get<std::uint32_t>(mProperties.at(kCapPropDecimals));
}

void CapsuleParam::GetStringParam(ImmutableString& matchName, UTF16String& uiName, bool& animatable,
                                  UTF16String& defaultValue) const {
  GetCommonProperties(matchName, uiName, animatable);
  defaultValue = boost::get<UTF16String>(mProperties.at(kCapPropDefault));
}

namespace {

struct NumberParam {
  ImmutableString matchName;
  UTF16String uiName;
  bool animatable = false;
  float defaultValue = 0.0F;
  float minimum = 0.0F;
  float maximum = 0.0F;
  std::uint32_t decimals = 0;

  explicit NumberParam(const CapsuleParam& param) {
    param.GetNumberParam(matchName, uiName, animatable, defaultValue, minimum, maximum, decimals);
  }
  // Floats compare as floats: a NaN is unequal to everything.
  bool operator==(const NumberParam&) const = default;
};

struct StringParam {
  ImmutableString matchName;
  UTF16String uiName;
  bool animatable = false;
  UTF16String defaultValue;

  explicit StringParam(const CapsuleParam& param) {
    param.GetStringParam(matchName, uiName, animatable, defaultValue);
  }
  bool operator==(const StringParam&) const = default;
};

}  // namespace

bool CapsuleParam::operator==(const CapsuleParam& other) const {
  const CapsuleParamType type = GetType();
  if (type != other.GetType()) return false;
  // Both sides are read before anything is compared, so a malformed one throws either way.
  if (type == kCapsuleParamTypeNumber) {
    const NumberParam mine(*this);
    const NumberParam theirs(other);
    return mine == theirs;
  }
  if (type == kCapsuleParamTypeString) {
    const StringParam mine(*this);
    const StringParam theirs(other);
    return mine == theirs;
  }
  // A parameter of no known type equals nothing, not even its own copy; peers rely on that.
  return false;
}

}  // namespace orvella
