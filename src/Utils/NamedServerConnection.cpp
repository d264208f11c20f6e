#include "orvella/NamedServerConnection.h"

#include "Records/RecordConverters.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/ReplyStep.h"
#include "orvella/OrvellaManager.h"

namespace orvella {

namespace {

using orvellamanager::serverregistrationprotocol::ServerConnection;
using ClientPtr = boost::shared_ptr<zelmarshal::RPCClient>;

inline constexpr ArgumentsOf<UTF16String, UTF16String, UTF16String, ClientInfo>
    MakeNamedServerWithVersionArguments;
inline constexpr ArgumentsOf<UTF16String, UTF16String, UTF16String> MakeNamedServerArguments;
inline constexpr CallOf BuildCallWithNamedServerWithVersion{MakeNamedServerWithVersionArguments};
inline constexpr CallOf BuildCallWithNamedServer{MakeNamedServerArguments};

ClientPtr GetBrokerClient() {
  try {
    return LaunchOrvellaManagerRPC();
  } catch (...) {
    return {};  // the caller reports no broker as the id 0
  }
}

// A reply whose endpoint cannot be read counts as no server, so that the callback still runs once.
ServerConnection ReadEndpoint(const zelcore::serialization::Value& reply) {
  try {
    return GetServerConnectionProperty(reply, "value");
  } catch (const boost::bad_any_cast&) {
    return ServerConnection();
  }
}

// The caller's callback runs after the reply was read, so nothing it throws fails the request.
ReplyStep OnNamedServerLinkOK(const NamedServerConnectionCallback& callback) {
  return ReplyStep(ReadEndpoint, [callback](const ServerConnection& endpoint) { callback(endpoint); });
}

void OnNamedServerLinkFailed(const NamedServerConnectionCallback& callback) { callback(ServerConnection()); }

// The fallback goes out under an id of its own; only the first request's id is reported.
void OnNamedServerLinkWithVersionFailed(const ClientPtr& client, const UTF16String& serverName,
                                        const UTF16String& exePath, const UTF16String& launchArgs,
                                        const NamedServerConnectionCallback& callback) {
  client->SendRequest(
      BuildCallWithNamedServer(methods::kCreateNamedServerLink, serverName, exePath, launchArgs),
      OnNamedServerLinkOK(callback),
      [client, callback](std::int32_t, const UTF16String&, std::int64_t) {
        OnNamedServerLinkFailed(callback);
      },
      0);
}

}  // namespace

std::int64_t CreateNamedServerConnection(const UTF16String& serverName, const UTF16String& exePath,
                                         const UTF16String& launchArgs,
                                         const NamedServerConnectionCallback& callback) {
  const ClientPtr client = GetBrokerClient();
  if (!client) return 0;
  return client->SendRequest(
      BuildCallWithNamedServerWithVersion(methods::kCreateNamedServerLinkWithVersion, serverName, exePath,
                                          launchArgs, ClientInfo()),
      OnNamedServerLinkOK(callback),
      [client, serverName, exePath, launchArgs, callback](std::int32_t, const UTF16String&, std::int64_t) {
        OnNamedServerLinkWithVersionFailed(client, serverName, exePath, launchArgs, callback);
      },
      0);
}

void CancelNamedServerConnection(std::int64_t id) {
  if (const ClientPtr client = GetBrokerClient()) client->CancelRequest(id, true);
}

}  // namespace orvella
