#include "orvella/ServerNames.h"

namespace orvella {

const UTF16String kTSLServerName = u"QuenlorTessal6";

}  // namespace orvella
