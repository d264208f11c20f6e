#pragma once

#include <boost/function.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "zelcore/Types.h"

/// The library's own notification handlers, registered in the process's registry under a name
/// (for these, the text of a fresh Guid) that the library then announces to a peer. A handler runs
/// on the reader thread of the session the notification came on; a notification whose arguments
/// are missing or of another kind is dropped without calling it. Registering under a name in use
/// replaces that handler.
namespace orvella {

/// (key text, fraction done, replacement values for the key's text).
using ProgressFunction =
    boost::function<void(const std::string& key, double fraction, const std::vector<UTF16String>& values)>;
/// (the server's new status).
using StatusChangeFunction = boost::function<void(std::int32_t status)>;

void RegisterProgressNotificationHandler(const std::string& name, const ProgressFunction& function);
void RegisterStatusChangeNotificationHandler(const std::string& name, const StatusChangeFunction& function);

}  // namespace orvella
