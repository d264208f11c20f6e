/*
 * Forwards a connection's calls to a SessionCore, which the reader thread co-owns. Adopt prepares
 * the socket, builds both objects and starts reading. Destroying the session releases the core,
 * which lives on until its threads are done.
 */
#include "zeltransport/Session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "zeltransport/SessionCore.h"
#include "zeltransport/Transporter.h"

namespace zeltransport {

Session::Session(boost::shared_ptr<SessionCore> core, boost::weak_ptr<Transporter> transporter)
    : mCore(std::move(core)), mTransporter(std::move(transporter)) {}

// Weak pointers to this session no longer lock here, so the reader, finding none, runs no close
// handlers.
Session::~Session() { mCore->Release(); }

void Session::SetReadersLookAhead(bool lookAhead) { SessionCore::SetReadersLookAhead(lookAhead); }

boost::shared_ptr<Session> Session::Adopt(int fd, const boost::weak_ptr<Transporter>& transporter) {
  // The reader blocks in recv; writes ask for non-blocking behaviour per call.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Small messages leave at once instead of waiting for earlier ones to be acknowledged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto core = boost::shared_ptr<SessionCore>(new SessionCore(fd));
  boost::shared_ptr<Session> session(new Session(core, transporter));
  // The core keeps the session only weakly; a strong pointer would form a cycle and the destructor
  // would never run.
  core->Start(session);
  return session;
}

zelcore::utility::Guid Session::AddCloseHandler(const CloseHandler& handler) {
  return mCore->AddCloseHandler(handler);
}

void Session::RemoveCloseHandler(const zelcore::utility::Guid& id) { mCore->RemoveCloseHandler(id); }

bool Session::Send(const void* data, std::size_t size) {
  return mCore->Send(static_cast<const char*>(data), size);
}

bool Session::IsOpen() const { return mCore->IsOpen(); }

void Session::Close() { mCore->Close(); }

bool Session::IsReaderThread() const { return mCore->IsReaderThread(); }

boost::shared_ptr<SessionReceiver> Session::Receiver() const { return mCore->Receiver(); }

}  // namespace zeltransport

namespace zeltransport {

boost::shared_ptr<Transporter> Session::GetTransporter() const { return mTransporter.lock(); }

}  // namespace zeltransport
