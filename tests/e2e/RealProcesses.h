#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "orvella/OrvellaManager.h"
#include "src/Utils/BrokerPeer.h"
#include "zelcore/ProcessLookup.h"
#include "zelcore/Serialization.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/RPCClient.h"

/// Helpers for tests with the stand-in broker and application as real processes, in this test's
/// own namespace ($ZEL_IPC_NAMESPACE, see TestMain.cpp). The broker is launched from the folder of
/// the test programs, where the application lies beside it.
namespace orvella::e2e {

using orvella::testing::WaitUntil;
using zelcore::serialization::Value;

inline std::string Namespace() {
  const char* name = std::getenv("ZEL_IPC_NAMESPACE");  // set by the test's main
  return name == nullptr ? std::string() : name;
}

inline std::string ReadFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

/// The live processes called `name` that run in this test's namespace.
inline std::vector<std::uint32_t> ProcessesHere(const std::string& name) {
  std::vector<std::uint32_t> here;
  const std::string mark = "ZEL_IPC_NAMESPACE=" + Namespace();
  for (const std::uint32_t pid : zelcore::threads::GetProcessIDsForName(name)) {
    // Each variable ends with a zero byte; the marked one is found whole.
    const std::string environment = '\0' + ReadFile("/proc/" + std::to_string(pid) + "/environ");
    if (environment.find('\0' + mark + '\0') != std::string::npos) {
      here.push_back(pid);
    }
  }
  return here;
}

/// The shared-memory objects of this test's namespace.
inline std::size_t SharedMemoryHere() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/dev/shm")) {
    while (const dirent* entry = ::readdir(folder)) {
      if (std::string(entry->d_name).rfind(Namespace(), 0) == 0) ++count;
    }
    ::closedir(folder);
  }
  return count;
}

/// True once neither broker nor application runs in this namespace and its shared memory is gone.
inline bool NothingLeftBehind(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return WaitUntil(
      [] {
        return ProcessesHere("orvellamanager").empty() && ProcessesHere("VdrHeadless").empty() &&
               SharedMemoryHere() == 0;
      },
      timeout);
}

inline void UseBrokerBesideTests() {
  SetOrvellaManagerFolderPath(zelcore::utility::UTF8to16(ORVELLA_TEST_BIN_DIR));
}

/// Sends `call` on `client` and waits for its outcome: the reply, or none on a failure.
inline std::optional<Value> Call(const boost::shared_ptr<zelmarshal::RPCClient>& client, const Value& call,
                                 std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto outcome = std::make_shared<std::promise<std::optional<Value>>>();
  auto future = outcome->get_future();
  client->SendRequest(
      call, [outcome](const Value& reply, std::int64_t) { outcome->set_value(reply); },
      [outcome](std::int32_t, const UTF16String&, std::int64_t) { outcome->set_value(std::nullopt); });
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace orvella::e2e
