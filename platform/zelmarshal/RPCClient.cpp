#include "zelmarshal/RPCClient.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>
#include <set>

#include "zelcore/PollBeforeSleeping.h"
#include "zelcore/Trace.h"
#include "zelmarshal/Connection.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/WireFormat.h"

namespace zelmarshal {

namespace {

// The end of a request that a caller waits for.
class RequestEnd {
 public:
  void Mark() {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mEnded.store(true, std::memory_order_release);
    }
    mChanged.notify_all();
  }
  void Wait() {
    if (zelcore::threads::PollFor(zelcore::threads::kPollForAReply,
                                  [this] { return mEnded.load(std::memory_order_acquire); })) {
      return;
    }
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mEnded.load(std::memory_order_relaxed); });
  }

 private:
  std::mutex mMutex;  // pairs mEnded's change with the condition
  std::condition_variable mChanged;
  std::atomic<bool> mEnded{false};
};

// The caller's handlers, shared by both handlers given to the request. The request has ended
// when the last copy goes: once the handler that ran has returned, or when the request was
// cancelled. The caller's handlers are released before the caller hears of the end.
class WaitedHandlers {
 public:
  WaitedHandlers(const OKHandlerFunction& ok, const FailureHandlerFunction& fail,
                 boost::shared_ptr<RequestEnd> end)
      : mOk(ok), mFail(fail), mEnd(std::move(end)) {}
  WaitedHandlers(const WaitedHandlers&) = delete;
  WaitedHandlers& operator=(const WaitedHandlers&) = delete;
  ~WaitedHandlers() {
    mOk.clear();
    mFail.clear();
    mEnd->Mark();
  }

  void Ok(const zelcore::serialization::Value& reply, std::int64_t id) const {
    if (mOk) mOk(reply, id);
  }
  void Fail(std::int32_t code, const UTF16String& message, std::int64_t id) const {
    if (mFail) mFail(code, message, id);
  }

 private:
  OKHandlerFunction mOk;
  FailureHandlerFunction mFail;
  const boost::shared_ptr<RequestEnd> mEnd;
};

// A request id that the caller chose, when it may be one, else a new one.
std::int64_t ChosenOrNewId(std::int64_t id) { return id > 0 && id <= 0xffffffffll ? id : NewRequestId(); }

}  // namespace

// The waits under way, which Abandon ends. A wait is entered once its request was recorded and
// left when it returns, so an entry is alive while it is here.
struct AbandonableWaits::State {
  std::mutex mutex;  // guards both below
  bool abandoned = false;
  std::set<RequestEnd*> waiting;

  void Enter(RequestEnd& end) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (abandoned) {
      end.Mark();
    } else {
      waiting.insert(&end);
    }
  }
  void Leave(RequestEnd& end) {
    const std::lock_guard<std::mutex> lock(mutex);
    waiting.erase(&end);
  }
};

AbandonableWaits::AbandonableWaits() : mState(boost::make_shared<State>()) {}

AbandonableWaits::~AbandonableWaits() = default;

void AbandonableWaits::Abandon() {
  const std::lock_guard<std::mutex> lock(mState->mutex);
  mState->abandoned = true;
  for (RequestEnd* end : mState->waiting) end->Mark();
  mState->waiting.clear();
}

bool AbandonableWaits::IsAbandoned() const {
  const std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->abandoned;
}

RPCClient::RPCClient(const boost::shared_ptr<zeltransport::Session>& session, const UTF16String& name)
    : mSession(session), mName(name) {}

RPCClient::~RPCClient() = default;

std::int64_t RPCClient::SendRequest(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                                    const FailureHandlerFunction& fail, std::int64_t id) {
  return Start(call, ok, fail, id, [&fail](std::int32_t code, const UTF16String& message, std::int64_t i) {
    DeferFailure(fail, code, message, i);
  });
}

std::int64_t RPCClient::SendRequestAndWait(const zelcore::serialization::Value& call,
                                           const OKHandlerFunction& ok, const FailureHandlerFunction& fail,
                                           std::int64_t id) {
  return Wait(call, ok, fail, nullptr, id);
}

std::int64_t RPCClient::SendRequestAndWait(const zelcore::serialization::Value& call,
                                           const OKHandlerFunction& ok, const FailureHandlerFunction& fail,
                                           AbandonableWaits& waits, std::int64_t id) {
  return Wait(call, ok, fail, &waits, id);
}

std::int64_t RPCClient::Wait(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                             const FailureHandlerFunction& fail, AbandonableWaits* waits, std::int64_t id) {
  const auto end = boost::make_shared<RequestEnd>();
  std::int64_t requestId = 0;
  {
    auto handlers = boost::make_shared<const WaitedHandlers>(ok, fail, end);
    OKHandlerFunction okThenEnd = [handlers](const zelcore::serialization::Value& reply, std::int64_t i) {
      handlers->Ok(reply, i);
    };
    FailureHandlerFunction failThenEnd = [handlers](std::int32_t code, const UTF16String& message,
                                                    std::int64_t i) { handlers->Fail(code, message, i); };
    handlers.reset();  // the request holds them alone now
    // A failure known at once runs here: this thread waits for it anyway, and another thread
    // (the one that defers failures) might be this very one.
    const auto failNow = [&failThenEnd](std::int32_t code, const UTF16String& message, std::int64_t i) {
      CallFailure(failThenEnd, code, message, i);
    };
    if (waits != nullptr && waits->IsAbandoned()) {
      requestId = ChosenOrNewId(id);  // the handlers go uncalled with this block
    } else if (mSession && mSession->IsReaderThread()) {
      requestId = ChosenOrNewId(id);
      ZEL_TRACE("zelmarshal", 0, "a request cannot be waited for on its own session's reader thread");
      failNow(kErrorNoSession, u"a reply cannot be awaited on its own session's reader thread", requestId);
    } else {
      requestId = Start(call, okThenEnd, failThenEnd, id, failNow);
    }
  }
  // Entered only now: abandoned after the check above, the request went out and its wait ends here.
  if (waits != nullptr) waits->mState->Enter(*end);
  end->Wait();
  if (waits != nullptr) waits->mState->Leave(*end);
  return requestId;
}

std::int64_t RPCClient::Start(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                              const FailureHandlerFunction& fail, std::int64_t id,
                              const ImmediateFailure& failNow) {
  const std::uint32_t preferred = id > 0 && id <= 0xffffffffll ? static_cast<std::uint32_t>(id) : 0;
  const boost::shared_ptr<Connection> connection = Connection::Of(mSession);
  // Recorded before it is written, so that the reply always finds it.
  const std::uint32_t requestId = connection ? connection->Record(preferred, mSession, ok, fail) : 0;
  if (requestId == 0) {
    const std::uint32_t failedId = preferred != 0 ? preferred : NewRequestId();
    failNow(kErrorNoSession, mSession ? u"the session is closed" : u"no session", failedId);
    return failedId;
  }
  std::string bytes;
  try {
    bytes = WireFormat::Request(requestId, call);
  } catch (const std::exception&) {
    // Unless the session closed meanwhile and failed it already.
    if (connection->Cancel(requestId)) failNow(kErrorBadArguments, u"the call cannot be written", requestId);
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
