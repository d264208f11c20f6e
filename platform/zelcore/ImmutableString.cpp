#include "zelcore/ImmutableString.h"

#include <boost/make_shared.hpp>

namespace zelcore::utility {

ImmutableString ImmutableString::CreateDynamic(std::string_view text) {
  ImmutableString result;
  result.mText = boost::make_shared<const UTF8String>(text);
  return result;
}

const UTF8String& ImmutableString::str() const {
  static const UTF8String kEmpty;
  return mText ? *mText : kEmpty;
}

}  // namespace zelcore::utility
