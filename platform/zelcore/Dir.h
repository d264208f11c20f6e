#pragma once

#include <compare>
#include <filesystem>

#include "zelcore/Export.h"
#include "zelcore/File.h"
#include "zelcore/Types.h"

namespace zelcore::filesupport {

namespace detail {
// Each shared library (or program) that uses PackageDir gets its own copy of this byte, so its
// address tells which library asks.
[[gnu::visibility("hidden")]] inline const char kPackageAnchor = 0;
}  // namespace detail

/// A folder named by its path; the path rules are those of File. A default Dir is empty: it never
/// exists and holds nothing (its children are empty too). A plain value; any thread.
class ZEL_API Dir {
 public:
  Dir() = default;
  explicit Dir(const UTF16String& path);

  /// The path as kept, without a trailing separator (except for a root such as "/" or "C:\").
  const UTF16String& FullPath() const { return mPath; }
  bool IsEmpty() const { return mPath.empty(); }

  /// Whether a folder is at the path.
  bool Exists() const;

  /// The folder that holds this one; a root is its own parent.
  Dir Parent() const;
  /// The last component of the path ("Support Files").
  UTF16String GetName() const;

  /// `name` inside this folder, joined with this path's kind of separator ("\" for a drive-letter
  /// path, "/" otherwise).
  File GetChildFile(const UTF16String& name) const;
  Dir GetChildDir(const UTF16String& name) const;

  std::filesystem::path OnDisk() const;

  /// The folder of the shared library whose code calls this (for a program, the program's folder).
  static Dir PackageDir() { return PackageDirOf(&detail::kPackageAnchor); }
  /// The folder of the shared library (or program) that contains `address`; the program's folder
  /// when no loaded object contains it.
  static Dir PackageDirOf(const void* address);
  /// The folder of the running program's executable.
  static Dir AppDir();

  friend bool operator==(const Dir&, const Dir&) = default;
  friend std::strong_ordering operator<=>(const Dir&, const Dir&) = default;

 private:
  UTF16String mPath;
};

}  // namespace zelcore::filesupport
