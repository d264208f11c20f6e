#include "zelmarshal/Connection.h"

#include <atomic>
#include <boost/locale/encoding_utf.hpp>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <exception>

#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/ReadError.h"
#include "zelmarshal/WireFormat.h"
#include "zeltransport/Deferrer.h"
#include "zeltransport/Session.h"

namespace zelmarshal {

namespace {

using zelcore::serialization::Array;
using zelcore::serialization::Value;

// Every session of the process speaks this protocol.
[[maybe_unused]] const bool s_installed = [] {
  zeltransport::SetSessionReceiverFactory(&Connection::Create);
  return true;
}();

UTF16String ToUTF16(const std::string& text) { return boost::locale::conv::utf_to_utf<char16_t>(text); }

// An integer of either kind, or false.
bool ReadInteger(const Value& value, std::int64_t& out) {
  if (!value) return false;
  if (auto* u = boost::any_cast<std::uint64_t>(value.get())) {
    out = static_cast<std::int64_t>(*u);
    return true;
  }
  if (auto* i = boost::any_cast<std::int64_t>(value.get())) {
    out = *i;
    return true;
  }
  return false;
}

const std::string* ReadText(const Value& value) {
  return value ? boost::any_cast<std::string>(value.get()) : nullptr;
}

std::atomic<std::uint32_t> s_lastId{0};

// Whether a call that found no handler for its session has one that serves another: a peer then
// called a method that only another peer may call, which the trace should show.
bool ServesAnotherSession(std::string_view method) {
  return static_cast<bool>(MessageRegistrar::Instance()->FindMethod(method));
}

}  // namespace

std::uint32_t NewRequestId() {
  for (;;) {
    const std::uint32_t id = (s_lastId.fetch_add(1) + 1) & 0x7fffffffu;
    if (id != 0) return id;
  }
}

void CallFailure(const FailureHandlerFunction& fail, std::int32_t code, const UTF16String& message,
                 std::int64_t id) {
  if (!fail) return;
  try {
    fail(code, message, id);
  } catch (const std::exception& error) {
    ZEL_TRACE("zelmarshal", 0, std::string("a failure handler threw: ") + error.what());
  } catch (...) {
    ZEL_TRACE("zelmarshal", 0, "a failure handler threw");
  }
}

void DeferFailure(const FailureHandlerFunction& fail, std::int32_t code, const UTF16String& message,
                  std::int64_t id) {
  zeltransport::Deferrer::Post([fail, code, message, id] { CallFailure(fail, code, message, id); });
}

Connection::Connection() : mFramer(WireFormat::kMaxMessage, WireFormat::kMaxDepth, WireFormat::kMaxValues) {}

boost::shared_ptr<zeltransport::SessionReceiver> Connection::Create() {
  return boost::make_shared<Connection>();
}

boost::shared_ptr<Connection> Connection::Of(const boost::shared_ptr<zeltransport::Session>& session) {
  return session ? boost::dynamic_pointer_cast<Connection>(session->Receiver())
                 : boost::shared_ptr<Connection>();
}

bool Connection::OnBytes(const char* data, std::size_t size,
                         const boost::shared_ptr<zeltransport::Session>& session) {
  mFramer.Append(data, size);
  for (;;) {
    const char* message = nullptr;
    std::size_t length = 0;
    switch (mFramer.Next(message, length)) {
      case MessageFramer::Status::kNeedMore:
        return true;
      case MessageFramer::Status::kBad:
        ZEL_TRACE("zelmarshal", 0, "closing a session: " + mFramer.Error());
        return false;
      case MessageFramer::Status::kMessage:
        break;
    }
    WireFormat::Message decoded;
    if (!WireFormat::DecodeMessage(message, length, decoded)) {
      ZEL_TRACE("zelmarshal", 0, "closing a session: bytes that are no RPC message");
      return false;
    }
    Dispatch(decoded, session);
  }
}

void Connection::Dispatch(const WireFormat::Message& message,
                          const boost::shared_ptr<zeltransport::Session>& session) {
  switch (message.type) {
    case WireFormat::kRequest:
      OnRequest(message.id, message.method, message.body, session);
      return;
    case WireFormat::kNotification:
      OnNotification(message.method, message.body, session);
      return;
    case WireFormat::kReply:
      OnReply(message.id, message.error, message.body);
      return;
  }
}

void Connection::OnRequest(std::uint32_t id, std::string_view method, const Value& arguments,
                           const boost::shared_ptr<zeltransport::Session>& session) {
  if (!session) return;  // the last owner let go: nobody serves this session any longer
  Responder responder = Responder::ForRequest(session, id);
  const boost::shared_ptr<MessageHandler> handler = MessageRegistrar::Instance()->FindMethod(method, session);
  if (!handler) {
    if (ServesAnotherSession(method)) {
      ZEL_TRACE("zelmarshal", 0, "refusing " + std::string(method) + ": its handler serves another session");
    }
    responder.SendError(kErrorNoSuchMethod, ToUTF16("no such method: " + std::string(method)));
    return;
  }
  try {
    handler->HandleRequest(responder, arguments);
  } catch (const ReadError& error) {
    // An argument of the wrong kind, whichever kind of handler read it.
    const auto* described = dynamic_cast<const std::exception*>(&error);
    const std::string text = described != nullptr ? described->what() : "an argument of the wrong kind";
    ZEL_TRACE("zelmarshal", 0, "the handler of " + std::string(method) + " refused its arguments: " + text);
    responder.SendError(kErrorBadArguments, ToUTF16(text));
  } catch (const std::exception& error) {
    ZEL_TRACE("zelmarshal", 0, "the handler of " + std::string(method) + " threw: " + error.what());
    responder.SendError(kErrorHandlerFailed, ToUTF16(std::string("the handler threw: ") + error.what()));
  } catch (...) {
    ZEL_TRACE("zelmarshal", 0, "the handler of " + std::string(method) + " threw");
    responder.SendError(kErrorHandlerFailed, u"the handler threw");
  }
}

void Connection::OnNotification(std::string_view method, const Value& arguments,
                                const boost::shared_ptr<zeltransport::Session>& session) {
  const boost::shared_ptr<MessageHandler> handler = MessageRegistrar::Instance()->FindMethod(method, session);
  if (!handler) {
    if (ServesAnotherSession(method)) {
      ZEL_TRACE("zelmarshal", 0, "dropping " + std::string(method) + ": its handler serves another session");
    }
    return;
  }
  try {
    handler->HandleNotification(arguments);
  } catch (const std::exception& error) {
    ZEL_TRACE("zelmarshal", 0, "the handler of " + std::string(method) + " threw: " + error.what());
  } catch (...) {
    ZEL_TRACE("zelmarshal", 0, "the handler of " + std::string(method) + " threw");
  }
}

void Connection::OnReply(std::uint32_t id, const Value& error, const Value& result) {
  Pending request;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mPending.find(id);
    if (found == mPending.end()) return;  // cancelled, or not ours
    request = std::move(found->second);
    mPending.erase(found);
  }
  if (error) {
    const Array* parts = boost::any_cast<Array>(error.get());
    std::int64_t code = 0;
    const std::string* text = parts && parts->size() >= 2 ? ReadText((*parts)[1]) : nullptr;
    // A code beyond 32 signed bits cannot be read: cut to them, 2^32 would pass for 0, success. An
    // unsigned code counts as its 64 bits signed, so a -1 that a peer sign-extended still reads as -1.
    if (!parts || parts->empty() || !ReadInteger((*parts)[0], code) || code < INT32_MIN || code > INT32_MAX) {
      CallFailure(request.fail, kErrorBadArguments, u"the reply's error could not be read", id);
    } else {
      const std::int32_t code32 = static_cast<std::int32_t>(code);
      UTF16String message = text ? ToUTF16(*text) : UTF16String();
      if (message.empty()) message = ToUTF16("error " + std::to_string(code32));
      CallFailure(request.fail, code32, message, id);
    }
    return;
  }
  if (!request.ok) return;
  try {
    request.ok(result, id);
  } catch (const ReadError&) {
    CallFailure(request.fail, kErrorBadArguments, u"the reply could not be read", id);
  } catch (const std::exception& thrown) {
    ZEL_TRACE("zelmarshal", 0, std::string("an OK handler threw: ") + thrown.what());
  } catch (...) {
    ZEL_TRACE("zelmarshal", 0, "an OK handler threw");
  }
  // `request` and its handlers are released here, outside the lock.
}

void Connection::OnClosed() {
  std::map<std::int64_t, Pending> failed;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mFinished = true;
    failed.swap(mPending);
  }
  for (auto& [id, request] : failed) {
    CallFailure(request.fail, kErrorNoSession, u"the session closed", id);
    request = Pending();  // its handlers go as it ends, before the next one fails
  }
}

std::uint32_t Connection::Record(std::uint32_t preferred,
                                 const boost::shared_ptr<zeltransport::Session>& session,
                                 const OKHandlerFunction& ok, const FailureHandlerFunction& fail) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mFinished) return 0;
  std::uint32_t id = preferred;
  // Chosen under the same lock as the insertion, so that two senders cannot pick one free id.
  while (id == 0 || mPending.count(id) != 0) id = NewRequestId();
  mPending.emplace(id, Pending{ok, fail, session});
  return id;
}

bool Connection::Cancel(std::int64_t id) {
  Pending request;  // released after the lock
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mPending.find(id);
  if (found == mPending.end()) return false;
  request = std::move(found->second);
  mPending.erase(found);
  return true;
}

}  // namespace zelmarshal
