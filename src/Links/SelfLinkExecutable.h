#pragma once

#include "zelcore/File.h"

namespace orvella {

/// The executable that a compositing self-link names to the broker for a process whose main
/// executable is `mainExecutable`: that file itself, except that the suite's auxiliary server
/// (title "Quenlor Veskar Server") and any ".com" program stand for "Ombrex.exe" in their folder.
/// Both tests compare exactly, letter case included.
zelcore::filesupport::File SelfLinkExecutable(const zelcore::filesupport::File& mainExecutable);

}  // namespace orvella
