#pragma once

#include <boost/make_shared.hpp>
#include <string>

#include "Wire/SourceInfoConverters.h"
#include "orvella/Container.h"
#include "orvella/Project.h"
#include "orvella/Source.h"
#include "src/Connection/ServerReconnectFixture.h"
#include "zelcore/Serialization.h"
#include "zelcore/StringConversions.h"

namespace modeltest {

using namespace reconnecttest;
using orvella::Container;
using orvella::Project;
using orvella::Source;
using orvella::SourceInfo;
using zelcore::filesupport::File;
using zelcore::utility::Guid;

inline constexpr char kProjectPath[] = "/work/projects/p.prproj";
inline constexpr char kSourceId[] = "6f1c2a4e-93b0-4d51-8e7a-0c2d9b3f4a10";
inline constexpr char kOtherId[] = "0a9e7c11-5b2d-4e6f-a1b3-77c0d8e9f201";

inline Guid Id(const char* text) { return Guid::StringToGUID(text, 36); }
inline File PathFile(const std::string& path) { return File(zelcore::utility::UTF8to16(path)); }
inline std::string Json(const Value& value) {
  return zelcore::utility::UTF16to8(zelcore::serialization::GetJSONString(value, false));
}
inline std::string U8(const UTF16String& text) { return zelcore::utility::UTF16to8(text); }

/// What a host callback saw, once per call.
struct Heard {
  std::int32_t status = -1;
  std::string text;
  boost::shared_ptr<Source> source;
  boost::shared_ptr<Container> container;
};

/// A link to the scripted server with a project, and logs for what the host hears.
class ModelTest : public ServerReconnectTest {
 protected:
  void SetUp() override {
    ServerReconnectTest::SetUp();
    link = MakeLink();
    link->SetReconnectProject(PathFile(kProjectPath));
    recording = link->AddGenericStatusCallback(Recording("link"));
  }

  /// The link may outlive the test's objects (a request under way holds it), and the peers' hang-up
  /// at the end would report to logs that are gone.
  void TearDown() override {
    link->RemoveStatusCallback(recording);
    link.reset();
    ServerReconnectTest::TearDown();
  }

  SourceInfo Description() const {
    SourceInfo info;
    info.parentProjectFile = PathFile(kProjectPath);
    info.id = Id(kSourceId);
    info.name = u"Bars";
    info.hasVideo = true;
    return info;
  }

  Source::SourceCallback SourceInto(Log<Heard>& log) {
    return [&log](orvella::ConnectionStatus status, boost::shared_ptr<Source> source) {
      log.Add({status, source ? U8(source->GetName()) : "", source, nullptr});
    };
  }
  Container::ContainerCallback ContainerInto(Log<Heard>& log) {
    return [&log](orvella::ConnectionStatus status, boost::shared_ptr<Container> container) {
      log.Add({status, container ? U8(container->GetName()) : "", nullptr, container});
    };
  }

  /// Closes the server's side of the direct session and waits for the reconnection's report.
  void LoseServer(std::size_t reportsBefore) {
    server.HangUpConnection();
    ASSERT_TRUE(reports.WaitFor(reportsBefore + 2));
  }

  /// Returns once every reply the server sent before now has been handled: replies on one session
  /// are handled in order, so the answer to a request sent now comes last.
  void Drain() {
    Log<int> done;
    link->SendDirectRequest(
        zelcore::serialization::BuildCall("test.Ping", List({})),
        [&](const Value&, std::int64_t) { done.Add(1); },
        [&](std::int32_t, const UTF16String&, std::int64_t) { done.Add(0); }, false, 0);
    ASSERT_TRUE(done.WaitFor(1));
  }

  ServerReconnect::Ptr link;
  Guid recording;
};

}  // namespace modeltest
