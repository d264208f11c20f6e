#include "zelcore/File.h"

#include <system_error>

#include "zelcore/Dir.h"
#include "zelcore/PathText.h"

namespace zelcore::filesupport {

File::File(const UTF16String& path) : mPath(pathtext::Normalise(path)) {}

bool File::Exists() const {
  if (mPath.empty()) {
    return false;
  }
  std::error_code error;
  const auto status = std::filesystem::status(OnDisk(), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

Dir File::Parent() const { return mPath.empty() ? Dir() : Dir(pathtext::Parent(mPath)); }

UTF16String File::GetName() const { return pathtext::Name(mPath); }

UTF16String File::GetTitle() const {
  UTF16String name = GetName();
  const auto dot = name.rfind(u'.');
  return dot == UTF16String::npos ? name : name.substr(0, dot);
}

UTF16String File::GetExtension(bool withDot) const {
  const UTF16String name = GetName();
  const auto dot = name.rfind(u'.');
  if (dot == UTF16String::npos) {
    return {};
  }
  return name.substr(withDot ? dot : dot + 1);
}

std::filesystem::path File::OnDisk() const { return pathtext::OnDisk(mPath); }

}  // namespace zelcore::filesupport
