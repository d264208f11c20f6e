#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "orvella/Export.h"
#include "zelcore/ImmutableString.h"
#include "zelcore/Types.h"

namespace orvella {

/// The value a host chooses for one capsule parameter of a source: alternative 0 is the text of a
/// string parameter, alternative 1 the number of a number parameter.
using CapsuleParamValue = boost::variant<UTF16String, float>;

/// The chosen values by the parameters' match names, in key order.
using CapsuleParamValues = std::map<zelcore::utility::ImmutableString, CapsuleParamValue>;

/// The compositing application's own render options. The library never sends them: AsString turns
/// them into the JSON text that a host passes as
/// VideoRenderOptions::SetAppSpecificRenderOptionsJSONString.
///
/// Every object carries the application "Ombrex" and version 4, which cannot be changed.
///
/// Meant as it is: copies share one CapsuleParamValues map (a change through one copy is seen by
/// all, on any thread), and equality compares that map by identity, not by contents, and ignores
/// the renderer option bytes. So two separately made objects are never equal, while a copy equals
/// its original even after its bytes were changed. No lock.
class ORVELLA_API OXRenderOptions {
 public:
  /// Guide layers off, no renderer option bytes, renderer quality 0 and a new empty map.
  OXRenderOptions();
  OXRenderOptions(const OXRenderOptions&) = default;
  OXRenderOptions& operator=(const OXRenderOptions&) = default;

  UTF8String GetApplicationID() const { return mApplicationID; }
  std::int32_t GetVersion() const { return mVersion; }

  bool GetRenderGuideLayers() const { return mRenderGuideLayers; }
  void SetRenderGuideLayers(bool value) { mRenderGuideLayers = value; }

  /// Passed on unread.
  std::vector<unsigned char> GetFlatMerrowOptions() const { return mFlatMerrowOptions; }
  void SetFlatMerrowOptions(const std::vector<unsigned char>& bytes) { mFlatMerrowOptions = bytes; }

  std::uint32_t GetMerrowQuality() const { return mMerrowQuality; }
  void SetMerrowQuality(std::uint32_t quality) { mMerrowQuality = quality; }

  /// The held map itself, not a copy.
  boost::shared_ptr<CapsuleParamValues> GetCapsuleParamValues() const { return mCapsuleParamValues; }
  /// Holds `values` from now on; an empty pointer is written as no values.
  void SetCapsuleParamValues(boost::shared_ptr<CapsuleParamValues> values) {
    mCapsuleParamValues = std::move(values);
  }

  /// The options as compact JSON text: {"applicationID", "version", "renderguidelayers",
  /// "flatMerrowOptions" (one number per byte), "merrowQuality", "capsuleparamvalues":
  /// {"capParamValues": [[match name, {"capValueType": 0 or 1, "capValueValue": text or number}],
  /// ...]}}.
  UTF16String AsString() const;

  bool operator==(const OXRenderOptions& other) const;

 private:
  UTF8String mApplicationID = "Ombrex";
  std::int32_t mVersion = 4;
  bool mRenderGuideLayers = false;
  std::vector<unsigned char> mFlatMerrowOptions;
  std::uint32_t mMerrowQuality = 0;
  boost::shared_ptr<CapsuleParamValues> mCapsuleParamValues;
};

}  // namespace orvella
