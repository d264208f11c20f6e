#include "Applications.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../StandInProtocol.h"
#include "zelmarshal/RPCClient.h"
#include "zeltransport/Session.h"

extern char** environ;

namespace orvellamanager::applications {

namespace {

namespace serialization = zelcore::serialization;
using serialization::Value;
using Clock = std::chrono::steady_clock;

constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kAnswerDeadline = std::chrono::seconds(10);
constexpr std::int32_t kUnavailable = -1;

struct Application {
  pid_t pid = 0;
  bool exited = true;                     // reaped, or never started
  std::optional<std::thread::id> reader;  // of its broker session, once it announced itself
  bool sessionOpen = false;
  std::uint16_t port = 0;
};

struct State {
  std::mutex launchMutex;  // one host at a time starts or probes an application
  std::mutex mutex;        // guards `applications`; `changed` is signalled under it
  std::condition_variable changed;
  std::map<std::string, Application> applications;  // by executable path
};

State& S() {
  static State* const state = new State;  // never destroyed: reader threads may still call in
  return *state;
}

std::string VideoEditingPath() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / standin::kVideoEditingExecutable).string();
}

// Starts the executable at `path` (with `launchText` as its one argument, when not empty) and a
// thread that reaps it. Called under the launch mutex.
bool Start(const std::string& path, const std::string& launchText) {
  State& state = S();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  if (!launchText.empty()) argv.push_back(const_cast<char*>(launchText.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::cerr << "orvellamanager: cannot start " << path << std::endl;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.applications[path] = Application{pid, false, std::nullopt, false, 0};
  }
  std::thread([pid, path] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Application& app = s.applications[path];
    if (app.pid == pid) app.exited = true;
    s.changed.notify_all();
  }).detach();
  return true;
}

// Waits until the application started last from `path` has announced its port (or has died).
std::optional<std::uint16_t> WaitUntilReady(const std::string& path) {
  State& state = S();
  std::unique_lock<std::mutex> lock(state.mutex);
  const Application& app = state.applications[path];
  state.changed.wait_until(lock, Clock::now() + kStartDeadline,
                           [&] { return app.exited || (app.reader && app.sessionOpen); });
  if (app.exited || !app.reader || !app.sessionOpen) return std::nullopt;
  return app.port;
}

void Stop(const std::string& path, bool force) {
  State& state = S();
  std::unique_lock<std::mutex> lock(state.mutex);
  const Application& app = state.applications[path];
  if (app.exited) return;
  ::kill(app.pid, force ? SIGKILL : SIGTERM);
  const pid_t pid = app.pid;
  if (!state.changed.wait_until(lock, Clock::now() + std::chrono::seconds(5),
                                [&] { return app.pid != pid || app.exited; })) {
    ::kill(pid, SIGKILL);
    state.changed.wait(lock, [&] { return app.pid != pid || app.exited; });
  }
}

// A fresh call on a new session: the application's answer to the connect handshake, or none.
std::optional<Value> Ask(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto session = zeltransport::Session::Adopt(fd, {});
  const auto client = boost::make_shared<zelmarshal::RPCClient>(session, u"OVMProbe");
  const Value info = serialization::MakeObject();
  serialization::AddToObject(info, "name", serialization::MakeValue(UTF8String("orvellamanager")));
  serialization::AddToObject(info, "appVersion", serialization::MakeValue(UTF8String("10.0")));
  serialization::AddToObject(info, "protoVersion", serialization::MakeValue(UTF8String("10.0")));
  const Value arguments = serialization::MakeArray();
  serialization::AppendToArray(arguments, info);
  auto answer = std::make_shared<std::promise<std::optional<Value>>>();
  auto future = answer->get_future();
  client->SendRequest(
      serialization::BuildCall("com.quenlor.orvella.ConnectToServerWithVersion", arguments),
      [answer](const Value& reply, std::int64_t) { answer->set_value(reply); },
      [answer](std::int32_t, const UTF16String&, std::int64_t) { answer->set_value(std::nullopt); });
  if (future.wait_for(kAnswerDeadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

struct Named {
  std::uint16_t port;
  Value reply;  // the application's answer to the fresh call
};

// Makes sure the application at `path` runs and has answered a fresh call; twice at most.
std::optional<Named> NameApplication(const std::string& path, const std::string& launchText) {
  State& state = S();
  std::lock_guard<std::mutex> launch(state.launchMutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool running = false;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      running = !state.applications[path].exited;
    }
    if (!running && !Start(path, launchText)) return std::nullopt;
    if (const auto port = WaitUntilReady(path)) {
      if (auto reply = Ask(*port)) return Named{*port, *reply};
    }
    Stop(path, true);  // it does not answer: start a new one
  }
  return std::nullopt;
}

// Runs `answer` with the named application on a thread of its own, or refuses.
template <typename Answer>
void AnswerWithApplication(zelmarshal::Responder& responder, const std::string& path,
                           const std::string& launchText, Answer answer) {
  std::thread([responder, path, launchText, answer]() mutable {
    if (const auto named = NameApplication(path, launchText)) {
      answer(responder, *named);
    } else {
      responder.SendError(kUnavailable, u"The application could not be started");
    }
  }).detach();
}

void AnswerEndpoint(zelmarshal::Responder& r, const Named& named) {
  const Value endpoint = serialization::MakeObject();
  serialization::AddToObject(endpoint, "address", serialization::MakeValue(UTF8String("127.0.0.1")));
  serialization::AddToObject(endpoint, "port", serialization::MakeValue(std::uint64_t{named.port}));
  const Value reply = serialization::MakeObject();
  serialization::AddToObject(reply, "value", endpoint);
  r.SendGeneralResult(reply);
}

}  // namespace

void OnClosed() {
  State& state = S();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto& [path, app] : state.applications) {
    if (app.reader == std::this_thread::get_id()) app.sessionOpen = false;
  }
  state.changed.notify_all();
}

int ApplicationSessions() {
  State& state = S();
  std::lock_guard<std::mutex> lock(state.mutex);
  int open = 0;
  for (const auto& [path, app] : state.applications) open += app.sessionOpen ? 1 : 0;
  return open;
}

void StopAll() {
  std::vector<std::string> paths;
  {
    State& state = S();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& [path, app] : state.applications) paths.push_back(path);
  }
  for (const std::string& path : paths) Stop(path, false);
}

// Arrives on the reader thread of the application's broker session, which names that session.
void OnApplicationReady(zelmarshal::Responder&, const Value& arguments) {
  const auto& array = boost::any_cast<const serialization::Array&>(*arguments);
  const auto port = static_cast<std::uint16_t>(boost::any_cast<std::uint64_t>(*array.at(0)));
  const auto pid = static_cast<pid_t>(boost::any_cast<std::uint64_t>(*array.at(1)));
  State& state = S();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto& [path, app] : state.applications) {
    if (app.pid != pid) continue;
    app.reader = std::this_thread::get_id();
    app.sessionOpen = true;
    app.port = port;
  }
  state.changed.notify_all();
}

void OnConnectToVideoEditing(zelmarshal::Responder& responder, const Value&) {
  AnswerWithApplication(
      responder, VideoEditingPath(), std::string(),
      [](zelmarshal::Responder& r, const Named& named) { r.SendGeneralResult(named.reply); });
}

void OnLinkToVideoEditing(zelmarshal::Responder& responder, const Value&) {
  AnswerWithApplication(responder, VideoEditingPath(), std::string(), &AnswerEndpoint);
}

void OnLinkToNamedServer(zelmarshal::Responder& responder, const std::string& path,
                         const std::string& launchText) {
  AnswerWithApplication(responder, path, launchText, &AnswerEndpoint);
}

}  // namespace orvellamanager::applications
