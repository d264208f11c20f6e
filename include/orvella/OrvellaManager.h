#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "orvella/Export.h"
#include "zelcore/Types.h"
#include "zelmarshal/RPCClient.h"
#include "zeltransport/Session.h"
#include "zeltransport/SocketTransport.h"

/// Finding the broker (the process "orvellamanager"), launching it when none answers, and keeping
/// one session and one RPC client to it for the process.
///
/// A running broker is found by its process name and its port file: a named shared mapping
/// "orv" + its process id + "10.0" whose first 32-bit word holds the port (low 16 bits) on
/// 127.0.0.1. A session is proved by one probe request; the search ends when the probe is answered
/// or after 60 s of the process's high-precision clock. The session and client found are cached
/// weakly: they live while somebody holds them, and one that has closed is treated as gone (its
/// holders keep it). The library never stops the broker.
///
/// The calls that search block their thread for up to 60 s; concurrent callers wait for one search
/// and then share its result. They throw a std::exception (internally LinkError) with one of the
/// texts "Unable to connect to OrvellaManager", "Error launching OrvellaManager" or
/// "Cannot find Orvella Server".
namespace orvella {

/// A connected session to the broker, opened through `transport`; an empty pointer, at once, when
/// `transport` is empty. A session that connected but whose probe was never answered is returned
/// after the 60 s all the same, as long as it is still open. Throws as above.
ORVELLA_API boost::shared_ptr<zeltransport::Session> LaunchOrvellaManager(
    const boost::shared_ptr<zeltransport::SocketTransport>& transport);

/// The process's broker client "OVMClient", over a session opened through the shared transport.
/// Throws as above.
ORVELLA_API boost::shared_ptr<zelmarshal::RPCClient> LaunchOrvellaManagerRPC();

/// Finds or launches the broker as LaunchOrvellaManager does and returns its port. Throws as above.
ORVELLA_API std::uint16_t GetPortForOrvellaManager();

/// "127.0.0.1".
ORVELLA_API std::string GetAddressForOrvellaManager();

/// The name of the port file of the broker with process id `processId`: "orv" + the id + "10.0".
ORVELLA_API std::string GetOrvellaManagerPortFileName(const std::uint32_t& processId);

/// "com.quenlor.orvellamanager10.0".
ORVELLA_API std::string GetKeyFileName();

/// Names a further folder in which to look for the broker executable, after the package and
/// application folders. May be called from any thread at any time; a search under way sees the
/// folder from its next launch on.
ORVELLA_API void SetOrvellaManagerFolderPath(const UTF16String& folder);

/// The full path of the server executable `exeName` shipped with the library: a shortcut
/// (`exeName` with ".lnk" for ".exe") in the package folder, resolved; else the file in the package
/// folder, in "32NI" and then "32" of the application folder, and then in `extraFolder` when it is
/// not empty. `serverName` and `version` are not used. An empty text when the path found does not
/// contain `exeName`. Throws "Cannot find Orvella Server" when there is no such file.
ORVELLA_API UTF16String GetSharedServerPath(const UTF16String& exeName, const UTF16String& serverName,
                                            const UTF16String& version, const UTF16String& extraFolder);

}  // namespace orvella
