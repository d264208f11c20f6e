/*
 * Reports a refused argument with one text, sent to the peer if there is a responder and then
 * thrown; positions count from one, so index 1 reads "Argument 2".
 */
#include "zelmarshal/ArgumentList.h"

#include <boost/locale/encoding_utf.hpp>

#include "zelmarshal/ErrorCode.h"

namespace zelmarshal {

void RefuseArgument(std::size_t index, const std::string& expected, const std::string& found,
                    Responder* responder) {
  const std::string text =
      "Argument " + std::to_string(index + 1) + " expected convertible to " + expected + " found " + found;
  if (responder) responder->SendError(kErrorBadArguments, boost::locale::conv::utf_to_utf<char16_t>(text));
  throw ArgumentError(text);
}

}  // namespace zelmarshal
