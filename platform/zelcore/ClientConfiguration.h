#pragma once

#include <cstdint>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

/// Who the running program is, as it tells the servers it connects to. The host sets these once at
/// start-up; until then the defaults below hold. Every function may be called from any thread.
namespace zelcore::config {

/// Default: the program's executable name without its extension.
ZEL_API UTF16String GetClientName();
ZEL_API void SetClientName(const UTF16String& name);

/// Default: "1.0".
ZEL_API UTF16String GetClientVersion();
ZEL_API void SetClientVersion(const UTF16String& version);

/// The suite's version: "major", with `withMinor` "major.minor", and with both flags
/// "major.minor.patch" (`withPatch` alone counts as both). Default: 10.0.0.
ZEL_API UTF16String GetSuiteClientVersion(bool withMinor, bool withPatch);
ZEL_API void SetSuiteClientVersion(std::int32_t major, std::int32_t minor, std::int32_t patch);

/// The suite's family name, used for pre-release installations. Default: "10".
ZEL_API UTF16String GetSuiteClientFamily();
ZEL_API void SetSuiteClientFamily(const UTF16String& family);

}  // namespace zelcore::config
