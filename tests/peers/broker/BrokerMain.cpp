#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "Broker.h"
#include "BrokerHandlers.h"
#include "zeltransport/Session.h"

// The stand-in broker for tests and the demo: started with no arguments, it serves its namespace
// ($ZEL_IPC_NAMESPACE) until its clients have gone. Never installed.
namespace {

std::chrono::milliseconds FromEnvironment(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : std::chrono::milliseconds(std::strtoll(text, nullptr, 10));
}

}  // namespace

int main() {
  // Blocked before any thread starts, so that only the main loop takes them (sigtimedwait).
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  orvellamanager::Broker::Timing timing;
  timing.idle = FromEnvironment("ORVELLAMANAGER_IDLE_MS", timing.idle);
  timing.grace = FromEnvironment("ORVELLAMANAGER_GRACE_MS", timing.grace);
  int status = 1;
  try {
    // Every request is answered at once, on the reader that read it: a reader has nothing to
    // look ahead for.
    zeltransport::Session::SetReadersLookAhead(false);
    orvellamanager::RegisterBrokerHandlers();
    // Never destroyed: session threads may still call into it while the process ends.
    status = (new orvellamanager::Broker(timing))->Run();
  } catch (const std::exception& error) {
    std::cerr << "orvellamanager: " << error.what() << std::endl;
  }
  // Session threads may still be delivering: leave without running static destructors under them.
  std::cout.flush();
  _exit(status);
}
