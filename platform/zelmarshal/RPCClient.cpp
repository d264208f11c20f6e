#include "zelmarshal/RPCClient.h"

#include "zelcore/Trace.h"
#include "zelmarshal/Connection.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/WireFormat.h"

namespace zelmarshal {

RPCClient::RPCClient(const boost::shared_ptr<zeltransport::Session>& session, const UTF16String& name)
    : mSession(session), mName(name) {}

RPCClient::~RPCClient() = default;

std::int64_t RPCClient::SendRequest(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                                    const FailureHandlerFunction& fail, std::int64_t id) {
  const std::uint32_t preferred = id > 0 && id <= 0xffffffffll ? static_cast<std::uint32_t>(id) : 0;
  const boost::shared_ptr<Connection> connection = Connection::Of(mSession);
  // Recorded before it is written, so that the reply always finds it.
  const std::uint32_t requestId = connection ? connection->Record(preferred, mSession, ok, fail) : 0;
  if (requestId == 0) {
    const std::uint32_t failedId = preferred != 0 ? preferred : NewRequestId();
    DeferFailure(fail, kErrorNoSession, mSession ? u"the session is closed" : u"no session", failedId);
    return failedId;
  }
  std::string bytes;
  try {
    bytes = WireFormat::Request(requestId, call);
  } catch (const std::exception&) {
    // Unless the session closed meanwhile and failed it already.
    if (connection->Cancel(requestId)) {
      DeferFailure(fail, kErrorBadArguments, u"the call cannot be written", requestId);
    }
    return requestId;
  }
  // When the write fails, the reader thread fails the request once the session has closed.
  mSession->Send(bytes.data(), bytes.size());
  return requestId;
}

void RPCClient::SendNotification(const zelcore::serialization::Value& call) {
  if (!mSession) return;
  std::string bytes;
  try {
    bytes = WireFormat::Notification(call);
  } catch (const std::exception& error) {
    ZEL_TRACE("zelmarshal", 0, std::string("a notification cannot be written: ") + error.what());
    return;
  }
  mSession->Send(bytes.data(), bytes.size());
}

void RPCClient::CancelRequest(std::int64_t id, bool /*releaseHandlers*/) {
  if (const boost::shared_ptr<Connection> connection = Connection::Of(mSession)) connection->Cancel(id);
}

boost::shared_ptr<zeltransport::Session> RPCClient::GetSession() const { return mSession; }

boost::shared_ptr<zeltransport::Transporter> RPCClient::GetTransporter() const {
  return mSession ? mSession->GetTransporter() : boost::shared_ptr<zeltransport::Transporter>();
}

const UTF16String& RPCClient::GetName() const { return mName; }

}  // namespace zelmarshal
