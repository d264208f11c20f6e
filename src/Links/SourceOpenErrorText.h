#pragma once

#include <cstdint>

#include "zelcore/Types.h"

namespace orvella {

/// The text a host reads for a failed open, chosen by the failure's code alone: the server's
/// importer errors 10000 to 10019 (10003 has no text of its own), the RPC layer's -10004 to -10001,
/// and a general text for every other code. Resolved through the localizer. Throws nothing.
UTF16String GetSourceOpenErrorText(const std::int32_t& code);

}  // namespace orvella
