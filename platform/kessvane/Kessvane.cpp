/*
 * Answers lookups in the products file through C functions that return error codes. For kvd calls,
 * opening a session loads the file into a heap record, lookups point into that record, and closing
 * deletes it. The kvb call needs no session: it loads the file itself and copies the path out.
 */
#include "kessvane/Kessvane.h"

#include <cstring>
#include <string>

#include "zelcore/ProductsFile.h"

using zelcore::utility::ProductsFile;

struct kvdSessionRecord {
  ProductsFile products;
};

kvdError kvdOpenSessionNoCreate(kvdSession* session, std::int32_t mode) {
  if (session == nullptr) {
    return kvdErrorBadArgument;
  }
  *session = nullptr;
  if (mode != kvdSessionReadOnly) {
    return kvdErrorBadArgument;
  }
  auto products = ProductsFile::Load();
  if (!products) {
    return kvdErrorNoDatabase;
  }
  *session = new kvdSessionRecord{std::move(*products)};
  return kvdNoError;
}

kvdError kvdGetDomainData(kvdSession session, std::int32_t domain, const char* identifier, const char* key,
                          const char** text) {
  // Cleared before the other arguments are checked, so the caller sees null after every failure.
  if (text != nullptr) {
    *text = nullptr;
  }
  if (session == nullptr || identifier == nullptr || key == nullptr || text == nullptr ||
      domain != kvdDomainProducts) {
    return kvdErrorBadArgument;
  }
  // The identifier "abc" is looked up in the section "product abc".
  const std::string* value = session->products.Find(std::string("product ") + identifier, key);
  if (value == nullptr) {
    return kvdErrorNotFound;
  }
  *text = value->c_str();
  return kvdNoError;
}

kvdError kvdCloseSession(kvdSession session) {
  delete session;
  return kvdNoError;
}

kvbError kvbGetAppLaunchPath(const char* applicationId, char* buffer, std::uint32_t* size) {
  if (applicationId == nullptr || buffer == nullptr || size == nullptr) {
    return kvbErrorBadArgument;
  }
  const auto products = ProductsFile::Load();
  if (!products) {
    return kvbErrorNoDatabase;
  }
  const std::string* path = products->Find("applications", applicationId);
  if (path == nullptr) {
    return kvbErrorNotFound;
  }
  // The extra byte is the NUL: a path of 10 bytes fails with a capacity of 10 and sets it to 11;
  // retried with 11 it succeeds and reports 10.
  if (path->size() + 1 > *size) {
    *size = static_cast<std::uint32_t>(path->size() + 1);
    return kvbErrorBufferTooSmall;
  }
  std::memcpy(buffer, path->c_str(), path->size() + 1);
  *size = static_cast<std::uint32_t>(path->size());
  return kvbNoError;
}
