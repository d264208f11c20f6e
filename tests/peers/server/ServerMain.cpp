#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "ServerHandlers.h"
#include "StandInProtocol.h"
#include "Wire/BasicConverters.h"
#include "orvella/OrvellaManager.h"
#include "orvella/SharedObjects.h"
#include "processcoordination/ProcessCoordination.h"

// The stand-in video-editing application. The stand-in broker starts it, with no arguments, in
// the broker's namespace ($ZEL_IPC_NAMESPACE); it serves the application protocol on a port of
// 127.0.0.1 that it announces to the broker, and ends with a SIGTERM or when its broker session
// closes. With $VDRHEADLESS_NUMBER_ONLY set to 1 its frames hold only their number (the
// benchmark's mode, see ServerHandlers.h). Never installed.
namespace {

std::atomic<bool> gBrokerGone{false};

int Serve(const std::string& serverName) {
  const char* numberOnly =
      std::getenv("VDRHEADLESS_NUMBER_ONLY");  // NOLINT(concurrency-mt-unsafe): one thread yet
  standin::RegisterServerHandlers(serverName, numberOnly != nullptr && std::string(numberOnly) == "1");
  if (!processcoordination::InitializeClient()) {
    std::cerr << "VdrHeadless: no broker" << std::endl;
    return 1;
  }
  const auto listener = orvella::GetSharedRPCServer();  // serves the registry
  const auto broker = orvella::LaunchOrvellaManagerRPC();
  broker->GetSession()->AddCloseHandler([](boost::shared_ptr<zeltransport::Session>) {
    gBrokerGone = true;
    return zeltransport::TransportError(zeltransport::kTransportNoError);
  });
  const orvella::Value arguments = zelcore::serialization::MakeArray();
  zelcore::serialization::AppendToArray(arguments, orvella::UInt64ToAny(listener->GetServer()->GetPort()));
  zelcore::serialization::AppendToArray(arguments,
                                        orvella::UInt64ToAny(static_cast<std::uint64_t>(::getpid())));
  broker->SendNotification(zelcore::serialization::BuildCall(standin::kApplicationReady, arguments));

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  const timespec tick{0, 20 * 1000 * 1000};
  while (sigtimedwait(&stop, nullptr, &tick) < 0 && !gBrokerGone) {
  }
  return 0;
}

}  // namespace

// Started under the media server's executable name (an installed link to this program), it
// answers as the media server "orvellamediaserver"; under any other, as "Valdren".
std::string ServerName(const char* argv0) {
  const std::string called = std::filesystem::path(argv0 == nullptr ? "" : argv0).filename().string();
  return called.rfind("orvellamediaserver", 0) == 0 ? "orvellamediaserver" : "Valdren";
}

int main(int /*argc*/, char** argv) {
  // Blocked before any thread starts, so that only the main loop takes them (sigtimedwait).
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  int status = 1;
  try {
    status = Serve(ServerName(argv[0]));
  } catch (const std::exception& error) {
    std::cerr << "VdrHeadless: " << error.what() << std::endl;
  }
  // Session threads may still be delivering: leave without running static destructors under them.
  std::cout.flush();
  _exit(status);
}
