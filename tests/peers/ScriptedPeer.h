#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelcore/Serialization.h"

namespace orvella::peers {

using zelcore::serialization::Value;
using namespace std::chrono_literals;

/// A call the peer received.
struct ReceivedCall {
  std::string method;
  Value arguments;  // the argument array as it arrived
  bool isRequest = false;
  std::size_t connection = 0;  // index of the connection it came on, in accepting order
};

/// The outcome of a request the peer sent.
struct PeerReply {
  bool arrived = false;  // false: no reply before the deadline, or the connection went away first
  std::int32_t code = 0;
  std::string message;  // set with code when the reply is an error
  Value result;         // the reply object of a success
};

/// The other process, played inside the test on a real socket: it listens on 127.0.0.1, records
/// what arrives and answers as scripted per method. It speaks standard MessagePack-RPC through its
/// own code, apart from the process's handler registry, so it can play a broker or a server while
/// the code under test uses the registry. Unscripted requests are answered {"value": nil}.
///
/// Scripts may be changed at any time from any thread; they apply to calls that arrive afterwards.
/// The destructor hangs up and waits for the peer's threads.
class ScriptedPeer {
 public:
  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t Port() const { return mPort; }

  /// Replies {"value": value}.
  void Answer(const std::string& method, const Value& value);
  /// Replies with the reply object that `reply` makes from the arguments.
  void AnswerWith(const std::string& method, std::function<Value(const Value& arguments)> reply);
  /// Replies with the error [code, message].
  void Refuse(const std::string& method, std::int32_t code, const std::string& message = "refused");
  /// Replies as scripted otherwise, `delay` after the call arrived, without holding up other calls.
  void Delay(const std::string& method, std::chrono::milliseconds delay);
  /// Never replies.
  void Hang(const std::string& method);
  /// Closes the connection the call came on, without replying.
  void HangUp(const std::string& method);

  /// The calls of `method` so far, in arrival order.
  std::vector<ReceivedCall> Calls(const std::string& method) const;
  /// Every call so far, in arrival order.
  std::vector<ReceivedCall> AllCalls() const;
  /// Waits until `count` calls of `method` have arrived; false at the deadline.
  bool WaitForCalls(const std::string& method, std::size_t count,
                    std::chrono::milliseconds timeout = 5s) const;

  /// Waits until `count` connections have been accepted in all; false at the deadline.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  /// Waits until connection `index` has been closed by the other side (or by a hang-up).
  bool WaitForDisconnect(std::size_t index, std::chrono::milliseconds timeout = 5s) const;

  /// Talks first, on connection `index` (the latest one by default).
  void Notify(const std::string& method, const Value& arguments, int index = -1);
  PeerReply Request(const std::string& method, const Value& arguments, int index = -1,
                    std::chrono::milliseconds timeout = 5s);
  void SendRaw(const std::string& bytes, int index = -1);
  /// Stops reading connection `index`, so that the other side's writes back up.
  void StopReading(int index = -1);
  /// Closes connection `index`.
  void HangUpConnection(int index = -1);
  /// Goes away as a process that exits would: stops listening and hangs up every connection, then
  /// waits until the other side has closed each, so that a client asked afterwards knows its session
  /// closed. False at the deadline. What arrived stays readable; nothing more is answered.
  ///
  /// The port stays taken, with nothing listening, until the process ends: a client that remembers
  /// it is refused there rather than reach a later peer of any process that was given the port.
  bool Leave(std::chrono::milliseconds timeout = 5s);

  /// Every byte received on connection `index` so far.
  std::string ReceivedBytes(int index = -1) const;

 private:
  struct Script {
    enum Kind { kAnswer, kRefuse, kHang, kHangUp } kind = kAnswer;
    std::function<Value(const Value&)> reply;
    std::int32_t code = 0;
    std::string message;
    std::chrono::milliseconds delay{0};
  };
  struct Connection;

  void AcceptLoop();
  void ReadLoop(const std::shared_ptr<Connection>& connection);
  void OnMessage(const std::shared_ptr<Connection>& connection, const Value& message);
  std::shared_ptr<Connection> At(int index) const;
  Script& ScriptOf(const std::string& method);

  int mListener = -1;
  std::uint16_t mPort = 0;
  std::thread mAcceptor;

  mutable std::mutex mMutex;  // guards everything below
  mutable std::condition_variable mChanged;
  bool mStopping = false;
  bool mLeaving = false;  // no connection is accepted any more
  std::map<std::string, Script> mScripts;
  std::vector<ReceivedCall> mCalls;
  std::vector<std::shared_ptr<Connection>> mConnections;
  std::vector<std::thread> mThreads;
  std::uint32_t mNextId = 1;
  std::map<std::uint32_t, PeerReply> mReplies;
};

/// A loopback port that no program of the machine listens on while this process lives: a connect
/// there is refused. (A port that a peer just gave up may be given to another test's peer at once.)
std::uint16_t DeadPort();

/// Sends `call` as a notification to the listener at `port` on the loopback address, as a server
/// does, and returns whether the listener handled it within `timeout`: a request sent behind it on
/// the same session is answered only once its reader has handled the notification.
bool NotifyAndWaitUntilHandled(std::uint16_t port, const Value& call,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Value builders for tests.
Value Int(std::int64_t v);
Value UInt(std::uint64_t v);
Value Real(double v);
Value Text(const std::string& v);
Value Bool(bool v);
Value List(std::vector<Value> elements);
Value Obj(std::vector<std::pair<std::string, Value>> members);
/// The reply object {"value": value}.
Value Reply(const Value& value);

}  // namespace orvella::peers
