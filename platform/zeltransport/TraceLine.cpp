/*
 * Composes the complete line first and passes it to standard error in one write, so concurrent
 * threads' lines stay whole.
 */
#include "zeltransport/TraceLine.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace zeltransport {

void TraceLine(const char* channel, const std::string& text) {
  std::ostringstream line;
  line << '<' << std::this_thread::get_id() << "> <" << channel << "> <0> " << text << '\n';
  const std::string out = line.str();
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace zeltransport
