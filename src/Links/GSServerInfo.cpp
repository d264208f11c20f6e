#include "orvella/GSServerInfo.h"

namespace orvella {

GSServerInfo::GSServerInfo() = default;

GSServerInfo::~GSServerInfo() = default;

}  // namespace orvella
