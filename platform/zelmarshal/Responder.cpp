#include "zelmarshal/Responder.h"

#include <atomic>
#include <boost/locale/encoding_utf.hpp>
#include <boost/make_shared.hpp>

#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/WireFormat.h"
#include "zeltransport/Session.h"

namespace zelmarshal {

struct Responder::State {
  boost::shared_ptr<zeltransport::Session> session;
  std::uint32_t id = 0;
  std::atomic<bool> answered{false};

  bool Claim() { return !answered.exchange(true); }

  void Send(const std::string& bytes) { session->Send(bytes.data(), bytes.size()); }

  ~State() {
    if (Claim()) {
      Send(WireFormat::ErrorReply(id, kErrorHandlerFailed,
                                  "the handler let go of its responder without answering"));
    }
  }
};

Responder::Responder() = default;
Responder::~Responder() = default;
Responder::Responder(const Responder&) = default;
Responder& Responder::operator=(const Responder&) = default;

Responder Responder::ForRequest(const boost::shared_ptr<zeltransport::Session>& session, std::uint32_t id) {
  Responder responder;
  responder.mState = boost::make_shared<State>();
  responder.mState->session = session;
  responder.mState->id = id;
  return responder;
}

void Responder::SendGeneralResult(const zelcore::serialization::Value& result) {
  if (!mState || !mState->Claim()) return;
  std::string bytes;
  try {
    bytes = WireFormat::Reply(mState->id, result);
  } catch (const std::exception& error) {
    ZEL_TRACE("zelmarshal", 0, std::string("a result could not be written: ") + error.what());
    bytes =
        WireFormat::ErrorReply(mState->id, kErrorHandlerFailed, "the handler's result could not be written");
  }
  mState->Send(bytes);
}

void Responder::SendError(std::int32_t code, const UTF16String& message) {
  if (!mState || !mState->Claim()) return;
  UTF8String text = boost::locale::conv::utf_to_utf<char>(message);
  if (text.empty()) text = "error " + std::to_string(code);
  std::string bytes;
  try {
    bytes = WireFormat::ErrorReply(mState->id, code, text);
  } catch (const std::exception& error) {
    // A message over the size limit: the code still goes out.
    ZEL_TRACE("zelmarshal", 0, std::string("an error could not be written: ") + error.what());
    bytes = WireFormat::ErrorReply(mState->id, code, "the error's message could not be written");
  }
  mState->Send(bytes);
}

}  // namespace zelmarshal
