/*
 * Gives each default-constructed options object its own freshly made capsule parameter values, so
 * the pointer does not start out null, and turns the options into text by converting them to a
 * serializable value and then to JSON.
 */
#include "orvella/OXRenderOptions.h"

#include <boost/make_shared.hpp>

#include "Wire/RenderOptionsConverters.h"

namespace orvella {

OXRenderOptions::OXRenderOptions() : mCapsuleParamValues(boost::make_shared<CapsuleParamValues>()) {}

UTF16String OXRenderOptions::AsString() const {
  return zelcore::serialization::GetJSONString(OXRenderOptionsToAny(*this), false);
}

bool OXRenderOptions::operator==(const OXRenderOptions& other) const {
  return mApplicationID == other.mApplicationID && mVersion == other.mVersion &&
         mRenderGuideLayers == other.mRenderGuideLayers && mMerrowQuality == other.mMerrowQuality &&
         mCapsuleParamValues == other.mCapsuleParamValues;
}

}  // namespace orvella
