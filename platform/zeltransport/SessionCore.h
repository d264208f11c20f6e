#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "zeltransport/Session.h"

namespace zeltransport {

/// The state of a session that its threads share with its owners' handle. Internal.
///
/// The reader thread and the flush thread each hold a shared pointer to it, so it outlives the
/// public Session object; the descriptor is closed by whichever of them ends last.
class SessionCore : public boost::enable_shared_from_this<SessionCore> {
 public:
  explicit SessionCore(int fd);
  ~SessionCore();

  void Start(const boost::weak_ptr<Session>& session);

  zelcore::utility::Guid AddCloseHandler(const Session::CloseHandler& handler);
  void RemoveCloseHandler(const zelcore::utility::Guid& id);
  bool Send(const char* data, std::size_t size);
  bool IsOpen() const;
  void Close();
  /// The last owner let go: flush, then shut the connection down; no close handler runs.
  void Release();

  static void SetReadersLookAhead(bool lookAhead);

  boost::shared_ptr<SessionReceiver> Receiver() const { return mReceiver; }
  bool IsReaderThread() const { return sReading == this; }

 private:
  void ReadLoop();
  void FinishReading();
  /// Runs the close handler registered under `id`, unless it was removed before its turn.
  /// Takes the handler registered under `id` out of the registry; empty when there is none. The
  /// caller releases it, outside the lock.
  Session::CloseHandler TakeCloseHandler(const zelcore::utility::Guid& id);
  void RunRegisteredCloseHandler(const zelcore::utility::Guid& id, const boost::shared_ptr<Session>& session);
  void Flush();
  void FlushBacklog();
  void ArmLingerLocked();
  /// A count that grows as the peer takes our bytes, those queued after a release among them.
  std::uint64_t TakenLocked() const;
  void Linger(std::uint64_t takenBefore);
  bool SendLocked(const char* data, std::size_t size, std::string& failure);
  /// Returns what to trace once the lock is released (the trace sink is a host's callback); empty
  /// when writes had failed before.
  std::string FailWritesLocked(const char* why);
  void CloseDescriptorLocked();

  /// The session whose reader the calling thread is, if any.
  static thread_local const SessionCore* sReading;

  int mFd;
  boost::weak_ptr<Session> mSession;
  const boost::shared_ptr<SessionReceiver> mReceiver;

  /// Guards everything below: the write side, the backlog and the close handlers. Held only for
  /// short non-blocking work, never while a callback runs.
  mutable std::mutex mMutex;
  bool mClosed = false;         // the reader ended or Close was called
  bool mWritesFailed = false;   // no further byte can be written
  bool mReleased = false;       // the last owner let go
  bool mFlushing = false;       // a flush thread owns the front of the backlog
  bool mReaderDone = false;     // the reader thread has ended
  bool mHandlersTaken = false;  // the reader has begun the close handlers; later ones are deferred
  std::deque<std::string> mBacklog;
  std::size_t mBacklogBytes = 0;
  std::map<zelcore::utility::Guid, Session::CloseHandler> mCloseHandlers;
  /// Bytes the flush thread has written; read by the linger after a release to see progress.
  std::atomic<std::uint64_t> mFlushed{0};
};

}  // namespace zeltransport
