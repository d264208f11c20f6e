/*
 * Runs a TCP peer on loopback that speaks msgpack arrays led by 0 for a request, 1 for a reply and
 * 2 for a notification, and answers requests by per-method scripts. One thread accepts connections
 * and starts a reader for each; the reader stores the raw bytes, decodes messages, records calls
 * and then acts on the script. A script is copied when its call arrives, so it must be set before
 * that. Scripts, calls, replies and connection flags are shared under mMutex, and waiting methods
 * sleep on mChanged until the state they need appears. Sends happen without mMutex, so a blocked
 * send doesn't stall the other threads.
 */
#include "peers/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <bit>
#include <future>
#include <msgpack.hpp>
#include <stdexcept>

#include "zelmarshal/RPCClient.h"
#include "zeltransport/SocketTransport.h"

namespace orvella::peers {

using zelcore::serialization::Array;
using zelcore::serialization::MakeValue;
using zelcore::serialization::Object;

Value Int(std::int64_t v) { return MakeValue(v); }
Value UInt(std::uint64_t v) { return MakeValue(v); }
Value Real(double v) { return MakeValue(v); }
Value Text(const std::string& v) { return MakeValue(v); }
Value Bool(bool v) { return MakeValue(v); }
Value List(std::vector<Value> elements) { return MakeValue(Array(elements.begin(), elements.end())); }
// Members are stored in order, so for a repeated key the last value wins.
Value Obj(std::vector<std::pair<std::string, Value>> members) {
  Object object;
  for (auto& [key, value] : members) object[key] = value;
  return MakeValue(std::move(object));
}
// Wraps a result as a map with the one key "value". Answer does this for its caller; a function
// given to AnswerWith has to return the whole result itself.
Value Reply(const Value& value) { return Obj({{"value", value}}); }

namespace {

// The sink for msgpack's packer, which needs nothing but this write signature.
struct Bytes {
  std::string data;
  void write(const char* p, std::size_t n) { data.append(p, n); }
};
using Packer = msgpack::packer<Bytes>;

// Chooses the encoding by the exact type held, so a plain int matches no branch and throws; build
// integers with Int or UInt. `out` must be the buffer `packer` writes to, because the double
// branch appends to it directly.
void Pack(Packer& packer, Bytes& out, const Value& value) {
  if (!value || value->empty()) {
    packer.pack_nil();
  } else if (auto* b = boost::any_cast<bool>(value.get())) {
    *b ? packer.pack_true() : packer.pack_false();
  } else if (auto* i = boost::any_cast<std::int64_t>(value.get())) {
    // Takes nine bytes whatever the value: 5 goes out as d3 followed by seven zero bytes and 05.
    packer.pack_fix_int64(*i);
  } else if (auto* u = boost::any_cast<std::uint64_t>(value.get())) {
    // Takes the shortest form instead: 5 is the single byte 05.
    packer.pack_uint64(*u);
  } else if (auto* d = boost::any_cast<double>(value.get())) {
    // Written by hand so that a whole number stays a float on the wire: 1.0 is 0x3ff0000000000000
    // and goes out as cb 3f f0 and six zero bytes, highest byte first.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(*d);
    out.data.push_back(static_cast<char>(0xcb));
    for (int shift = 56; shift >= 0; shift -= 8)
      out.data.push_back(static_cast<char>((bits >> shift) & 0xff));
  } else if (auto* s = boost::any_cast<std::string>(value.get())) {
    packer.pack(*s);
  } else if (auto* a = boost::any_cast<Array>(value.get())) {
    packer.pack_array(static_cast<std::uint32_t>(a->size()));
    for (const auto& element : *a) Pack(packer, out, element);
  } else if (auto* o = boost::any_cast<Object>(value.get())) {
    packer.pack_map(static_cast<std::uint32_t>(o->size()));
    for (const auto& [key, member] : *o) {
      packer.pack(key);
      Pack(packer, out, member);
    }
  } else {
    // Elements packed earlier remain in `out`, but callers write it to the socket after Pack
    // returns, so a throw sends nothing.
    throw std::invalid_argument("the peer cannot send this value");
  }
}

// Copies everything out of `o`, so the result outlives the unpacker's memory. Nil becomes an empty
// Value, which OnMessage relies on to tell a reply without an error.
Value FromObject(const msgpack::object& o) {
  switch (o.type) {
    case msgpack::type::NIL:
      return Value();
    case msgpack::type::BOOLEAN:
      return MakeValue(o.via.boolean);
    case msgpack::type::POSITIVE_INTEGER:
      // Integers are split by sign, not by how they were sent: 7 becomes uint64 and -7 becomes
      // int64. AsInt accepts both for this reason.
      return MakeValue(static_cast<std::uint64_t>(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
      return MakeValue(static_cast<std::int64_t>(o.via.i64));
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      // msgpack widens a 32-bit float into f64 too, so one read serves both cases.
      return MakeValue(o.via.f64);
    case msgpack::type::STR:
      return MakeValue(std::string(o.via.str.ptr, o.via.str.size));
    case msgpack::type::BIN:
      return MakeValue(std::string(o.via.bin.ptr, o.via.bin.size));
    case msgpack::type::ARRAY: {
      Array array;
      for (std::uint32_t i = 0; i < o.via.array.size; ++i) array.push_back(FromObject(o.via.array.ptr[i]));
      return MakeValue(std::move(array));
    }
    case msgpack::type::MAP: {
      Object object;
      for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
        const auto& kv = o.via.map.ptr[i];
        object[std::string(kv.key.via.str.ptr, kv.key.via.str.size)] = FromObject(kv.val);
      }
      return MakeValue(std::move(object));
    }
    default:
      // Extension types end here; the exception reaches ReadLoop, which closes the connection.
      throw std::invalid_argument("no value");
  }
}

// Binds `port` (0: any free one) on loopback for the rest of the process, without listening; the
// port bound, or 0 when it could not be bound.
std::uint16_t KeepPortTaken(std::uint16_t port) {
  static std::mutex mutex;
  static std::vector<int> kept;  // never closed
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  // bind leaves the 0 in `address` when the kernel picks the port, so getsockname has to fill in
  // the real one.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  // The lock covers just the list; the socket calls above touch nothing shared.
  std::lock_guard<std::mutex> lock(mutex);
  kept.push_back(fd);
  return ntohs(address.sin_port);
}

// Throws bad_any_cast for a value that is no integer. A uint64 above the int64 range wraps, so
// 2^64-1 becomes -1; casting back to uint64, as OnMessage does for ids, restores it.
std::int64_t AsInt(const Value& v) {
  if (auto* u = boost::any_cast<std::uint64_t>(v.get())) return static_cast<std::int64_t>(*u);
  return boost::any_cast<std::int64_t>(*v);
}

}  // namespace

// Since the port is bound but not listening, a connect to it is refused and no other socket can be
// given it meanwhile. Each call uses up one more port and descriptor until the process ends.
std::uint16_t DeadPort() {
  const std::uint16_t port = KeepPortTaken(0);
  if (port == 0) throw std::runtime_error("no loopback port can be bound");
  return port;
}

// Shared by mConnections, the reader thread and pending delayed answers. The descriptor is closed
// when the last of them lets go, so its number can't be reused while a thread still works with it.
// The two flags and `received` are guarded by the peer's mMutex, not by writeMutex.
struct ScriptedPeer::Connection {
  int fd = -1;
  // Position in mConnections, reported in each ReceivedCall and accepted by At.
  std::size_t index = 0;
  std::mutex writeMutex;  // keeps each message's bytes together
  bool stopReading = false;
  bool closed = false;
  std::string received;

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }

  void Write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(writeMutex);
    std::size_t sent = 0;
    // send may take part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a broken connection into an error result instead of a SIGPIPE that would end the
    // process; the rest is then dropped without telling the caller.
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
};

ScriptedPeer::ScriptedPeer() {
  mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(mListener, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // accepted sockets inherit it
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(mListener, 64) != 0 ||
      ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the scripted peer cannot listen");
  }
  mPort = ntohs(address.sin_port);
  // Started last, when the listener and mPort are set and nothing further can throw past a running
  // thread.
  mAcceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Set under the lock so that no waiter can miss it between testing its condition and going to
    // sleep. The shutdowns then wake threads blocked in accept4 and recv, which don't watch
    // mChanged.
    mStopping = true;
    ::shutdown(mListener, SHUT_RDWR);
    for (auto& connection : mConnections) ::shutdown(connection->fd, SHUT_RDWR);
  }
  mChanged.notify_all();
  // Joined first, so no new connection or reader can appear while the loop below empties mThreads.
  mAcceptor.join();
  // Joins without holding mMutex, because the threads need it to finish. A reader may still add a
  // delayed answer's thread, so the list is looked at again after each join; once it is empty, no
  // reader is left to add more.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mThreads.empty()) break;
      thread = std::move(mThreads.back());
      mThreads.pop_back();
    }
    thread.join();
  }
  ::close(mListener);
}

void ScriptedPeer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mMutex);
    // Tested under the same lock that registers connections, so a socket accepted just as the peer
    // stops or leaves is closed here and gets no reader.
    if (mStopping || mLeaving) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->index = mConnections.size();
    mConnections.push_back(connection);
    mThreads.emplace_back([this, connection] { ReadLoop(connection); });
    mChanged.notify_all();
  }
}

void ScriptedPeer::ReadLoop(const std::shared_ptr<Connection>& connection) {
  msgpack::unpacker unpacker;
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mMutex);
        // A pause takes effect before the next recv; a recv already waiting still delivers one
        // more batch. Stopping also wakes a paused reader.
        mChanged.wait(lock, [&] { return !connection->stopReading || mStopping || connection->closed; });
        if (mStopping) break;
      }
      // An incomplete message stays in the unpacker, so one split over two reads is decoded once
      // its remainder arrives.
      unpacker.reserve_buffer(64 * 1024);
      const ssize_t n = ::recv(connection->fd, unpacker.buffer(), unpacker.buffer_capacity(), 0);
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        // Has to precede buffer_consumed, which moves buffer() past these bytes. Bytes that later
        // fail to decode are therefore kept as well.
        connection->received.append(unpacker.buffer(), static_cast<std::size_t>(n));
        mChanged.notify_all();
      }
      unpacker.buffer_consumed(static_cast<std::size_t>(n));
      msgpack::object_handle handle;
      while (unpacker.next(handle)) OnMessage(connection, FromObject(handle.get()));
    }
  } catch (const std::exception&) {
    // Bytes that are no message: the peer hangs up, as a real one would.
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Wakes WaitForDisconnect, Leave and a Request whose reply can no longer come. The descriptor
  // itself stays open until the Connection is destroyed.
  connection->closed = true;
  ::shutdown(connection->fd, SHUT_RDWR);
  mChanged.notify_all();
}

// Runs on the connection's reader thread without mMutex held. A message of the wrong shape throws
// from at() or any_cast, and ReadLoop then closes the connection.
void ScriptedPeer::OnMessage(const std::shared_ptr<Connection>& connection, const Value& message) {
  const Array& parts = boost::any_cast<const Array&>(*message);
  const std::int64_t type = AsInt(parts.at(0));
  if (type == 1) {
    PeerReply reply;
    reply.arrived = true;
    // A reply is [1, id, error, result]. Nil in the error slot means success; otherwise it holds
    // [code, message].
    if (parts.at(2)) {
      const Array& error = boost::any_cast<const Array&>(*parts[2]);
      reply.code = static_cast<std::int32_t>(AsInt(error.at(0)));
      reply.message = boost::any_cast<const std::string&>(*error.at(1));
    } else {
      reply.result = parts.at(3);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies[static_cast<std::uint32_t>(AsInt(parts.at(1)))] = reply;
    mChanged.notify_all();
    return;
  }
  // A request is [0, id, method, arguments] and a notification [2, method, arguments], so without
  // the id the later parts sit one place earlier.
  const bool isRequest = type == 0;
  const std::string& method = boost::any_cast<const std::string&>(*parts.at(isRequest ? 2 : 1));
  const Value arguments = parts.at(isRequest ? 3 : 2);
  Script script;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Recorded before the script acts, so calls that hang, are refused or cut the connection can
    // still be waited for.
    mCalls.push_back(ReceivedCall{method, arguments, isRequest, connection->index});
    auto found = mScripts.find(method);
    if (found != mScripts.end()) script = found->second;
    mChanged.notify_all();
  }
  // Tested before isRequest, so a notification can trigger the hang-up too.
  if (script.kind == Script::kHangUp) {
    ::shutdown(connection->fd, SHUT_RDWR);
    return;
  }
  if (!isRequest || script.kind == Script::kHang) return;
  const std::uint64_t id = static_cast<std::uint64_t>(AsInt(parts.at(1)));
  // Captures by value because a delayed run happens after this method has returned. Later script
  // changes don't affect it.
  auto answer = [this, connection, script, id, arguments] {
    Bytes out;
    Packer packer(out);
    packer.pack_array(4);
    packer.pack_uint64(1);
    packer.pack_uint64(id);
    if (script.kind == Script::kRefuse) {
      packer.pack_array(2);
      packer.pack_fix_int64(script.code);
      packer.pack(script.message);
      packer.pack_nil();
    } else {
      packer.pack_nil();
      Pack(packer, out, script.reply ? script.reply(arguments) : Reply(Value()));
    }
    connection->Write(out.data);
  };
  // Without a delay the reader itself answers, so the connection's next message waits until this
  // answer is written. With one, a separate thread answers, and later requests may overtake it.
  if (script.delay.count() == 0) {
    answer();
    return;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mThreads.emplace_back([this, answer, delay = script.delay] {
    std::unique_lock<std::mutex> wait(mMutex);
    // Other events on mChanged wake this too, but the predicate sends it back to sleep for the
    // remaining time. True means the peer is stopping, and the answer is dropped.
    if (mChanged.wait_for(wait, delay, [this] { return mStopping; })) return;
    // The reply function may call methods that lock mMutex, and the send may block, so the lock
    // must be released first.
    wait.unlock();
    answer();
  });
}

// The caller must hold mMutex. An unknown method gets a default Script.
ScriptedPeer::Script& ScriptedPeer::ScriptOf(const std::string& method) { return mScripts[method]; }

void ScriptedPeer::Answer(const std::string& method, const Value& value) {
  AnswerWith(method, [value](const Value&) { return Reply(value); });
}

// `reply` runs on a peer thread, not the caller's, and gets the call's arguments. A delay set
// earlier is kept.
void ScriptedPeer::AnswerWith(const std::string& method, std::function<Value(const Value&)> reply) {
  std::lock_guard<std::mutex> lock(mMutex);
  Script& script = ScriptOf(method);
  script.kind = Script::kAnswer;
  script.reply = std::move(reply);
}

void ScriptedPeer::Refuse(const std::string& method, std::int32_t code, const std::string& message) {
  std::lock_guard<std::mutex> lock(mMutex);
  Script& script = ScriptOf(method);
  script.kind = Script::kRefuse;
  script.code = code;
  script.message = message;
}

// Changes nothing but the delay, so it combines with Answer or Refuse in either order.
void ScriptedPeer::Delay(const std::string& method, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mMutex);
  ScriptOf(method).delay = delay;
}

void ScriptedPeer::Hang(const std::string& method) {
  std::lock_guard<std::mutex> lock(mMutex);
  ScriptOf(method).kind = Script::kHang;
}

void ScriptedPeer::HangUp(const std::string& method) {
  std::lock_guard<std::mutex> lock(mMutex);
  ScriptOf(method).kind = Script::kHangUp;
}

std::vector<ReceivedCall> ScriptedPeer::Calls(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<ReceivedCall> out;
  for (const auto& call : mCalls)
    if (call.method == method) out.push_back(call);
  return out;
}

std::vector<ReceivedCall> ScriptedPeer::AllCalls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCalls;
}

// Counts calls since the peer started, not since this wait began, so calls that came earlier
// satisfy it at once.
bool ScriptedPeer::WaitForCalls(const std::string& method, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& call : mCalls) seen += call.method == method;
    return seen >= count;
  });
}

bool ScriptedPeer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  // Closed connections stay in the list, so this counts all accepted so far.
  return mChanged.wait_for(lock, timeout, [&] { return mConnections.size() >= count; });
}

bool ScriptedPeer::WaitForDisconnect(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  // An index not yet accepted is waited for rather than rejected.
  return mChanged.wait_for(lock, timeout,
                           [&] { return index < mConnections.size() && mConnections[index]->closed; });
}

// Locks mMutex itself, so call it before taking that lock. A negative index means the newest
// connection: with three accepted, -1 gives index 2. One past the end throws std::out_of_range.
std::shared_ptr<ScriptedPeer::Connection> ScriptedPeer::At(int index) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mConnections.empty()) throw std::logic_error("the scripted peer has no connection");
  return index < 0 ? mConnections.back() : mConnections.at(static_cast<std::size_t>(index));
}

void ScriptedPeer::Notify(const std::string& method, const Value& arguments, int index) {
  Bytes out;
  Packer packer(out);
  packer.pack_array(3);
  packer.pack_uint64(2);
  packer.pack(method);
  Pack(packer, out, arguments ? arguments : List({}));
  At(index)->Write(out.data);
}

PeerReply ScriptedPeer::Request(const std::string& method, const Value& arguments, int index,
                                std::chrono::milliseconds timeout) {
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Taken under the lock so that concurrent requests get different ids, by which their replies
    // are told apart.
    id = mNextId++;
  }
  Bytes out;
  Packer packer(out);
  packer.pack_array(4);
  packer.pack_uint64(0);
  packer.pack_uint64(id);
  packer.pack(method);
  Pack(packer, out, arguments ? arguments : List({}));
  const std::shared_ptr<Connection> connection = At(index);
  connection->Write(out.data);
  std::unique_lock<std::mutex> lock(mMutex);
  // The reply may already have arrived before the lock is taken; the predicate is tested before
  // sleeping, so it isn't missed. On timeout or disconnect a default PeerReply is returned.
  mChanged.wait_for(lock, timeout, [&] { return mReplies.count(id) != 0 || connection->closed; });
  auto found = mReplies.find(id);
  return found == mReplies.end() ? PeerReply() : found->second;
}

void ScriptedPeer::SendRaw(const std::string& bytes, int index) { At(index)->Write(bytes); }

// Unread bytes then pile up in the socket buffers until the other side can send no more.
void ScriptedPeer::StopReading(int index) {
  auto connection = At(index);
  std::lock_guard<std::mutex> lock(mMutex);
  connection->stopReading = true;
}

void ScriptedPeer::HangUpConnection(int index) {
  auto connection = At(index);
  ::shutdown(connection->fd, SHUT_RDWR);
}

bool ScriptedPeer::Leave(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mMutex);
  // A second call skips this part and just waits again for the connections to close.
  if (!mLeaving) {
    mLeaving = true;
    ::shutdown(mListener, SHUT_RDWR);  // a later connect is refused at once, and the port is free
    KeepPortTaken(mPort);
  }
  // Half-closed, each connection is still read, until the other side's end shows it has closed.
  for (auto& connection : mConnections) {
    // A paused reader would never see the other side's end, and the wait below would run to its
    // timeout.
    connection->stopReading = false;
    ::shutdown(connection->fd, SHUT_WR);
  }
  mChanged.notify_all();
  // True at once when there are no connections.
  return mChanged.wait_for(lock, timeout, [this] {
    for (const auto& connection : mConnections) {
      if (!connection->closed) return false;
    }
    return true;
  });
}

// Sends `call` and then a request over the same connection, and takes the request's outcome as the
// sign that the notification was handled. This depends on the server handling one connection's
// messages in order.
bool NotifyAndWaitUntilHandled(std::uint16_t port, const Value& call, std::chrono::milliseconds timeout) {
  const auto transport = zeltransport::SocketTransport::Create(zelcore::threads::ExecutorPtr());
  const auto session = transport->ClientStart("127.0.0.1", port);
  if (!session) return false;
  zelmarshal::RPCClient client(session, u"test");
  client.SendNotification(call);
  // Shared with the callbacks, which may still run after a timeout has ended this function.
  const auto handled = std::make_shared<std::promise<void>>();
  const auto done = [handled](auto&&...) { handled->set_value(); };
  // Success and failure both count, so the method needn't exist. A promise can be set once, so
  // just one of the two callbacks may run.
  client.SendRequest(zelcore::serialization::BuildCall("test.NoSuchMethod", List({})), done, done, 0);
  return handled->get_future().wait_for(timeout) == std::future_status::ready;
}

// May end in the middle of a message, since bytes are stored as they arrive.
std::string ScriptedPeer::ReceivedBytes(int index) const {
  auto connection = At(index);
  std::lock_guard<std::mutex> lock(mMutex);
  return connection->received;
}

}  // namespace orvella::peers
