#include "orvella/server/Project.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Wire/ArgumentReaders.h"
#include "Wire/MethodNames.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/FunctionNotificationHandler.h"
#include "zelmarshal/FunctionRequestHandler.h"
#include "zelmarshal/MessageRegistrar.h"

namespace orvella::server {

namespace {

using zelcore::filesupport::File;
using zelcore::utility::Guid;
using zelmarshal::Responder;

/// The ten names, in the order in which they are registered and removed.
constexpr const char* kMethods[] = {
    methods::kGetContainer,       methods::kGetSource,
    methods::kCreateSource,       methods::kCreateSourceFromXML,
    methods::kCreateItemsFromXML, methods::kShowSource,
    methods::kSendFile,           methods::kIsSourceLinked,
    methods::kGetItemsAsXML,      methods::kGetProjectSnapshot,
};

}  // namespace

/// Stands between the registered handlers and the instance: the handlers hold the gate, never the
/// instance, and reach the instance only while it serves.
struct Project::Gate {
  explicit Gate(Project* served) : target(served) {}

  /// Runs `operation` on the instance if it serves; otherwise answers `responder` (when given).
  void Run(Responder* responder, const std::function<void(Project&)>& operation) {
    {
      std::lock_guard lock(mutex);
      if (!serving) {
        if (responder)
          responder->SendError(zelmarshal::kErrorNoSuchMethod,
                               zelcore::utility::AsciiToUTF16("Project is not served", 21));
        return;
      }
      running.push_back(std::this_thread::get_id());
    }
    struct Leave {
      Gate& gate;
      ~Leave() {
        std::lock_guard lock(gate.mutex);
        gate.running.erase(std::find(gate.running.begin(), gate.running.end(), std::this_thread::get_id()));
        gate.idle.notify_all();
      }
    } leave{*this};
    operation(*target);
  }

  Project* const target;
  std::mutex mutex;  // guards the three values below
  std::condition_variable idle;
  bool serving = false;
  bool stopped = false;
  std::vector<std::thread::id> running;  // one entry per call inside an operation
};

namespace {

template <typename GatePtr, typename... Args>
void RegisterRequest(const char* method, const GatePtr& gate,
                     void (Project::*operation)(Responder&, const Args&...)) {
  boost::function<void(Responder&, const Args&...)> function = [gate, operation](Responder& responder,
                                                                                 const Args&... args) {
    gate->Run(&responder, [&](Project& target) { (target.*operation)(responder, args...); });
  };
  zelmarshal::MessageRegistrar::Instance()->Register(
      method,
      boost::make_shared<zelmarshal::FunctionRequestHandler<void(Responder&, const Args&...)>>(function));
}

template <typename GatePtr, typename... Args>
void RegisterNotification(const char* method, const GatePtr& gate,
                          void (Project::*operation)(const Args&...)) {
  boost::function<void(const Args&...)> function = [gate, operation](const Args&... args) {
    gate->Run(nullptr, [&](Project& target) { (target.*operation)(args...); });
  };
  zelmarshal::MessageRegistrar::Instance()->Register(
      method, boost::make_shared<zelmarshal::FunctionNotificationHandler<void(const Args&...)>>(function));
}

}  // namespace

Project::Project() : mGate(boost::make_shared<Gate>(this)) { StartServing(); }

Project::Project(StartServingLater) : mGate(boost::make_shared<Gate>(this)) {}

Project::Project(const Project&) : mGate(boost::make_shared<Gate>(this)) {}

Project& Project::operator=(const Project&) { return *this; }

Project::~Project() { StopServing(); }

void Project::StartServing() {
  {
    std::lock_guard lock(mGate->mutex);
    if (mGate->serving || mGate->stopped) return;
    mGate->serving = true;
  }
  RegisterRequest(methods::kGetContainer, mGate, &Project::GetContainer);
  RegisterRequest(methods::kGetSource, mGate, &Project::GetSource);
  RegisterRequest(methods::kCreateSource, mGate, &Project::CreateSource);
  RegisterRequest(methods::kCreateSourceFromXML, mGate, &Project::CreateSourceFromXML);
  RegisterNotification(methods::kCreateItemsFromXML, mGate, &Project::CreateItemsFromXML);
  RegisterNotification(methods::kShowSource, mGate, &Project::ShowSource);
  RegisterNotification(methods::kSendFile, mGate, &Project::SendFile);
  RegisterRequest(methods::kIsSourceLinked, mGate, &Project::IsSourceLinked);
  RegisterRequest(methods::kGetItemsAsXML, mGate, &Project::GetItemsAsXML);
  RegisterRequest(methods::kGetProjectSnapshot, mGate, &Project::GetProjectSnapshot);
}

void Project::StopServing() {
  bool first = false;
  {
    std::lock_guard lock(mGate->mutex);
    mGate->serving = false;
    first = !mGate->stopped;
    mGate->stopped = true;
  }
  if (first)
    for (const char* method : kMethods) zelmarshal::MessageRegistrar::Instance()->UnRegister(method);
  std::unique_lock lock(mGate->mutex);
  const std::thread::id self = std::this_thread::get_id();
  mGate->idle.wait(lock, [&] {
    return std::all_of(mGate->running.begin(), mGate->running.end(),
                       [&](std::thread::id id) { return id == self; });
  });
}

void Project::CreateItemsFromXML(const UTF8String&) {}

void Project::GetItemsAsXML(Responder& responder, const File&, const std::vector<Guid>&) {
  responder.SendError(-1, zelcore::utility::AsciiToUTF16("Unimplemented.", 14));
}

void Project::GetProjectSnapshot(Responder& responder, const File&, const Guid&) {
  responder.SendError(-1, zelcore::utility::AsciiToUTF16("unimplemented", 13));
}

}  // namespace orvella::server
