#include <functional>

#include "ModelFixture.h"

namespace modeltest {
namespace {

class ReconnectRefetchTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ScriptSuccess();
  }

  Source::Ptr MakeSource(const SourceInfo& info) {
    auto made = Source::CreateSource(link, SourceInto(heard));
    made->Init(info, {});
    return made;
  }

  Log<Heard> heard;
};

TEST_F(ReconnectRefetchTest, ReportsANewSourceOnlyWhenTheDescriptionChanged) {
  SourceInfo silent = Description();  // no audio: Init fills in stereo at 48000 Hz
  silent.audioSampleRate = zelmediatypes::kFrameRate_Zero;
  SourceInfo changed = silent;
  changed.workOutPoint = Source::Time(5);
  struct Case {
    const char* what;
    Value answer;
    std::size_t reports;
  };
  const Case cases[] = {
      {"the same silent source, as the server sends it", orvella::SourceInfoToAny(silent), 0},
      {"only the work out point differs", orvella::SourceInfoToAny(changed), 1},
  };
  std::size_t losses = 0;
  for (const Case& c : cases) {
    auto source = MakeSource(silent);
    EXPECT_EQ(source->GetAudioChannelLayout().size(), 2U);
    EXPECT_EQ(source->GetAudioSampleRate(), zelmediatypes::kFrameRate_Audio48000);
    server.Answer("com.quenlor.orvella.GetSource", c.answer);
    LoseServer(2 * losses++);
    ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.GetSource", losses));
    EXPECT_EQ(Json(Args(server.Calls("com.quenlor.orvella.GetSource").back()).at(0)),
              "\"/work/projects/p.prproj\"");
    Drain();
    ASSERT_EQ(heard.Get().size(), c.reports) << c.what;
    if (c.reports) {
      const Heard last = heard.Get().back();
      EXPECT_EQ(last.status, 0);
      ASSERT_TRUE(last.source);
      EXPECT_EQ(last.source->GetWorkOutPoint(), Source::Time(5));
      EXPECT_EQ(source->GetWorkOutPoint(), Source::Time(0)) << "the old source keeps its description";
    }
  }
}

TEST_F(ReconnectRefetchTest, AFailedOrUnreadableRefetchAndAFailedReconnectionReportFailureOnce) {
  auto source = MakeSource(Description());
  server.Refuse("com.quenlor.orvella.GetSource", -10003);
  LoseServer(0);
  ASSERT_TRUE(heard.WaitFor(1));
  server.Answer("com.quenlor.orvella.GetSource", Text("garbage"));
  LoseServer(2);
  ASSERT_TRUE(heard.WaitFor(2));
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServerWithVersion", 1);
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServer", 1);
  LoseServer(4);
  ASSERT_TRUE(heard.WaitFor(3));
  Drain();
  const auto all = heard.Get();
  ASSERT_EQ(all.size(), 3U);
  for (const Heard& h : all) {
    EXPECT_EQ(h.status, 1);
    EXPECT_FALSE(h.source);
  }
  EXPECT_EQ(Statuses(reports.Get(), "link"), (std::vector<std::int32_t>{2, 0, 2, 0, 2, 1}));
}

TEST_F(ReconnectRefetchTest, ReportsReachNeitherAnUninitialisedNorADestroyedSourceOrContainer) {
  auto unset = Source::CreateSource(link, SourceInto(heard));
  auto gone = MakeSource(Description());
  gone.reset();
  auto unsetContainer = boost::make_shared<Container>(link, ContainerInto(heard));
  EXPECT_TRUE(unsetContainer->GetContainedItems().empty());
  EXPECT_TRUE(unsetContainer->GetID().IsNull());
  auto goneContainer = boost::make_shared<Container>(link, ContainerInto(heard));
  goneContainer->Init(PathFile(kProjectPath), orvella::ItemInfo(u"Bin", Id(kOtherId), 2), {});
  goneContainer.reset();
  LoseServer(0);
  Drain();
  EXPECT_TRUE(server.Calls("com.quenlor.orvella.GetSource").empty());
  EXPECT_TRUE(server.Calls("com.quenlor.orvella.GetContainer").empty());
  EXPECT_TRUE(heard.Get().empty());
  // A link lost for good reaches neither either.
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServerWithVersion", 1);
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServer", 1);
  LoseServer(2);
  Drain();
  EXPECT_TRUE(heard.Get().empty());
}

TEST_F(ReconnectRefetchTest, AContainerHearsOfAFailedOrUnreadableRefetchOnce) {
  auto container = boost::make_shared<Container>(link, ContainerInto(heard));
  container->Init(PathFile(kProjectPath), orvella::ItemInfo(u"Bin", Id(kOtherId), 2),
                  {orvella::ItemInfo(u"Clip", Id(kSourceId), 1)});
  const std::vector<std::pair<const char*, std::function<void()>>> answers = {
      {"refused", [&] { server.Refuse("com.quenlor.orvella.GetContainer", -10003); }},
      {"not an object", [&] { server.Answer("com.quenlor.orvella.GetContainer", Text("garbage")); }},
      {"items not a list",
       [&] {
         server.Answer("com.quenlor.orvella.GetContainer", Obj({{"containeditems", Int(3)}}));
       }},
  };
  std::size_t losses = 0;
  for (const auto& [what, answer] : answers) {
    answer();
    LoseServer(2 * losses++);
    ASSERT_TRUE(heard.WaitFor(losses)) << what;
    Drain();
    const auto all = heard.Get();
    ASSERT_EQ(all.size(), losses) << what;
    EXPECT_EQ(all.back().status, 1) << what;
    EXPECT_FALSE(all.back().container) << what;
  }
  EXPECT_EQ(U8(container->GetName()), "Bin");
  EXPECT_EQ(container->GetContainedItems().size(), 1U);
}

TEST_F(ReconnectRefetchTest, AHostMayDropTheSourceFromInsideItsCallback) {
  Source::Ptr source;
  Log<int> done;
  source = Source::CreateSource(link, [&](orvella::ConnectionStatus status, Source::Ptr renewed) {
    source.reset();
    renewed.reset();
    done.Add(status);
  });
  SourceInfo info = Description();
  source->Init(info, {});
  info.name = u"Renamed";
  server.Answer("com.quenlor.orvella.GetSource", orvella::SourceInfoToAny(info));
  LoseServer(0);
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.Get(), std::vector<int>{0});
}

TEST_F(ReconnectRefetchTest, AContainerIsReportedOnlyWhenItsNameIdOrItemsChanged) {
  const Value clip = Obj({{"name", Text("Clip")}, {"id", Text(kSourceId)}, {"type", Int(1)}});
  const Value clipAsBin = Obj({{"name", Text("Clip")}, {"id", Text(kSourceId)}, {"type", Int(2)}});
  const auto record = [](const std::string& name, std::int64_t type, std::vector<Value> items) {
    return Obj({{"iteminfo", Obj({{"name", Text(name)}, {"id", Text(kOtherId)}, {"type", Int(type)}})},
                {"containeditems", List(std::move(items))}});
  };
  struct Case {
    const char* what;
    Value answer;
    std::size_t reports;
  };
  const Case cases[] = {
      {"unchanged", record("Bin", 2, {clip}), 0},
      {"only the container's own type", record("Bin", 7, {clip}), 0},
      {"an item's type", record("Bin", 2, {clipAsBin}), 1},
      {"an item added", record("Bin", 2, {clip, clip}), 1},
      {"renamed", record("Bin 2", 2, {clip}), 1},
  };
  std::size_t losses = 0;
  for (const Case& c : cases) {
    Log<Heard> log;
    auto container = boost::make_shared<Container>(link, ContainerInto(log));
    container->Init(PathFile(kProjectPath), orvella::ItemInfo(u"Bin", Id(kOtherId), 2),
                    {orvella::ItemInfo(u"Clip", Id(kSourceId), 1)});
    server.Answer("com.quenlor.orvella.GetContainer", c.answer);
    LoseServer(2 * losses++);
    ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.GetContainer", losses));
    EXPECT_EQ(Json(server.Calls("com.quenlor.orvella.GetContainer").back().arguments),
              "[\"/work/projects/p.prproj\",\"0a9e7c11-5b2d-4e6f-a1b3-77c0d8e9f201\"]");
    Drain();
    ASSERT_EQ(log.Get().size(), c.reports) << c.what;
    if (c.reports) {
      ASSERT_TRUE(log.Get()[0].container) << c.what;
      EXPECT_EQ(log.Get()[0].container->GetContainedItems().size(),
                c.what == std::string("an item added") ? 2U : 1U);
      EXPECT_EQ(container->GetContainedItems().size(), 1U) << "the old container keeps its items";
    }
  }
}

TEST_F(ReconnectRefetchTest, ProjectAndContainerHearOfALinkLostForGood) {
  Log<int> projectHeard;
  Project project(link, [&](orvella::ConnectionStatus status, Project::Ptr p) {
    projectHeard.Add(status + (p ? 10 : 0));
  });
  project.Init(u"P", PathFile(kProjectPath));
  Log<Heard> containerHeard;
  Container container(link, ContainerInto(containerHeard));
  container.Init(PathFile(kProjectPath), orvella::ItemInfo(u"Bin", Id(kOtherId), 2), {});
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServerWithVersion", 1);
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServer", 1);
  LoseServer(0);
  ASSERT_TRUE(projectHeard.WaitFor(1));
  ASSERT_TRUE(containerHeard.WaitFor(1));
  EXPECT_EQ(projectHeard.Get(), std::vector<int>{1});
  EXPECT_EQ(containerHeard.Get()[0].status, 1);
  EXPECT_EQ(U8(project.GetName()), "P");
}

}  // namespace
}  // namespace modeltest
