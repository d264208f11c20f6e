/*
 * Defines the virtual destructors of both reference types out of line.
 */
#include "processcoordination/BinaryReference.h"

namespace processcoordination {

BinaryReference::~BinaryReference() = default;
WritableBinaryReference::~WritableBinaryReference() = default;

}  // namespace processcoordination
