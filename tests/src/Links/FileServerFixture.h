#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvella/FileServer.h"
#include "orvella/SharedObjects.h"
#include "orvella/Source.h"
#include "orvella/VdrServer.h"
#include "peers/RequestIds.h"
#include "src/Model/ServerTestSupport.h"
#include "src/Utils/BrokerPeer.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"
#include "zeltransport/SocketTransport.h"

/// The file server against scripted peers: `server` plays the application that the file server
/// talks to directly, `broker` (when made) the broker, and `instance` the application instance
/// that the broker names for an open on the video-editing path.
namespace orvella::fileservertest {

using peers::Bool;
using peers::Int;
using peers::List;
using peers::Obj;
using peers::Real;
using peers::ScriptedPeer;
using peers::Text;
using peers::UInt;
using peers::Value;
using servertest::Args;
using servertest::Endpoint;
using servertest::EndpointJson;
using servertest::Json;
using servertest::kDeadline;
using servertest::Log;
using servertest::ProgressReport;
using servertest::TextOf;
using zelcore::utility::UTF16to8;
using zelcore::utility::UTF8to16;

inline constexpr char kOpenFile[] = "com.quenlor.orvella.OpenFile";
inline constexpr char kCloseFile[] = "com.quenlor.orvella.CloseFile";
inline constexpr char kRegisterProgress[] = "com.quenlor.orvella.RegisterServerProgress";
inline constexpr char kRegisterCodec[] = "com.quenlor.orvella.RegisterCodecInvocation";
inline constexpr char kUnRegisterProgress[] = "com.quenlor.orvella.UnRegisterServerProgress";
inline constexpr char kUnRegisterCodec[] = "com.quenlor.orvella.UnRegisterCodecInvocation";
inline constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
inline constexpr char kPlainHandshake[] = "com.quenlor.orvella.ConnectToServer";
inline constexpr char kCreateLink[] = "com.quenlor.orvella.CreateVdrOrvella";

/// An open callback's one report.
struct Opened {
  std::int32_t status = -1;
  boost::shared_ptr<Source> source;
  std::string path;
  std::int32_t code = 0;
  std::string message;
  std::thread::id thread;
};

/// Everything the callbacks of one test write; the callbacks hold it weakly.
struct FileRecords {
  Log<Opened> opens;
  Log<std::int32_t> connections;
  Log<ProgressReport> progress;
  Log<std::string> codecQuestions;
};

inline FileServer::OpenCallback OpensInto(const std::shared_ptr<FileRecords>& into) {
  return [weak = std::weak_ptr<FileRecords>(into)](
             ConnectionStatus status, const boost::shared_ptr<Source>& source, const UTF16String& path,
             std::int32_t code, const UTF16String& message) {
    if (const auto records = weak.lock())
      records->opens.Add(
          {status, source, UTF16to8(path), code, UTF16to8(message), std::this_thread::get_id()});
  };
}

inline FileServer::ConnectionCallback ConnectionsInto(const std::shared_ptr<FileRecords>& into) {
  return [weak = std::weak_ptr<FileRecords>(into)](ConnectionStatus status,
                                                   const boost::shared_ptr<FileServer>&) {
    if (const auto records = weak.lock()) records->connections.Add(status);
  };
}

inline FileServer::ProgressCallback ProgressInto(const std::shared_ptr<FileRecords>& into) {
  return [weak = std::weak_ptr<FileRecords>(into)](const std::string& key, const double& fraction,
                                                   const std::vector<UTF16String>& values) {
    ProgressReport report{key, fraction, {}, std::this_thread::get_id()};
    for (const auto& value : values) report.values.push_back(UTF16to8(value));
    if (const auto records = weak.lock()) records->progress.Add(report);
  };
}

using peers::Methods;

/// A source description as a server writes it, with the fields the tests read.
inline Value SourceValue(const std::string& name) {
  return Obj({{"name", Text(name)}, {"hasvideo", Bool(true)}, {"ismedia", Bool(true)}});
}

/// The outcome of a request sent to this process's callback endpoint.
struct Answer {
  bool arrived = false;
  bool ok = false;
  std::int32_t code = 0;
  Value reply;
};

/// A client of this process's callback endpoint, as a server application opens one.
class EndpointClient {
 public:
  explicit EndpointClient(std::uint16_t port)
      : mClient(boost::make_shared<zelmarshal::RPCClient>(
            GetSharedTransport()->ClientStart("127.0.0.1", port), u"ServerSide")) {}

  void Progress(const std::string& name, const std::string& key, double fraction,
                std::vector<std::string> values) {
    std::vector<Value> texts;
    texts.reserve(values.size());
    for (const auto& value : values) texts.push_back(Text(value));
    mClient->SendNotification(
        zelcore::serialization::BuildCall(name, List({Text(key), Real(fraction), List(texts)})));
  }

  /// Sends a request and waits for its outcome. Messages of one session are handled in order, so
  /// every notification sent before has been handled once this returns.
  Answer Ask(const std::string& name, const Value& arguments) {
    auto outcome = std::make_shared<Log<Answer>>();
    mClient->SendRequest(
        zelcore::serialization::BuildCall(name, arguments),
        [outcome](const Value& reply, std::int64_t) {
          outcome->Add({true, true, 0, reply});
        },
        [outcome](std::int32_t code, const UTF16String&, std::int64_t) {
          outcome->Add({true, false, code, {}});
        });
    if (!outcome->WaitFor(1)) return {};
    return outcome->Get().front();
  }

 private:
  boost::shared_ptr<zelmarshal::RPCClient> mClient;
};

/// The handler name and the callback endpoint's port of a registration call that a peer received.
struct Registration {
  std::string name;
  std::uint16_t port = 0;
};

inline Registration RegistrationOf(const peers::ReceivedCall& call) {
  const auto& arguments = Args(call);
  const auto& endpoint = boost::any_cast<const zelcore::serialization::Object&>(*arguments.at(1));
  return {TextOf(arguments.at(0)),
          static_cast<std::uint16_t>(boost::any_cast<std::uint64_t>(*endpoint.at("port")))};
}

class FileServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zelcore::config::SetClientName(u"FileHost");
    zelcore::config::SetClientVersion(u"2.0");
  }

  /// A file server on a direct session to `server`, as the named-server links make one.
  boost::shared_ptr<FileServer> Direct(const UTF16String& name = u"orvellamediaserver") {
    return DirectTo(server, name);
  }
  /// The same, on a direct session to `peer`.
  boost::shared_ptr<FileServer> DirectTo(const ScriptedPeer& peer,
                                         const UTF16String& name = u"orvellamediaserver") {
    const auto session = GetSharedTransport()->ClientStart("127.0.0.1", peer.Port());
    const auto client = boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient");
    boost::shared_ptr<FileServer> made(new FileServer(client, ConnectionsInto(records), session, client));
    made->Init(name, 1, u"10.0", {{u".mov", u"Movie"}}, false);
    return made;
  }

  /// A video-editing link to `broker` and the file server it makes; `instance` is the application
  /// instance the broker names for each open.
  boost::shared_ptr<FileServer> ThroughBroker() {
    broker = std::make_unique<testing::BrokerPeer>();
    broker->peer.Answer("com.quenlor.orvella.ConnectToVdrServerWithVersion",
                        Obj({{"servername", Text("Valdren")},
                             {"serverapiversion", UInt(3)},
                             {"serverappversion", Text("25.1")},
                             {"sourcetypes", Obj({{".mov", Text("Movie")}})},
                             {"supportsremotelinking", Bool(true)}}));
    broker->peer.Answer(kCreateLink, Endpoint(instance.Port()));
    instance.Answer(kHandshake, Obj({}));
    auto links = std::make_shared<Log<boost::shared_ptr<VdrServer>>>();
    VdrServer::CreateOrvellaServer(
        [links](ConnectionStatus, const boost::shared_ptr<VdrServer>& made) { links->Add(made); },
        kServerConnectionTypeRegular);
    if (!links->WaitFor(1) || !links->Get().front()) return {};
    link = links->Get().front();
    auto made = std::make_shared<Log<boost::shared_ptr<FileServer>>>();
    const auto connections = ConnectionsInto(records);
    VdrServer::CreateFileServerLink(
        // The file server keeps this callback: it holds the log only weakly.
        link, [weak = std::weak_ptr(made), connections](ConnectionStatus status,
                                                        const boost::shared_ptr<FileServer>& fileServer) {
          if (fileServer) {
            if (const auto log = weak.lock()) log->Add(fileServer);
          } else {
            connections(status, fileServer);
          }
        });
    if (!made->WaitFor(1)) return {};
    return made->Get().front();
  }

  /// Opens `path` and waits for the first report.
  std::optional<Opened> Open(FileServer& fileServer, const UTF16String& path) {
    const std::size_t before = records->opens.Size();
    fileServer.OpenFile(OpensInto(records), zelcore::filesupport::File(path));
    if (!records->opens.WaitFor(before + 1)) return std::nullopt;
    return records->opens.Get().at(before);
  }

  // Public, so that a table of cases can script the peers.
 public:
  ScriptedPeer server;
  ScriptedPeer instance;
  std::unique_ptr<testing::BrokerPeer> broker;
  boost::shared_ptr<VdrServer> link;
  std::shared_ptr<FileRecords> records = std::make_shared<FileRecords>();
};

}  // namespace orvella::fileservertest
