#include "Links/SelfLinkExecutable.h"

#include "zelcore/Dir.h"

namespace orvella {

zelcore::filesupport::File SelfLinkExecutable(const zelcore::filesupport::File& mainExecutable) {
  if (mainExecutable.GetTitle() == u"Quenlor Veskar Server" || mainExecutable.GetExtension(true) == u".com") {
    return mainExecutable.Parent().GetChildFile(u"Ombrex.exe");
  }
  return mainExecutable;
}

}  // namespace orvella
