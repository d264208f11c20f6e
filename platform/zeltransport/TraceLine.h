#pragma once

#include <string>

namespace zeltransport {

/// Writes one trace line of the platform's network layers to standard error. Internal.
void TraceLine(const char* channel, const std::string& text);

}  // namespace zeltransport
