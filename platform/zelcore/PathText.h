#pragma once

#include <cstddef>
#include <filesystem>

#include "zelcore/Types.h"

// The text rules that File and Dir share. Internal to the platform library.
//
// Two kinds of path: POSIX paths, separated by '/', and drive-letter paths ("C:\Program Files\x"),
// separated by '\' or '/', whose text stays as given and which are never taken relative to the
// working directory.
namespace zelcore::filesupport::pathtext {

bool IsDrivePath(const UTF16String& text);

/// The text a File or Dir keeps: trailing separators dropped (a root keeps its own), and a relative
/// POSIX path made absolute against the working directory. Empty stays empty.
UTF16String Normalise(const UTF16String& text);

/// Where the path lies on this machine. A drive-letter path lies under "/", except that its
/// "Program Files" (and "Program Files (x86)") folder is /opt; the drive letter is not kept.
std::filesystem::path OnDisk(const UTF16String& text);

/// The folder that holds `text`; a root is its own parent.
UTF16String Parent(const UTF16String& text);

/// The last component; empty for a root.
UTF16String Name(const UTF16String& text);

/// `name` inside the folder `folder`, joined with the folder's kind of separator; empty when
/// `folder` is empty.
UTF16String Child(const UTF16String& folder, const UTF16String& name);

}  // namespace zelcore::filesupport::pathtext
