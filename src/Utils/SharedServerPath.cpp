#include <filesystem>
#include <system_error>
#include <vector>

#include "Utils/LinkError.h"
#include "orvella/OrvellaManager.h"
#include "zelcore/Dir.h"
#include "zelcore/File.h"
#include "zelcore/FileUtils.h"
#include "zelcore/StringConversions.h"

namespace orvella {

namespace {

using zelcore::filesupport::Dir;
using zelcore::filesupport::File;
using zelcore::utility::UTF8to16;

// The target of the shortcut that stands for `exeName` in the package folder, or an empty text.
UTF16String ResolveShortcut(const UTF16String& exeName) {
  const UTF16String exe = UTF8to16(".exe");
  if (exeName.size() < exe.size() || exeName.compare(exeName.size() - exe.size(), exe.size(), exe) != 0)
    return {};
  const File shortcut =
      Dir::PackageDir().GetChildFile(exeName.substr(0, exeName.size() - exe.size()) + UTF8to16(".lnk"));
  // A shortcut is a symbolic link: it is there even when what it leads to is not.
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(shortcut.OnDisk(), error))) return {};
  UTF16String target;
  if (zelcore::utility::FileUtils::ResolveIT(shortcut.FullPath(), target) < 0) return {};
  return File(target).FullPath();  // whether the target exists is not asked
}

}  // namespace

UTF16String GetSharedServerPath(const UTF16String& exeName, const UTF16String& /*serverName*/,
                                const UTF16String& /*version*/, const UTF16String& extraFolder) {
  UTF16String path = ResolveShortcut(exeName);
  if (path.empty()) {
    std::vector<Dir> folders{Dir::PackageDir(), Dir::AppDir().GetChildDir(UTF8to16("32NI")),
                             Dir::AppDir().GetChildDir(UTF8to16("32"))};
    if (!extraFolder.empty()) folders.emplace_back(extraFolder);
    for (const Dir& folder : folders) {
      const File candidate = folder.GetChildFile(exeName);
      if (candidate.Exists()) {
        path = candidate.FullPath();
        break;
      }
    }
    if (path.empty()) throw LinkError(kCannotFindOrvellaServer);
  }
  // A path that does not name the executable (a shortcut leading elsewhere) is no answer.
  return path.find(exeName) == UTF16String::npos ? UTF16String() : path;
}

}  // namespace orvella
