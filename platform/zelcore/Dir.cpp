#include "zelcore/Dir.h"

#include <dlfcn.h>
#include <link.h>
#include <system_error>

#include "zelcore/CommonDirs.h"
#include "zelcore/PathText.h"
#include "zelcore/StringConversions.h"

namespace zelcore::filesupport {

Dir::Dir(const UTF16String& path) : mPath(pathtext::Normalise(path)) {}

bool Dir::Exists() const {
  std::error_code error;
  return !mPath.empty() && std::filesystem::is_directory(OnDisk(), error);
}

Dir Dir::Parent() const { return mPath.empty() ? Dir() : Dir(pathtext::Parent(mPath)); }

UTF16String Dir::GetName() const { return pathtext::Name(mPath); }

File Dir::GetChildFile(const UTF16String& name) const {
  return mPath.empty() ? File() : File(pathtext::Child(mPath, name));
}

Dir Dir::GetChildDir(const UTF16String& name) const {
  return mPath.empty() ? Dir() : Dir(pathtext::Child(mPath, name));
}

std::filesystem::path Dir::OnDisk() const { return pathtext::OnDisk(mPath); }

Dir Dir::PackageDirOf(const void* address) {
  Dl_info info{};
  link_map* object = nullptr;
  // The main program's link map has an empty name; it is found through /proc/self/exe instead.
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
      object == nullptr || object->l_name == nullptr || object->l_name[0] == '\0') {
    return AppDir();
  }
  std::error_code error;
  auto path = std::filesystem::absolute(object->l_name, error);
  if (error) {
    return AppDir();
  }
  return Dir(utility::UTF8to16(path.parent_path().string()));
}

Dir Dir::AppDir() { return commondirs::ExecutableDir(); }

}  // namespace zelcore::filesupport
