#pragma once

#include <cstdint>
#include <string>

#include "orvella/Export.h"
#include "zelcore/Dir.h"
#include "zelcore/File.h"
#include "zelcore/Types.h"

/// Where the suite's server applications are installed.
///
/// A lookup tries, in order: a shortcut or the server's executable beside the running program, the
/// suite's installation service (the product database and the installed-application database),
/// the default installation folder, and last the application registered for the server's project
/// extension. Every function blocks while it reads the disk and the products file, may be called
/// from any thread, never throws, and reports a failed lookup by an empty or non-existing result:
/// callers test `Exists`. Each step is traced on channel "Orvella" at level 8.
namespace orvella::platformutils {

/// The suite's products that the installation service knows.
enum QXCCodeEnum : std::int32_t {
  kQXCCodeTSL = 1,   ///< the encoding application
  kQXCCodeOMBX = 2,  ///< the compositing application
  kQXCCodeGSTR = 3,  ///< the character-animation application
  kQXCCodeVDRN = 4,  ///< the video-editing application
};

/// Executable names of the server applications, for hosts; the library itself reads none of them.
ORVELLA_API extern const char* const kOXHeadedServerPath;     ///< "Ombrex.exe"
ORVELLA_API extern const char* const kOXHeadlessServerPath;   ///< "Ombrex.exe"
ORVELLA_API extern const char* const kOXSelflinkPath;         ///< "" (none)
ORVELLA_API extern const char* const kVdrHeadedServerPath;    ///< "Quenlor Valdren.exe"
ORVELLA_API extern const char* const kVdrHeadlessServerPath;  ///< "VdrHeadless.exe"

/// The product code: "TSL", "OMBX", "GSTR" or "VDRN"; empty for any other value.
ORVELLA_API std::string GetQXCCodeFromEnum(QXCCodeEnum code);

/// The application id that the product database records for the entitlement identifier `kron`;
/// empty when `kron` is empty, the database cannot be opened or it has no such product.
ORVELLA_API std::string GetAppIDFromKRONInKVD(const std::string& kron);

/// The launch file that the installed-application database records for `applicationId`; an empty
/// File when the id is empty or unknown. The file need not exist.
ORVELLA_API zelcore::filesupport::File GetBrallowInstalledFile(const std::string& applicationId);

/// The folder of the installed product `code`, found through its entitlement identifier; empty
/// unless the launch file and its folder exist.
ORVELLA_API zelcore::filesupport::Dir GetBrallowInstalledAppDirectory(QXCCodeEnum code);

/// The folder of the product `code` installed at that version. The application id is
/// "{" code "-" major "." minor "." patch "-64-", padded with "QNLR" repeated to 37 characters and
/// closed by "}". A version too long for that form names no application, so the result is empty.
ORVELLA_API zelcore::filesupport::Dir GetBrallowInstalledAppDirectory(QXCCodeEnum code, int major, int minor,
                                                                      int patch);

/// The folder of a server application, by the lookup order above:
/// - `shortcut`: a shortcut in the running program's folder whose target lies in the server's folder;
/// - `exeName`: the server's executable; beside the running program, that folder is the answer;
/// - `code`: asked of the installation service when 1 to 4 (at version major.minor.patch, or any
///   version when all three are 0);
/// - `appName` and `subPath`: the default folder "C:\Program Files\Quenlor\" + appName, + ".4" when
///   appName is "Brevin", + ".3" otherwise unless it contains "Gestra", + subPath;
/// - `extension`: the registered application's folder counts only if its path contains appName.
/// When every step fails the result is the default folder, which then does not exist.
ORVELLA_API zelcore::filesupport::Dir GetPathToServer(const UTF16String& shortcut, const UTF16String& appName,
                                                      QXCCodeEnum code, int major, int minor, int patch,
                                                      const UTF16String& extension,
                                                      const UTF16String& exeName, const UTF16String& subPath);

/// The same at version 0.0.0, which asks the installation service for any installed version.
ORVELLA_API zelcore::filesupport::Dir GetPathToServer(const UTF16String& shortcut, const UTF16String& appName,
                                                      QXCCodeEnum code, const UTF16String& extension,
                                                      const UTF16String& exeName, const UTF16String& subPath);

/// The compositing application's folder ("Ombrex.lnk", "Ombrex.exe", ".oxp", its "\Support Files"
/// sub-folder), under the name "Quenlor Ombrex " + the suite's major.minor version.
ORVELLA_API zelcore::filesupport::Dir GetPathToOXServer();

/// The video-editing application's folder ("Valdren.lnk", "Quenlor Valdren.exe", ".vdrproj"), under
/// the name "Quenlor Valdren " + the suite's major.minor version.
ORVELLA_API zelcore::filesupport::Dir GetPathToVdrServer();

}  // namespace orvella::platformutils

namespace orvella {

/// The full path of the encoding application's executable "Quenlor Tessal.exe", in the folder that
/// `platformutils::GetPathToServer` finds for "Quenlor Tessal " + the suite's major.minor version,
/// or failing that for its pre-release installation ("Quenlor Tessal " + suite family +
/// " Pre-Release"). The path is returned whether or not the file exists. Blocks while it looks;
/// any thread; never throws. Traced on channel "Orvella" at level 5.
ORVELLA_API UTF16String GetTSLLaunchPath();

}  // namespace orvella
