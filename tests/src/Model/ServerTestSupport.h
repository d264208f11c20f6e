/*
 * Records what a Server tells its host and turns what the scripted peers received into text that
 * tests can compare. The callback makers write into a shared Records, whose logs may be filled on
 * one thread and waited for on another. A test waits with WaitFor and then reads a copy with Get.
 * The JSON helpers and endpoint builders give the expected and the scripted form of the same data,
 * so they have to stay in step.
 */
#pragma once

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/Source.h"
#include "peers/ScriptedPeer.h"
#include "zelcore/Serialization.h"
#include "zelcore/StringConversions.h"

/// What the Server and link tests record and how they read what the peers received.
namespace orvella::servertest {

using namespace std::chrono_literals;
using peers::ReceivedCall;
using peers::Value;

// The upper limit for a wait, not a delay: a wait ends as soon as its condition holds.
inline constexpr auto kDeadline = 10s;

/// A log that many threads append to and a test waits on.
template <typename T>
class Log {
 public:
  void Add(T entry) {
    std::lock_guard lock(mMutex);
    mEntries.push_back(std::move(entry));
    mChanged.notify_all();
  }
  // True once at least `count` entries are there, so more than `count` passes too and an exact
  // number needs a check of its own. After the timeout it returns false, which the caller has to
  // test.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = kDeadline) const {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mEntries.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // adding.
  std::vector<T> Get() const {
    std::lock_guard lock(mMutex);
    return mEntries;
  }
  std::size_t Size() const {
    std::lock_guard lock(mMutex);
    return mEntries.size();
  }

 private:
  // Mutable, because the const readers have to lock too.
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<T> mEntries;
};

struct ProgressReport {
  std::string key;
  double fraction = 0;
  std::vector<std::string> values;
  std::thread::id thread;
  // Leaves the thread out, so expected reports can be written without one; tests that care about
  // the thread compare it themselves.
  bool operator==(const ProgressReport& other) const {
    return key == other.key && fraction == other.fraction && values == other.values;
  }
};

// Lets a failed comparison print the reports in readable form.
inline std::ostream& operator<<(std::ostream& out, const ProgressReport& report) {
  out << "(" << report.key << ", " << report.fraction << ", [";
  for (const auto& value : report.values) out << value << " ";
  return out << "])";
}

struct Outcome {
  // Starts at a value that differs from the 0 and 1 the tests expect, so an outcome nobody filled
  // in does not pass for either.
  std::int32_t status = -1;
  boost::shared_ptr<Project> project;
  boost::shared_ptr<Source> source;
  std::thread::id thread;
};

/// Everything the callbacks of one test write. Callbacks hold it weakly: the projects and sources
/// it records keep their callbacks, and a callback that comes after the test is dropped.
struct Records {
  Log<ProgressReport> progress;
  Log<std::int32_t> connects;
  Log<Outcome> outcomes;
};

inline Server::ProgressCallback ProgressInto(const std::shared_ptr<Records>& into) {
  return [weak = std::weak_ptr<Records>(into)](const std::string& key, const double& fraction,
                                               const std::vector<UTF16String>& values) {
    // Notes the thread that runs the callback, which is how a test tells a report made inside its
    // call from a later one.
    ProgressReport report{key, fraction, {}, std::this_thread::get_id()};
    for (const auto& value : values) report.values.push_back(zelcore::utility::UTF16to8(value));
    if (const auto records = weak.lock()) records->progress.Add(report);
  };
}
inline Server::ConnectCallback ConnectsInto(const std::shared_ptr<Records>& into) {
  return [weak = std::weak_ptr<Records>(into)](ConnectionStatus status, const boost::shared_ptr<Server>&) {
    if (const auto records = weak.lock()) records->connects.Add(status);
  };
}
inline Server::ProjectCallback ProjectInto(const std::shared_ptr<Records>& into) {
  return [weak = std::weak_ptr<Records>(into)](ConnectionStatus status,
                                               const boost::shared_ptr<Project>& project) {
    if (const auto records = weak.lock())
      records->outcomes.Add({status, project, nullptr, std::this_thread::get_id()});
  };
}
inline Server::AssetCallback SourceInto(const std::shared_ptr<Records>& into) {
  return [weak = std::weak_ptr<Records>(into)](ConnectionStatus status,
                                               const boost::shared_ptr<Source>& source) {
    if (const auto records = weak.lock())
      records->outcomes.Add({status, nullptr, source, std::this_thread::get_id()});
  };
}

/// A received call's argument array as JSON text (keys sorted).
inline std::string Json(const ReceivedCall& call) {
  return zelcore::utility::UTF16to8(zelcore::serialization::GetJSONString(call.arguments, false));
}
// The reference points into the call's arguments, so the call must outlive its use; a temporary
// lasts to the end of the full expression. The cast throws if the arguments are not an array.
inline const zelcore::serialization::Array& Args(const ReceivedCall& call) {
  return boost::any_cast<const zelcore::serialization::Array&>(*call.arguments);
}
inline std::string TextOf(const Value& value) { return boost::any_cast<const UTF8String&>(*value); }

/// {"address": "127.0.0.1", "port": port} as the library writes it.
inline std::string EndpointJson(std::uint16_t port) {
  return R"({"address":"127.0.0.1","port":)" + std::to_string(port) + "}";
}
// The scripted counterpart of EndpointJson: the broker answers with this value, and the tests
// expect the other's text in requests.
inline Value Endpoint(std::uint16_t port) {
  return peers::Obj({{"address", peers::Text("127.0.0.1")}, {"port", peers::UInt(port)}});
}

// Compared whole, as the callbacks receive them. The @0 in kProjectOK stays in the key, and the
// project's name comes separately in the values.
inline constexpr char kConnecting[] =
    "$$$/orvella/orvella/ConnectingToServer=Connecting to Orvella server...";
inline constexpr char kConnected[] = "$$$/orvella/orvella/ConnectingToServerOK=Connected to Orvella server.";
inline constexpr char kConnectFailed[] =
    "$$$/orvella/orvella/ConnectingToServerFailed=Connecting to Orvella server failed.";
inline constexpr char kProjectOK[] = "$$$/orvella/orvella/ConnectingToProjectOK=Connected to @0";
inline constexpr char kProjectFailed[] =
    "$$$/orvella/orvella/OpenProjectFailed=The project could not be opened.";

}  // namespace orvella::servertest
