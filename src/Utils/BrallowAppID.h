#pragma once

#include <string>

namespace orvella::platformutils {

/// The installed-application database's id of product `code` at a version: exactly 38 characters,
/// "{" code "-" major "." minor "." patch "-64-", then "QNLR" repeated up to index 36 and "}" at
/// index 37 ("{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}"). Numbers are written in decimal, a negative
/// one with its sign. When the text before the padding would take more than 37 characters no id
/// of that form exists, and the result is empty rather than a cut text that could name another
/// product's version.
std::string BuildBrallowAppID(const std::string& code, int major, int minor, int patch);

}  // namespace orvella::platformutils
