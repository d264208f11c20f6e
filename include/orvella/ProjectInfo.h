#pragma once

#include "orvella/Export.h"
#include "zelcore/File.h"
#include "zelcore/Types.h"

namespace orvella::projectprotocol {

/// A project open in a server application, as the server names it: its name and its file.
struct ORVELLA_API ProjectInfo {
  UTF16String name;
  zelcore::filesupport::File file;

  bool operator==(const ProjectInfo&) const = default;
};

}  // namespace orvella::projectprotocol
