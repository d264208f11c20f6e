#pragma once

#include "orvella/Export.h"
#include "zelcore/Types.h"

namespace orvella {

/// The server name under which the broker knows the encoding application, "QuenlorTessal6".
ORVELLA_API extern const UTF16String kTSLServerName;

}  // namespace orvella
