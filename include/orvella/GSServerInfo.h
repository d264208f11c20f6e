#pragma once

#include "orvella/Export.h"
#include "orvella/ServerInfo.h"

namespace orvella {

/// The description that the character-animation application reports of itself when it is
/// connected; GestraServer fills one and hands it to the new Server. Nothing of its own: it exists
/// because ServerInfo itself cannot be made outside its family.
class ORVELLA_API GSServerInfo : public ServerInfo {
 public:
  /// Empty texts and map, API version 0, no remote linking, until Init.
  GSServerInfo();
  ~GSServerInfo() override;
};

}  // namespace orvella
