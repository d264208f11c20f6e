#pragma once

#include <boost/function.hpp>
#include <cstdint>

#include "orvella/Export.h"
#include "orvella/ServerConnection.h"
#include "zelcore/Types.h"

/// Asking the broker for a server application by name: the broker starts it from `exePath` with
/// `launchArgs` when it is not running, and answers with the endpoint at which it listens.
namespace orvella {

using NamedServerConnectionCallback =
    boost::function<void(const orvellamanager::serverregistrationprotocol::ServerConnection&)>;

/// Sends "com.quenlor.orvella.CreateNamedServerLinkWithVersion" to the broker and, when that fails,
/// "com.quenlor.orvella.CreateNamedServerLink" once. Blocks while the broker is found or launched
/// (up to 60 s).
///
/// Returns the id of the first request, or 0 when there is no broker; `callback` is then never
/// called. Otherwise `callback` runs once, on the thread that delivers the broker's answer and never
/// inside this call, with the endpoint the broker named, or an empty endpoint (empty address, port
/// 0) when both requests failed. Throws nothing.
ORVELLA_API std::int64_t CreateNamedServerConnection(const UTF16String& serverName,
                                                     const UTF16String& exePath,
                                                     const UTF16String& launchArgs,
                                                     const NamedServerConnectionCallback& callback);

/// Cancels the first request of CreateNamedServerConnection with id `id` (a fallback already sent
/// goes on). Finds or launches the broker like CreateNamedServerConnection. Throws nothing.
ORVELLA_API void CancelNamedServerConnection(std::int64_t id);

}  // namespace orvella
