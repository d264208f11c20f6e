#pragma once

#include <compare>
#include <filesystem>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore::filesupport {

class Dir;

/// A file named by its path. Only the text is kept; the disk is looked at by Exists alone.
///
/// A POSIX path is made absolute against the working directory when the File is made. A
/// drive-letter path ("C:\Program Files\Quenlor\App.exe") keeps its text and lies on disk under
/// "/", its "Program Files" folder being /opt (OnDisk). A default File is empty: no path, never
/// existing. Files compare by their text. A plain value; any thread.
class ZEL_API File {
 public:
  File() = default;
  explicit File(const UTF16String& path);

  /// The path as kept; empty for an empty File.
  const UTF16String& FullPath() const { return mPath; }
  bool IsEmpty() const { return mPath.empty(); }

  /// Whether something other than a folder is at the path (a symbolic link counts by its target).
  bool Exists() const;

  /// The folder that holds the file.
  Dir Parent() const;

  /// The file name with its extension ("App.exe").
  UTF16String GetName() const;
  /// The file name without its extension ("App"); the extension starts at the last dot.
  UTF16String GetTitle() const;
  /// The extension, with its dot when `withDot` (".exe" or "exe"); empty when the name has no dot.
  UTF16String GetExtension(bool withDot) const;

  /// The path on this machine's disk.
  std::filesystem::path OnDisk() const;

  friend bool operator==(const File&, const File&) = default;
  friend std::strong_ordering operator<=>(const File&, const File&) = default;

 private:
  UTF16String mPath;
};

}  // namespace zelcore::filesupport
