#include "zelcore/ImmutableString.h"

#include <boost/make_shared.hpp>

namespace zelcore::utility {

ImmutableString ImmutableString::CreateDynamic(std::string_view text) {
  ImmutableString result;
  result.mText = boost::make_shared<const UTF8String>(text);
  return result;
}

const UTF8String& ImmutableString::str() const {
  // Never destroyed: strings are read on worker threads while the process exits.
  static const auto& kEmpty = *new const UTF8String;
  return mText ? *mText : kEmpty;
}

}  // namespace zelcore::utility
