#pragma once

#include <cstdint>

#include "zelcore/Export.h"

// The product database (kvd: the data of each installed product, by its entitlement identifier)
// and the application database (kvb: the launch path of each application id). Both read the
// products file that zelcore/ProductsFile.h describes: "[product IDENTIFIER]" sections and the
// "[applications]" section. Plain C functions, safe to call from any thread; none blocks beyond
// reading that one file.

extern "C" {

using kvdError = std::int32_t;
enum : kvdError {
  kvdNoError = 0,
  kvdErrorNoDatabase = 1,   ///< the products file cannot be read
  kvdErrorBadArgument = 2,  ///< a null pointer, or a mode or domain that does not exist
  kvdErrorNotFound = 3,
};

/// The modes of a session and the domains of data. Sessions only read.
enum : std::int32_t {
  kvdSessionReadOnly = 1,
  kvdDomainProducts = 1,
};

/// A snapshot of the database, taken when the session opens.
using kvdSession = struct kvdSessionRecord*;

/// Opens a session on the existing database (it is never created) and stores it in `*session`;
/// on failure `*session` is null.
ZEL_API kvdError kvdOpenSessionNoCreate(kvdSession* session, std::int32_t mode);

/// Points `*text` at the value `key` of the product `identifier`, or at null when there is none.
/// The text belongs to the session and lives until `kvdCloseSession`.
ZEL_API kvdError kvdGetDomainData(kvdSession session, std::int32_t domain, const char* identifier,
                                  const char* key, const char** text);

/// Ends a session and frees its texts. A null session is ignored.
ZEL_API kvdError kvdCloseSession(kvdSession session);

using kvbError = std::int32_t;
enum : kvbError {
  kvbNoError = 0,
  kvbErrorNoDatabase = 1,
  kvbErrorBadArgument = 2,
  kvbErrorNotFound = 3,
  kvbErrorBufferTooSmall = 4,  ///< `*size` then holds the capacity needed
};

/// Copies the launch path of `applicationId` (UTF-8, ending in a NUL) into `buffer`, whose
/// capacity in bytes `*size` gives; on success `*size` becomes the path's length without the NUL.
/// Reads the products file anew on every call.
ZEL_API kvbError kvbGetAppLaunchPath(const char* applicationId, char* buffer, std::uint32_t* size);

}  // extern "C"
