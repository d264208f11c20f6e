#include "zelmarshal/RPCClient.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "zelcore/PollBeforeSleeping.h"
#include "zelcore/Trace.h"
#include "zelmarshal/Connection.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/WireFormat.h"

namespace zelmarshal {

namespace {

// Whether the last awaited request ended within the poll. Once one took longer, as on a machine
// short of CPUs, callers sleep at once and leave the CPU to the peer that has to answer, until a
// request ends quickly again: polling for an end that does not come only delays it there.
std::atomic<bool> s_endsQuickly{true};

// The end of a request that a caller waits for.
class RequestEnd {
 public:
  void Mark() {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mEndedAt = std::chrono::steady_clock::now();
      mEnded.store(true, std::memory_order_release);
    }
    mChanged.notify_all();
  }
  void Wait() {
    const auto start = std::chrono::steady_clock::now();
    const auto ended = [this] { return mEnded.load(std::memory_order_acquire); };
    if (!s_endsQuickly.load(std::memory_order_relaxed) ||
        !zelcore::threads::PollFor(zelcore::threads::kPollBeforeSleeping, ended)) {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait(lock, ended);
    }
    // How long the end took to come, not to be noticed: a sleeping caller learns it as well.
    const std::lock_guard<std::mutex> lock(mMutex);
    s_endsQuickly.store(mEndedAt - start < zelcore::threads::kPollBeforeSleeping, std::memory_order_relaxed);
  }

 private:
  std::mutex mMutex;  // pairs mEnded's change with the condition; guards mEndedAt
  std::condition_variable mChanged;
  std::atomic<bool> mEnded{false};
  std::chrono::steady_clock::time_point mEndedAt;
};

// Shared by both handlers of the request: the request has ended when the last copy goes, that is
// once the handler that ran has returned, or when the request was cancelled.
class EndMarker {
 public:
  explicit EndMarker(boost::shared_ptr<RequestEnd> end) : mEnd(std::move(end)) {}
  EndMarker(const EndMarker&) = delete;
  EndMarker& operator=(const EndMarker&) = delete;
  ~EndMarker() { mEnd->Mark(); }

 private:
  const boost::shared_ptr<RequestEnd> mEnd;
};

// A handler that marks its request's end once the last copy of it is gone. The handler is a member
// declared after the marker, so that it is released before the marker marks the end: a caller
// that returns has seen everything the handler held let go.
template <typename Handler>
struct ThenEnd {
  boost::shared_ptr<const EndMarker> marker;
  Handler handler;
  template <typename... Args>
  void operator()(const Args&... args) const {
    if (handler) handler(args...);
  }
};

}  // namespace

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
  const auto end = boost::make_shared<RequestEnd>();
  std::int64_t requestId = 0;
  {
    auto marker = boost::make_shared<const EndMarker>(end);
    OKHandlerFunction okThenEnd = ThenEnd<OKHandlerFunction>{marker, ok};
    FailureHandlerFunction failThenEnd = ThenEnd<FailureHandlerFunction>{marker, fail};
    marker.reset();  // the handlers hold it alone now
    // A failure known at once runs here: this thread waits for it anyway, and another thread
    // (the one that defers failures) might be this very one.
    const auto failNow = [&failThenEnd](std::int32_t code, const UTF16String& message, std::int64_t i) {
      CallFailure(failThenEnd, code, message, i);
    };
    if (mSession && mSession->IsReaderThread()) {
      requestId = id > 0 && id <= 0xffffffffll ? id : NewRequestId();
      ZEL_TRACE("zelmarshal", 0, "a request cannot be waited for on its own session's reader thread");
      failNow(kErrorNoSession, u"a reply cannot be awaited on its own session's reader thread", requestId);
    } else {
      requestId = Start(call, okThenEnd, failThenEnd, id, failNow);
    }
  }
  end->Wait();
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
