#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace zelmarshal {
class RPCClient;
}  // namespace zelmarshal

namespace orvella {

class FileServer;

struct ServerInfoRecord;
namespace links {
class NamedServerLink;
struct DirectConnection;
}  // namespace links

/// The host's entry point to the headless media server, an executable shipped beside the library
/// and reached through the broker by the name "orvellamediaserver". CreateLink hands the host a
/// FileServer that opens media files through the server's importers. The constants are the names
/// and versions under which the executable is located and the broker asked (also by the encoder
/// link, for the media server's encoder).
///
/// Held by a boost::shared_ptr made by CreateOrvellaServer. Any thread may call any member.
class ORVELLA_API OrvellaMediaServer : public boost::enable_shared_from_this<OrvellaMediaServer> {
 public:
  using CreationCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<OrvellaMediaServer> link)>;
  using LinkCallback = boost::function<void(ConnectionStatus status, boost::shared_ptr<FileServer> server)>;
  using Value = zelcore::serialization::Value;

  /// "orvellamediaserver.exe", the server name followed by ".exe".
  static const UTF16String kOrvellaMediaServerAppName;
  /// "orvellamediaserver".
  static const UTF16String kOrvellaMediaServerName;
  /// 1.
  static const std::int32_t kOrvellaMediaServerVersion;
  /// "10.0".
  static const UTF16String kOrvellaMediaServerVersionStr;

  /// Obtains the broker client and hands `callback` (not empty) the link with
  /// kConnectionStatusSuccess, or (kConnectionStatusFailure, empty pointer) when the broker can be
  /// neither found nor launched; once, on a thread of the shared executor, never inside this call.
  /// `launchFlag` and `launchValue` are kept for the launch text of CreateLink. Sends nothing.
  /// Blocks while the broker is found or launched (up to 60 s). Throws nothing of its own.
  static void CreateOrvellaServer(const CreationCallback& callback, bool launchFlag,
                                  std::uint32_t launchValue);

  /// Locates the executable (GetSharedServerPath, with `folder`, which may be empty, as the last
  /// place to look), asks the broker for "orvellamediaserver" with that path and the launch text
  /// "m", the flag as "1" or "0", "d", the value in decimal (m1d1024), opens a session to the
  /// endpoint it names and shakes hands there ("com.quenlor.orvella.ConnectToServerWithVersion",
  /// once more as "com.quenlor.orvella.ConnectToServer" when that fails). `callback` (not empty)
  /// then runs once with (kConnectionStatusSuccess, file server) or (kConnectionStatusFailure,
  /// empty pointer), on the thread that delivers the answer, or on the shared executor when there is
  /// no broker or this process's listener cannot be started (then nothing is sent); never inside
  /// this call. Each call reports to its own callback, so a host may call CreateLink again from it;
  /// each success is a new FileServer on a new session, which keeps `callback` for the failures it
  /// reports later.
  ///
  /// Throws std::exception ("Cannot find Orvella Server") when the executable is not found: this
  /// one error passes to the caller, as meant, and then nothing is sent and `callback` is never
  /// called. A link that is not held by a shared pointer (a copy on the stack) reports failure.
  /// Blocks while the broker is found or launched (up to 60 s).
  virtual void CreateLink(const LinkCallback& callback, const UTF16String& folder);

  /// Whether the executable is on this machine, in the places CreateLink looks without a folder of
  /// its own. A shortcut whose target is gone answers false. Reads only the file system; any thread;
  /// throws nothing.
  static bool IsInstalled();

  /// Copies the broker client and the two launch values only: the copy holds no connection. This
  /// is meant; such a copy, held by a shared pointer, links on its own.
  OrvellaMediaServer(const OrvellaMediaServer& other);
  /// Assigns every member; the shared-from-this part stays the target's own.
  OrvellaMediaServer& operator=(const OrvellaMediaServer& other);
  /// Releases its members; cancels, unregisters and sends nothing. The file servers live on.
  virtual ~OrvellaMediaServer();

 protected:
  // The outcome of one link request; each holds the link until the request has settled.
  static void OnDirectConnectionOK(const boost::shared_ptr<OrvellaMediaServer>& link,
                                   const LinkCallback& callback, const ServerInfoRecord& description,
                                   const links::DirectConnection& connection);
  static void OnDirectConnectionFailed(const LinkCallback& callback);

 private:
  OrvellaMediaServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, bool launchFlag,
                     std::uint32_t launchValue);

  boost::shared_ptr<links::NamedServerLink> mLink;
  bool mLaunchFlag = false;
  std::uint32_t mLaunchValue = 0;
};

}  // namespace orvella
