#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvella/SharedObjects.h"
#include "peers/RequestIds.h"
#include "src/Model/ServerTestSupport.h"
#include "zelmarshal/RPCClient.h"

/// What the link tests share: reading request ids off the wire, waiting for deliveries, and the
/// handshake fallbacks.
namespace orvella::servertest {

using peers::RequestIds;

/// Returns once everything `client`'s peer answered so far has been delivered.
inline void Flush(zelmarshal::RPCClient& client) {
  auto done = std::make_shared<Log<int>>();
  client.SendRequest(
      zelcore::serialization::BuildCall("test.Flush", peers::List({})),
      [done](const Value&, std::int64_t) { done->Add(0); },
      [done](std::int32_t, const UTF16String&, std::int64_t) { done->Add(1); });
  ASSERT_TRUE(done->WaitFor(1));
}

/// Returns once the tasks posted to the shared executor so far have run.
inline void FlushSharedExecutor() { GetSharedExecutor()->Flush(); }

/// One way a peer answers a link's versioned handshake and, after a fallback, the plain one.
struct HandshakeFallback {
  const char* name;
  std::function<void(peers::ScriptedPeer&)> script;
  std::int32_t status;        // what the link reports
  std::size_t plainRequests;  // plain handshakes that follow the versioned one
};

/// The answers every link must bear, for the two names of its handshake; `description` is a readable
/// server description.
inline std::vector<HandshakeFallback> HandshakeFallbacks(const char* withVersion, const char* plain,
                                                         const Value& description) {
  return {
      {"versioned answered", [](peers::ScriptedPeer&) {}, 0, 0},
      {"versioned refused, plain answered",
       [=](peers::ScriptedPeer& p) {
         p.Refuse(withVersion, -10002);
         p.Answer(plain, description);
       },
       0, 1},
      {"versioned unreadable, plain answered",
       [=](peers::ScriptedPeer& p) {
         p.Answer(withVersion, peers::Text("no description"));
         p.Answer(plain, description);
       },
       0, 1},
      {"both refused",
       [=](peers::ScriptedPeer& p) {
         p.Refuse(withVersion, -10002);
         p.Refuse(plain, -10003);
       },
       1, 1},
      {"versioned refused, plain unreadable",
       [=](peers::ScriptedPeer& p) {
         p.Refuse(withVersion, -10002);
         p.Answer(plain, peers::Obj({{"sourcetypes", peers::Text("none")}}));
       },
       1, 1},
  };
}

/// Checks what a link sent the broker for `fallback`: the versioned handshake once, then the plain
/// one as often as the case says, under the same request id. The counts are those from before.
inline void ExpectFallbackSent(peers::ScriptedPeer& broker, const char* withVersion, const char* plain,
                               std::size_t versionedBefore, std::size_t plainBefore,
                               const HandshakeFallback& fallback) {
  const auto versioned = broker.Calls(withVersion);
  ASSERT_EQ(versioned.size(), versionedBefore + 1);
  EXPECT_EQ(Json(versioned.back()), R"([{"appVersion":"4.5","name":"LinkTestHost","protoVersion":"10.0"}])");
  const auto plainCalls = broker.Calls(plain);
  ASSERT_EQ(plainCalls.size(), plainBefore + fallback.plainRequests);
  if (fallback.plainRequests != 0) {
    EXPECT_EQ(Json(plainCalls.back()), R"(["LinkTestHost"])");
    const std::string bytes = broker.ReceivedBytes(static_cast<int>(plainCalls.back().connection));
    EXPECT_EQ(RequestIds(bytes, plain).back(), RequestIds(bytes, withVersion).back());
  }
}

/// A folder of the test's own, named by `tag` and the process, with the media server's executable
/// in it; removed with everything in it at the end.
struct ExtraFolder {
  explicit ExtraFolder(const std::string& tag)
      : path(std::filesystem::temp_directory_path() / (tag + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
    std::ofstream(path / "orvellamediaserver.exe") << "x";
  }
  ~ExtraFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ExtraFolder(const ExtraFolder&) = delete;
  ExtraFolder& operator=(const ExtraFolder&) = delete;
  std::filesystem::path path;
};

}  // namespace orvella::servertest
