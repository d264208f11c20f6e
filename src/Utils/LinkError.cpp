#include "Utils/LinkError.h"

namespace orvella {

// Out of line, so that the class has one home for its vtable.
LinkError::~LinkError() = default;

}  // namespace orvella
