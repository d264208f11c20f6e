#include "orvella/PlatformUtils.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Utils/BrallowAppID.h"
#include "kessvane/Kessvane.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/CommonDirs.h"
#include "zelcore/FileUtils.h"
#include "zelcore/FindAppFromExtension.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"

using zelcore::filesupport::Dir;
using zelcore::filesupport::File;
using zelcore::utility::UTF16to8;
using zelcore::utility::UTF8to16;

namespace orvella::platformutils {

const char* const kOXHeadedServerPath = "Ombrex.exe";
const char* const kOXHeadlessServerPath = "Ombrex.exe";
const char* const kOXSelflinkPath = "";
const char* const kVdrHeadedServerPath = "Quenlor Valdren.exe";
const char* const kVdrHeadlessServerPath = "VdrHeadless.exe";

namespace {

struct Product {
  QXCCodeEnum code;
  std::string_view text;
  std::string_view kron;  // entitlement identifier in the product database
};

constexpr std::array<Product, 4> kProducts{{
    {kQXCCodeTSL, "TSL", "V7{}QuenlorTessal-10-Win-GM"},
    {kQXCCodeOMBX, "OMBX", "V7{}Ombrex-138-Win-GM"},
    {kQXCCodeGSTR, "GSTR", "V7{}Gestra-104-Win-GM"},
    {kQXCCodeVDRN, "VDRN", "V7{}Valdren-10-Win-GM"},
}};

// The installation service's path buffer, as its callers have always sized it.
constexpr std::uint32_t kLaunchPathCapacity = 1024;

// The character-animation application installs without a version suffix; its server name is
// the one name that contains this.
constexpr std::u16string_view kUnversionedAppName = u"Gestra";
constexpr std::u16string_view kDefaultInstallRoot = u"C:\\Program Files\\Quenlor\\";

std::string GetKRONForQXCCode(std::string_view code) {
  for (const Product& product : kProducts) {
    if (!code.empty() && product.text == code) {
      return std::string(product.kron);
    }
  }
  return {};
}

Dir GetExistingParentDir(const File& file) {
  if (file.Exists()) {
    Dir parent = file.Parent();
    if (parent.Exists()) {
      ZEL_TRACE("Orvella", 8, " APP FOUND!");
      return parent;
    }
  }
  return {};
}

std::string Utf8(const UTF16String& text) { return UTF16to8(text); }

}  // namespace

std::string GetQXCCodeFromEnum(QXCCodeEnum code) {
  for (const Product& product : kProducts) {
    if (product.code == code) {
      return std::string(product.text);
    }
  }
  return {};
}

std::string GetAppIDFromKRONInKVD(const std::string& kron) {
  if (kron.empty()) {
    return {};
  }
  kvdSession session = nullptr;
  if (kvdOpenSessionNoCreate(&session, kvdSessionReadOnly) != kvdNoError) {
    return {};
  }
  std::string applicationId;
  const char* text = nullptr;
  kvdGetDomainData(session, kvdDomainProducts, kron.c_str(), "PayloadCode", &text);
  if (text != nullptr) {
    applicationId = text;  // the text belongs to the session, which closes below
    ZEL_TRACE("Orvella", 8, "Found an appID will query for that path.  App id was: " << applicationId);
  }
  kvdCloseSession(session);
  return applicationId;
}

File GetBrallowInstalledFile(const std::string& applicationId) {
  if (applicationId.empty()) {
    return {};
  }
  std::array<char, kLaunchPathCapacity> buffer{};
  std::uint32_t size = kLaunchPathCapacity;
  if (kvbGetAppLaunchPath(applicationId.c_str(), buffer.data(), &size) != kvbNoError) {
    return {};
  }
  buffer.back() = '\0';  // whatever the service wrote, the path ends inside the buffer
  return File(UTF8to16(std::string_view(buffer.data(), std::strlen(buffer.data()))));
}

Dir GetBrallowInstalledAppDirectory(QXCCodeEnum code) {
  const std::string codeText = GetQXCCodeFromEnum(code);
  ZEL_TRACE("Orvella", 8, "Checking Brallow for the app install path for this qxc code: " << codeText);
  const std::string kron = GetKRONForQXCCode(codeText);
  ZEL_TRACE("Orvella", 8,
            " KRON matched for the given QXC code was: " << kron << ". Lookup app id using KRON in the KVD.");
  const std::string applicationId = GetAppIDFromKRONInKVD(kron);
  ZEL_TRACE("Orvella", 8, " KRON to appID lookup using the KVD returned: " << applicationId);
  const File file = GetBrallowInstalledFile(applicationId);
  ZEL_TRACE("Orvella", 8,
            " Using the app ID The KVD returned this appID for this KRON:" << Utf8(file.FullPath()));
  return file.Exists() ? GetExistingParentDir(file) : Dir();
}

Dir GetBrallowInstalledAppDirectory(QXCCodeEnum code, int major, int minor, int patch) {
  const std::string codeText = GetQXCCodeFromEnum(code);
  ZEL_TRACE("Orvella", 8,
            "Checking Brallow for the app install path for this qxc code: "
                << codeText << " Major Version: " << major << " Minor Version: " << minor
                << " Patch Version: " << patch);
  const std::string applicationId = BuildBrallowAppID(codeText, major, minor, patch);
  ZEL_TRACE("Orvella", 8, "Asking Brallow for install path for appID: " << applicationId);
  const File file = GetBrallowInstalledFile(applicationId);
  ZEL_TRACE("Orvella", 8, "Installed app dir according to Brallow: " << Utf8(file.FullPath()));
  return file.Exists() ? GetExistingParentDir(file) : Dir();
}

Dir GetPathToServer(const UTF16String& shortcut, const UTF16String& appName, QXCCodeEnum code, int major,
                    int minor, int patch, const UTF16String& extension, const UTF16String& exeName,
                    const UTF16String& subPath) {
  const Dir programDir = zelcore::filesupport::commondirs::ExecutableDir();
  const File shortcutFile = programDir.GetChildFile(shortcut);
  ZEL_TRACE("Orvella", 8, "       Server Alias: " << Utf8(shortcutFile.FullPath()));
  ZEL_TRACE("Orvella", 8, " Installed App Name: " << Utf8(appName));
  ZEL_TRACE("Orvella", 8, "      QXC Code Enum: " << static_cast<std::int32_t>(code));
  ZEL_TRACE("Orvella", 8, "      App Extension: " << Utf8(extension));
  ZEL_TRACE("Orvella", 8, "            App Exe: " << Utf8(exeName));
  ZEL_TRACE("Orvella", 8, "           Sub Path: " << Utf8(subPath));

  Dir result;
  if (shortcutFile.Exists()) {
    ZEL_TRACE("Orvella", 8, "Found Alias to server.");
    UTF16String target;
    if (zelcore::utility::FileUtils::ResolveIT(shortcutFile.FullPath(), target) >= 0) {
      result = File(target).Parent();
    }
  }

  if (!result.Exists() && programDir.GetChildFile(exeName).Exists()) {
    result = programDir;
    ZEL_TRACE("Orvella", 8,
              "Found target application peer to executing application: " << Utf8(result.FullPath()));
  }

  if (!result.Exists() && code >= kQXCCodeTSL && code <= kQXCCodeVDRN) {
    result = (major == 0 && minor == 0 && patch == 0)
                 ? GetBrallowInstalledAppDirectory(code)
                 : GetBrallowInstalledAppDirectory(code, major, minor, patch);
  }

  if (!result.Exists()) {
    UTF16String folderName = appName;
    if (appName.find(kUnversionedAppName) == UTF16String::npos) {
      folderName += appName == u"Brevin" ? u".4" : u".3";
    }
    folderName += subPath;
    ZEL_TRACE("Orvella", 8, " Installed Dir Name: " << Utf8(folderName));
    result = Dir(UTF16String(kDefaultInstallRoot) + folderName);
    ZEL_TRACE("Orvella", 8, " Checking default app location: " << Utf8(result.FullPath()));
  }

  if (!result.Exists()) {
    ZEL_TRACE("Orvella", 8, "Default location doesn't exist. Looking for extension path:");
    ZEL_TRACE("Orvella", 8, Utf8(extension));
    File app;
    zelcore::utility::FindAppFromExtension(extension, app);
    if (app.Exists()) {
      const Dir appDir = app.Parent();
      if (appDir.Exists() && appDir.FullPath().find(appName) != UTF16String::npos) {
        result = appDir;
      }
    }
  }

  if (result.Exists()) {
    ZEL_TRACE("Orvella", 8, " APP FOUND! " << Utf8(result.FullPath()));
  }
  return result;
}

Dir GetPathToServer(const UTF16String& shortcut, const UTF16String& appName, QXCCodeEnum code,
                    const UTF16String& extension, const UTF16String& exeName, const UTF16String& subPath) {
  return GetPathToServer(shortcut, appName, code, 0, 0, 0, extension, exeName, subPath);
}

Dir GetPathToOXServer() {
  Dir dir =
      GetPathToServer(u"Ombrex.lnk", u"Quenlor Ombrex " + zelcore::config::GetSuiteClientVersion(true, false),
                      kQXCCodeOMBX, u".oxp", u"Ombrex.exe", u"\\Support Files");
  ZEL_TRACE("Orvella", 8, " Ombrex Server Path:  " << Utf8(dir.FullPath()));
  return dir;
}

Dir GetPathToVdrServer() {
  Dir dir = GetPathToServer(u"Valdren.lnk",
                            u"Quenlor Valdren " + zelcore::config::GetSuiteClientVersion(true, false),
                            kQXCCodeVDRN, u".vdrproj", u"Quenlor Valdren.exe", u"");
  ZEL_TRACE("Orvella", 8, " Valdren Server Path:  " << Utf8(dir.FullPath()));
  return dir;
}

}  // namespace orvella::platformutils

namespace orvella {

UTF16String GetTSLLaunchPath() {
  using namespace platformutils;
  constexpr std::u16string_view kShortcut = u"Quenlor Tessal.lnk";
  constexpr std::u16string_view kExecutable = u"Quenlor Tessal.exe";
  Dir dir = GetPathToServer(UTF16String(kShortcut),
                            u"Quenlor Tessal " + zelcore::config::GetSuiteClientVersion(true, false),
                            kQXCCodeTSL, u".tslproj", UTF16String(kExecutable), u"");
  if (!dir.Exists()) {
    dir = GetPathToServer(UTF16String(kShortcut),
                          u"Quenlor Tessal " + zelcore::config::GetSuiteClientFamily() + u" Pre-Release",
                          kQXCCodeTSL, u".tslproj", UTF16String(kExecutable), u"");
  }
  const File app = dir.GetChildFile(UTF16String(kExecutable));
  ZEL_TRACE("Orvella", 5, " TSL app path:  " << UTF16to8(app.FullPath()));
  return app.FullPath();
}

}  // namespace orvella
