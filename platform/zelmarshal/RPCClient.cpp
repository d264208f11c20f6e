#include "zelmarshal/RPCClient.h"

#include <atomic>

#include "zelcore/Trace.h"
#include "zelmarshal/Connection.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/WireFormat.h"

namespace zelmarshal {

namespace {

std::atomic<std::uint32_t> s_lastId{0};

// Ids stay within 1..2^31-1, so that they fit any 32-bit field, signed or not.
std::uint32_t NewId() {
  for (;;) {
    const std::uint32_t id = (s_lastId.fetch_add(1) + 1) & 0x7fffffffu;
    if (id != 0) return id;
  }
}

}  // namespace

RPCClient::RPCClient(const boost::shared_ptr<zeltransport::Session>& session, const UTF16String& name)
    : mSession(session), mName(name) {}

RPCClient::~RPCClient() = default;

std::int64_t RPCClient::SendRequest(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                                    const FailureHandlerFunction& fail, std::int64_t id) {
  const boost::shared_ptr<Connection> connection = Connection::Of(mSession);
  std::uint32_t requestId = id > 0 && id <= 0xffffffffll ? static_cast<std::uint32_t>(id) : NewId();
  if (connection && id != 0 && connection->IsPending(requestId)) requestId = NewId();
  if (!connection) {
    DeferFailure(fail, kErrorNoSession, mSession ? u"the session is closed" : u"no session", requestId);
    return requestId;
  }
  std::string bytes;
  try {
    bytes = WireFormat::Request(requestId, call);
  } catch (const std::exception& error) {
    DeferFailure(fail, kErrorBadArguments, u"the call cannot be written", requestId);
    return requestId;
  }
  connection->SendRequest(mSession, requestId, bytes, ok, fail);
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
