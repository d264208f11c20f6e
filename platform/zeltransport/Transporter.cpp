/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "zeltransport/Transporter.h"

namespace zeltransport {

Transporter::~Transporter() = default;

}  // namespace zeltransport
