#pragma once

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/ScriptedPeer.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"
#include "zeltransport/SocketTransport.h"

namespace orvella::testsupport {

using namespace std::chrono_literals;
using zelcore::serialization::Value;

/// What became of one request; the handlers it hands out hold it, so a test can see them released.
struct Outcome : boost::enable_shared_from_this<Outcome> {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int oks = 0;
  int fails = 0;
  std::int32_t code = 0;
  UTF16String message;
  Value reply;
  std::int64_t id = 0;
  std::thread::id thread;
  std::vector<std::string>* journal = nullptr;  // when set, "ok"/"fail" is appended (guarded by journalMutex)
  std::mutex* journalMutex = nullptr;

  static boost::shared_ptr<Outcome> Make() { return boost::make_shared<Outcome>(); }

  zelmarshal::OKHandlerFunction Ok() {
    auto self = shared_from_this();
    return [self](const Value& r, std::int64_t i) { self->Record(true, 0, u"", r, i); };
  }
  zelmarshal::FailureHandlerFunction Fail() {
    auto self = shared_from_this();
    return [self](std::int32_t c, const UTF16String& m, std::int64_t i) {
      self->Record(false, c, m, Value(), i);
    };
  }
  void Record(bool ok, std::int32_t c, const UTF16String& m, const Value& r, std::int64_t i) {
    if (journal) {
      std::lock_guard<std::mutex> lock(*journalMutex);
      journal->push_back(ok ? "ok" : "fail");
    }
    std::lock_guard<std::mutex> lock(mutex);
    (ok ? oks : fails)++;
    code = c;
    message = m;
    reply = r;
    id = i;
    thread = std::this_thread::get_id();
    changed.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return oks + fails > 0; });
  }
  int Total() const {
    std::lock_guard<std::mutex> lock(mutex);
    return oks + fails;
  }
};

/// A flag to wait for under a deadline.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mChanged.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [this] { return mOpen; });
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
  }

 private:
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  bool mOpen = false;
};

inline Value Call(const std::string& method, std::vector<Value> arguments = {}) {
  return zelcore::serialization::BuildCall(method, peers::List(std::move(arguments)));
}

/// Same kind and same content, recursively; an int64 never equals a uint64.
bool SameValue(const Value& a, const Value& b);

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

/// A transport, and a listener of this process whose sessions serve the process's registry.
struct Loopback {
  boost::shared_ptr<zeltransport::SocketTransport> transport =
      zeltransport::SocketTransport::Create(zelcore::threads::ExecutorPtr());
  boost::shared_ptr<zelmarshal::RPCServer> server =
      boost::make_shared<zelmarshal::RPCServer>(transport->ServerStart(0, true), u"TestServer");

  /// A client on a new session to this process's own listener.
  boost::shared_ptr<zelmarshal::RPCClient> Client() {
    return boost::make_shared<zelmarshal::RPCClient>(
        transport->ClientStart("127.0.0.1", server->GetServer()->GetPort()), u"TestClient");
  }
  boost::shared_ptr<zelmarshal::RPCClient> ClientOf(const peers::ScriptedPeer& peer) {
    return boost::make_shared<zelmarshal::RPCClient>(transport->ClientStart("127.0.0.1", peer.Port()),
                                                     u"TestClient");
  }
};

}  // namespace orvella::testsupport
