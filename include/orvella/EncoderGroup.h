#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "orvella/ConnectionStatus.h"
#include "orvella/EncoderOutputItem.h"
#include "orvella/Export.h"
#include "zelcore/Dir.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelmarshal/RPCClient.h"
#include "zeltransport/Session.h"
#include "zeltransport/SocketTransport.h"

namespace orvella {

/// One encoder group on the encoding server, as EncoderServer::CreateEncoderGroup hands it over:
/// the outputs of one source. It shares the encoder's connection and keeps it alive.
///
/// Every operation sends at once on the caller's thread and never waits. May be used from any
/// thread; assignment is not synchronised with the other members.
class ORVELLA_API EncoderGroup {
 public:
  /// (kConnectionStatusSuccess, the new output) or (kConnectionStatusFailure, empty).
  using AddOutputItemCallback =
      boost::function<void(ConnectionStatus status, boost::shared_ptr<EncoderOutputItem> item)>;

  EncoderGroup(boost::shared_ptr<zeltransport::SocketTransport> transport,
               boost::shared_ptr<zeltransport::Session> session,
               boost::shared_ptr<zelmarshal::RPCClient> rpcClient);
  /// Copies nothing, on purpose: the copy has no connection and null ids.
  EncoderGroup(const EncoderGroup& other);
  EncoderGroup& operator=(const EncoderGroup& other);
  /// Tells the server nothing; outputs being added still reach their callbacks.
  virtual ~EncoderGroup();

  /// The encoder's client id, then the group's id.
  void Init(const zelcore::utility::Guid& clientID, const zelcore::utility::Guid& id);

  virtual zelcore::utility::Guid GetID() const;

  /// Adds an output of the format whose encoder `classID` and `fileType` name, writing `file`.
  /// `callback` runs once, on the thread that delivers the reply, also after the group is gone:
  /// with success and the initialised item, or with failure and no item when the request failed or
  /// its reply could not be read. A group without an RPC client (a copy-constructed one) sends
  /// nothing and reports failure on the shared executor, never inside this call. The callback must
  /// not be empty. Throws only what building the call throws (nothing is then left pending).
  virtual void AddOutputItem(AddOutputItemCallback callback, std::uint32_t classID, std::uint32_t fileType,
                             const zelcore::filesupport::File& file);

  /// Asks the server to delete `folder` once the group's encodes are done; nothing is answered.
  virtual void DeleteCacheAfterCompletion(const zelcore::filesupport::Dir& folder);

 private:
  boost::shared_ptr<zeltransport::SocketTransport> mTransport;
  boost::shared_ptr<zeltransport::Session> mSession;
  boost::shared_ptr<zelmarshal::RPCClient> mRPCClient;
  zelcore::utility::Guid mClientID;
  zelcore::utility::Guid mID;
};

}  // namespace orvella
