/*
 * Runs Project and Source against the fixture's scripted server and checks both directions of a
 * request: the method name and arguments that go out, and the status and value that the host's
 * callback hears. A test scripts the reply first, then sends, then waits on a Log or on
 * server.WaitForCalls, because replies come back asynchronously. To show that a callback ran just
 * once, a test waits for one entry, calls Drain() and then compares the whole log, so a second
 * call would appear as an extra entry. Other tests follow a project through a lost connection, the
 * creation of renderers and the release callback of a Source.
 */
#include <functional>

#include "ModelFixture.h"
#include "orvella/AudioRenderOptions.h"
#include "orvella/AudioRenderer.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "zelmarshal/ReadError.h"

namespace modeltest {
namespace {

class RequestsTest : public ModelTest {
 protected:
  // The base SetUp has to run first, since it belongs to the class that owns the link both objects
  // are created on.
  void SetUp() override {
    ModelTest::SetUp();
    project = boost::make_shared<Project>(link, [](orvella::ConnectionStatus, Project::Ptr) {});
    // The path given here is what later goes out as the first argument of this project's requests,
    // such as GetSource.
    project->Init(u"P", PathFile(kProjectPath));
    source = Source::CreateSource(link, [](orvella::ConnectionStatus, Source::Ptr) {});
    // The second argument is the release callback, left empty here; the test at the end of this
    // suite passes a real one.
    source->Init(Description(), {});
  }

  Project::Ptr project;
  Source::Ptr source;
};

TEST_F(RequestsTest, SendsEachMethodWithItsArguments) {
  // These strings are JSON text with their quotes included, so they can be joined straight into an
  // expected array. They spell out kProjectPath, kSourceId and kOtherId.
  const std::string file = "\"/work/projects/p.prproj\"";
  const std::string id = "\"6f1c2a4e-93b0-4d51-8e7a-0c2d9b3f4a10\"";
  const std::string other = "\"0a9e7c11-5b2d-4e6f-a1b3-77c0d8e9f201\"";
  struct Case {
    std::function<void()> send;
    std::string method;
    std::string arguments;
    // False for messages sent as notifications, to which no reply comes.
    bool isRequest;
  };
  // Each row but CreateItemsFromXML expects the project's path first. The Source rows expect that
  // path too, although the Source was never handed the Project object. SetXMP sends the path
  // without the source's id. Its text is 9 bytes, "<x/>" (4), a zero byte and "tail" (4), and is
  // cut at the zero byte, so "<x/>" is what arrives.
  const Case cases[] = {
      {[&] { project->GetContainer([](auto, auto) {}, Id(kSourceId)); }, "com.quenlor.orvella.GetContainer",
       "[" + file + "," + id + "]", true},
      {[&] { project->GetSource([](auto, auto) {}, Id(kSourceId)); }, "com.quenlor.orvella.GetSource",
       "[" + file + "," + id + "]", true},
      {[&] { project->IsSourceLinked([](auto, auto) {}, Id(kSourceId)); },
       "com.quenlor.orvella.IsSourceLinked", "[" + file + "," + id + "]", true},
      {[&] { project->GetProjectSnapshot([](auto, auto&, auto&) {}, Id(kSourceId)); },
       "com.quenlor.orvella.GetProjectSnapshot", "[" + file + "," + id + "]", true},
      {[&] {
         // The ids travel as one nested array, giving [file,[id,other]]. The row after this one
         // passes no ids and still sends the empty array instead of leaving the argument out.
         project->GetItemsAsXML([](auto, auto&) {}, {Id(kSourceId), Id(kOtherId)});
       },
       "com.quenlor.orvella.GetItemsAsXML", "[" + file + ",[" + id + "," + other + "]]", true},
      {[&] { project->GetItemsAsXML([](auto, auto&) {}, {}); }, "com.quenlor.orvella.GetItemsAsXML",
       "[" + file + ",[]]", true},
      {[&] { project->CreateItemsFromXML(u"<item/>"); }, "com.quenlor.orvella.CreateItemsFromXML",
       "[\"<item/>\"]", false},
      {[&] { project->SendFile(PathFile("/media/clip.mov")); }, "com.quenlor.orvella.SendFile",
       "[" + file + ",\"/media/clip.mov\"]", false},
      {[&] {
         // ShowSource accepts a callback but goes out as a notification, so the callback must stay
         // silent; a call to it fails the test.
         project->ShowSource([](auto, auto) { ADD_FAILURE() << "ShowSource called back"; }, Id(kOtherId));
       },
       "com.quenlor.orvella.ShowSource", "[" + file + "," + other + "]", false},
      {[&] { source->DoesSourceContainLink([](auto, auto) {}); }, "com.quenlor.orvella.DoesSourceContainLink",
       "[" + file + "," + id + "]", true},
      {[&] { source->GetXMLDescription([](auto, auto&) {}); }, "com.quenlor.orvella.GetXMLDescription",
       "[" + file + "," + id + "]", true},
      {[&] { source->GetUTF8XMLDescription([](auto, auto&) {}); }, "com.quenlor.orvella.GetXMLDescription",
       "[" + file + "," + id + "]", true},
      {[&] { source->RenderXMP(Source::Time(1, 2), Source::Time(3), [](auto, auto&) {}); },
       "com.quenlor.orvella.RenderXMP",
       "[" + file + "," + id + ",{\"scale\":2,\"value\":1},{\"scale\":1,\"value\":3}]", true},
      {[&] { source->SetXMP([](auto) {}, std::string("<x/>\0tail", 9)); }, "com.quenlor.orvella.SetXMP",
       "[" + file + ",\"<x/>\"]", true},
  };
  // Counts sends by wire name, because two rows can share one: GetItemsAsXML appears twice, and
  // GetXMLDescription and GetUTF8XMLDescription both send GetXMLDescription. The second of a pair
  // therefore waits for call 2; waiting for 1 would succeed at once and back() could return the
  // earlier call.
  std::map<std::string, std::size_t> seen;
  for (const Case& c : cases) {
    c.send();
    const std::size_t count = ++seen[c.method];
    // Fatal on purpose: without a recorded call, back() on the next line would read an empty list.
    ASSERT_TRUE(server.WaitForCalls(c.method, count)) << c.method;
    const ReceivedCall call = server.Calls(c.method).back();
    // The comparison is on exact text, so key order and spacing count. Source::Time(1, 2) must
    // read {"scale":2,"value":1}, and Source::Time(3), given no scale, must read
    // {"scale":1,"value":3}.
    EXPECT_EQ(Json(call.arguments), c.arguments) << c.method;
    EXPECT_EQ(call.isRequest, c.isRequest) << c.method;
  }
}

// The separate parameters are folded into one description object, so the message has three
// arguments: project path, XML text and description.
TEST_F(RequestsTest, CreateSourceSendsTheEightValuesAndDefaultsElsewhere) {
  project->CreateSourceFromXML(
      [](auto, auto) {}, UTF16String(u"<src/>"), u"Made", Source::Time(10), zelmediatypes::PixelAspectRatio(),
      zelcore::geom::RectT<std::int32_t>(0, 0, 1920, 1080), zelmediatypes::FrameRate(29400000),
      zelmediatypes::CreateStereoChannelLayout(), zelmediatypes::kFrameRate_Audio48000, false);
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.CreateSourceFromXML", 1));
  const Array& args = Args(server.Calls("com.quenlor.orvella.CreateSourceFromXML")[0]);
  // Stops the test before the indexing below if an argument is absent.
  ASSERT_EQ(args.size(), 3U);
  EXPECT_EQ(TextOf(args[0]), kProjectPath);
  EXPECT_EQ(TextOf(args[1]), "<src/>");
  const Value& description = args[2];
  EXPECT_EQ(TextOf(Member(description, "name")), "Made");
  // Source::Time(10) has no explicit scale and is sent with scale 1.
  EXPECT_EQ(Json(Member(description, "duration")), "{\"scale\":1,\"value\":10}");
  EXPECT_EQ(Json(Member(description, "framerate")), "{\"ticksperframe\":29400000}");
  EXPECT_FALSE(BoolOf(Member(description, "isdropframe")));
  // The caller has no parameter for the parent project or the id, so both go out with their
  // default values instead of being left out.
  EXPECT_EQ(TextOf(Member(description, "parentprojectfile")), "");
  EXPECT_EQ(TextOf(Member(description, "id")), "00000000-0000-0000-0000-000000000000");
}

/// Each outcome: what the server does, and what the host must hear, exactly once.
TEST_F(RequestsTest, ReportsEachOutcomeOnceUnreadableRepliesAsFailures) {
  struct Case {
    std::function<void()> script;
    std::string expected;  // status, then the result
  };
  const std::string xml = "com.quenlor.orvella.GetItemsAsXML";
  const std::string linked = "com.quenlor.orvella.IsSourceLinked";
  const std::string get = "com.quenlor.orvella.GetSource";
  const std::string container = "com.quenlor.orvella.GetContainer";
  const std::string snapshot = "com.quenlor.orvella.GetProjectSnapshot";
  const std::string contains = "com.quenlor.orvella.DoesSourceContainLink";
  const std::string xmp = "com.quenlor.orvella.RenderXMP";
  const std::string setXmp = "com.quenlor.orvella.SetXMP";
  // Serves both as a container's own iteminfo and as an entry of its containeditems, since the two
  // have the same form.
  const Value item = Obj({{"name", Text("Bin")}, {"id", Text(kOtherId)}, {"type", Int(2)}});
  // Built with the library's own converter, so the GetSource and snapshot rows also check that a
  // written description can be read back.
  const Value sourceValue = orvella::SourceInfoToAny(Description());
  // One row per method. The send function turns whatever its callback hears into a single string,
  // and each outcome pairs a server script with the string expected from it.
  struct Request {
    std::string method;
    std::function<void(Log<std::string>&)> send;
    std::vector<std::pair<std::function<void()>, std::string>> outcomes;
  };
  // In the expected strings the leading 0 means delivered and 1 means failed. The server's own
  // code does not reach these callbacks: refusals with 7, -10003, -10002, 9 and 3 are all heard as
  // 1, and so is a reply of the wrong type. SetXMP is the exception, as its callback hears 0 or
  // -1.
  const std::vector<Request> requests = {
      {xml,
       [&](Log<std::string>& log) {
         // The text follows the status directly, so "0<items/>" is a success with that text, and a
         // bare "1" also shows that a failure hands over empty text. A reply that is an empty
         // object counts as a success with the default value: "0" here, "0F" for IsSourceLinked.
         project->GetItemsAsXML([&log](auto status, auto& text) { log.Add(std::to_string(status) + text); },
                                {});
       },
       {{[&] { server.Answer(xml, Text("<items/>")); }, "0<items/>"},
        {[&] { server.AnswerWith(xml, [](const Value&) { return Obj({}); }); }, "0"},
        {[&] { server.Refuse(xml, 7); }, "1"},
        {[&] { server.Answer(xml, Int(5)); }, "1"}}},
      {linked,
       [&](Log<std::string>& log) {
         // A failure must pass false, hence "1F". The text "yes" is not converted to a flag; it is
         // an unreadable reply.
         project->IsSourceLinked(
             [&log](auto status, bool flag) { log.Add(std::to_string(status) + (flag ? "T" : "F")); },
             Id(kSourceId));
       },
       {{[&] { server.Answer(linked, Bool(true)); }, "0T"},
        {[&] { server.AnswerWith(linked, [](const Value&) { return Obj({}); }); }, "0F"},
        {[&] { server.Refuse(linked, -10003); }, "1F"},
        {[&] { server.Answer(linked, Text("yes")); }, "1F"}}},
      {get,
       [&](Log<std::string>& log) {
         project->GetSource(
             [&log](auto status, Source::Ptr s) {
               // The dash stands for a null pointer, which is what the callback gets on failure.
               // "Bars" is the name held by Description().
               log.Add(std::to_string(status) + (s ? U8(s->GetName()) : "-"));
             },
             Id(kSourceId));
       },
       {{[&] { server.Answer(get, sourceValue); }, "0Bars"},
        {[&] { server.Refuse(get, -10002); }, "1-"},
        {[&] { server.Answer(get, Text("not a source")); }, "1-"}}},
      {container,
       [&](Log<std::string>& log) {
         project->GetContainer(
             [&log](auto status, Container::Ptr c) {
               // Writes the status, then the name and the number of contained items, or a dash for
               // a null container.
               log.Add(std::to_string(status) +
                       (c ? U8(c->GetName()) + std::to_string(c->GetContainedItems().size()) : "-"));
             },
             Id(kSourceId));
       },
       {{[&] {
           // "0Bin2" reads as status 0, name "Bin", two items. The same item is listed twice, and
           // duplicates are kept.
           server.Answer(container, Obj({{"iteminfo", item}, {"containeditems", List({item, item})}}));
         },
         "0Bin2"},
        {[&] {
           // Without iteminfo the container is still delivered, with an empty name: "01" is status
           // 0, no name, one item.
           server.Answer(container, Obj({{"containeditems", List({item})}}));
         },
         "01"},
        {[&] { server.Refuse(container, 1); }, "1-"},
        {[&] {
           // A missing iteminfo is accepted, but one that is present with the wrong type makes the
           // whole reply a failure.
           server.Answer(container, Obj({{"iteminfo", Int(3)}}));
         },
         "1-"}}},
      {snapshot,
       [&](Log<std::string>& log) {
         project->GetProjectSnapshot(
             [&log](auto status, auto& info, auto& description) {
               // Both names are written without a separator, so "0SnapBars" is project "Snap" with
               // source "Bars", and "1" alone shows that both structures arrive with empty names
               // on failure.
               log.Add(std::to_string(status) + U8(info.name) + U8(description.name));
             },
             Id(kSourceId));
       },
       {{[&] {
           server.Answer(snapshot,
                         Obj({{"project", Obj({{"name", Text("Snap")}, {"file", Text("/s.prproj")}})},
                              {"source", sourceValue}}));
         },
         "0SnapBars"},
        {[&] { server.Refuse(snapshot, 3); }, "1"},
        {[&] { server.Answer(snapshot, List({})); }, "1"}}},
      {contains,
       [&](Log<std::string>& log) {
         // The number 1 is no substitute for true: the last outcome of this row expects the
         // failure "1F".
         source->DoesSourceContainLink(
             [&log](auto status, bool flag) { log.Add(std::to_string(status) + (flag ? "T" : "F")); });
       },
       {{[&] { server.Answer(contains, Bool(true)); }, "0T"},
        {[&] { server.Refuse(contains, 9); }, "1F"},
        {[&] { server.Answer(contains, Int(1)); }, "1F"}}},
      {xmp,
       [&](Log<std::string>& log) {
         // The scripted text is 11 bytes, "<xmp/>" (6), a zero byte and "junk" (4). The callback
         // hears the part before the zero byte, so incoming text is cut in the same way as
         // outgoing text.
         source->RenderXMP(Source::Time(0), Source::Time(1), [&log](auto status, const std::string& text) {
           log.Add(std::to_string(status) + text);
         });
       },
       {{[&] { server.Answer(xmp, Text(std::string("<xmp/>\0junk", 11))); }, "0<xmp/>"},
        {[&] { server.Refuse(xmp, 9); }, "1"},
        {[&] { server.Answer(xmp, Bool(false)); }, "1"}}},
      {setXmp,
       [&](Log<std::string>& log) {
         // This callback takes a result and no status. The answered value 1 is not passed on: a
         // reply gives 0 and a refusal gives -1.
         source->SetXMP([&log](std::int32_t result) { log.Add(std::to_string(result)); }, "<x/>");
       },
       {{[&] { server.Answer(setXmp, Int(1)); }, "0"}, {[&] { server.Refuse(setXmp, 9); }, "-1"}}},
  };
  for (const Request& request : requests) {
    for (const auto& [script, expected] : request.outcomes) {
      // The script must run before the send, or the request could meet the reply set for the
      // previous outcome.
      script();
      // A fresh log for each outcome keeps the count at one and stops earlier entries from hiding
      // a missing call.
      Log<std::string> log;
      request.send(log);
      ASSERT_TRUE(log.WaitFor(1)) << request.method << " " << expected;
      Drain();
      // Comparing the whole list checks the value and the number of calls together.
      EXPECT_EQ(log.Get(), std::vector<std::string>{expected}) << request.method;
    }
  }
}

TEST_F(RequestsTest, AHostCallbackThatThrowsAReadErrorIsStillCalledOnce) {
  // A reader's error of the host's own, thrown from inside the reply, must not fail the request.
  const auto thrower = [](Log<int>& calls) {
    // The open parameter list lets one callback fit requests with different results: GetSource and
    // GetContainer pass one value after the status, GetProjectSnapshot passes two. The callback
    // outlives this function, but it refers to the caller's log, not to a local.
    return [&calls](orvella::ConnectionStatus status, auto&&...) {
      // Recorded before the throw, so a call that ends in the exception is still counted.
      calls.Add(status);
      throw zelmarshal::BadValueCast("the host's own");
    };
  };
  server.Answer("com.quenlor.orvella.GetSource", orvella::SourceInfoToAny(Description()));
  server.Answer("com.quenlor.orvella.GetContainer", Obj({{"containeditems", List({})}}));
  // An empty object is enough here, because a snapshot with no members is still read as a success.
  server.Answer("com.quenlor.orvella.GetProjectSnapshot", Obj({}));
  const std::vector<std::pair<const char*, std::function<void(Log<int>&)>>> requests = {
      {"GetSource", [&](Log<int>& calls) { project->GetSource(thrower(calls), Id(kSourceId)); }},
      {"GetContainer", [&](Log<int>& calls) { project->GetContainer(thrower(calls), Id(kSourceId)); }},
      {"GetProjectSnapshot",
       [&](Log<int>& calls) { project->GetProjectSnapshot(thrower(calls), Id(kSourceId)); }},
  };
  for (const auto& [name, send] : requests) {
    Log<int> calls;
    send(calls);
    ASSERT_TRUE(calls.WaitFor(1)) << name;
    Drain();
    // If the throw were taken for an unreadable reply, the callback would be called again with
    // status 1 and the log would hold {0, 1}.
    EXPECT_EQ(calls.Get(), std::vector<int>{0}) << name;
  }
}

/// A reader's error thrown by the host's own callback is the host's: the delivered request does not
/// turn into a failure that would call it a second time.
TEST_F(RequestsTest, ACallbackThatThrowsAReadersErrorIsCalledOnce) {
  // Unlike the helper in the test above, this one is called from within each callback. The
  // callbacks copy it and hold the log by reference.
  const auto thrower = [](Log<std::string>& log, const std::string& what) {
    log.Add(what);
    throw zelmarshal::BadValueCast("the host's own");
  };
  const std::vector<std::pair<std::string, std::function<void(Log<std::string>&)>>> requests = {
      {"com.quenlor.orvella.DoesSourceContainLink",
       [&](Log<std::string>& log) {
         source->DoesSourceContainLink(
             [&, thrower](auto status, bool) { thrower(log, std::to_string(status)); });
       }},
      {"com.quenlor.orvella.GetXMLDescription",
       [&](Log<std::string>& log) {
         source->GetXMLDescription(
             [&, thrower](auto status, auto&) { thrower(log, std::to_string(status)); });
       }},
      {"com.quenlor.orvella.SetXMP",
       [&](Log<std::string>& log) {
         source->SetXMP([&, thrower](std::int32_t result) { thrower(log, std::to_string(result)); }, "<x/>");
       }},
      {"com.quenlor.orvella.CreateAudioRenderingSession",
       [&](Log<std::string>& log) {
         source->GetAudioRenderer([&, thrower](auto status, auto&) { thrower(log, std::to_string(status)); },
                                  orvella::AudioRenderOptions(), Source::Time(0), 0);
       }},
  };
  for (const auto& [method, send] : requests) {
    // One text serves several methods: it is a valid XML description reply, it parses as the Guid
    // of an audio session, and SetXMP reports 0 for it. DoesSourceContainLink needs a real
    // boolean, which the next line puts in its place.
    server.Answer(method, Text("5e551011-0000-0000-0000-00000000000a"));
    if (method == "com.quenlor.orvella.DoesSourceContainLink") server.Answer(method, Bool(true));
    Log<std::string> log;
    send(log);
    ASSERT_TRUE(log.WaitFor(1)) << method;
    Drain();
    // For SetXMP the "0" is the result; for the others it is the status.
    EXPECT_EQ(log.Get(), std::vector<std::string>{"0"}) << method;
  }
}

TEST_F(RequestsTest, AfterAReconnectionTheProjectNamesTheReopenedFile) {
  ScriptSuccess();
  // The name and file differ from those given to Init, so a project that ignored this reply would
  // still show "P" and its old path.
  server.Answer("com.quenlor.orvella.OpenProject",
                Obj({{"name", Text("Reopened")}, {"file", Text("/work/projects/moved.prproj")}}));
  // Status callbacks run in the order they were added, so this one hears after the project.
  Log<int> after;
  const Guid afterId = link->AddStatusCallback(
      [&after](orvella::ConnectionStatus status, auto&, auto&) { after.Add(status); });
  LoseServer(0);
  ASSERT_TRUE(after.WaitFor(2));
  // The loss is heard first as 2, then the restored connection as 0.
  EXPECT_EQ(after.Get(), (std::vector<int>{2, 0}));
  // The callback refers to the local log, so it has to be gone before the test returns.
  link->RemoveStatusCallback(afterId);
  EXPECT_EQ(U8(project->GetName()), "Reopened");
  EXPECT_EQ(U8(project->GetFile().FullPath()), "/work/projects/moved.prproj");
  // The new path must reach outgoing messages too, not just the getters.
  project->GetSource([](auto, auto) {}, Id(kSourceId));
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.GetSource", 1));
  EXPECT_EQ(TextOf(Args(server.Calls("com.quenlor.orvella.GetSource").back())[0]),
            "/work/projects/moved.prproj");
}

TEST_F(RequestsTest, AProjectNotYetInitialisedTakesNoReopenedName) {
  ScriptSuccess();
  server.Answer("com.quenlor.orvella.OpenProject",
                Obj({{"name", Text("Reopened")}, {"file", Text("/work/projects/moved.prproj")}}));
  // On the same link as the initialised project, but Init is never called on it.
  Project unset(link, [](orvella::ConnectionStatus, Project::Ptr) {});
  Log<int> after;  // added last, so it hears last
  const Guid afterId = link->AddStatusCallback(
      [&after](orvella::ConnectionStatus status, auto&, auto&) { after.Add(status); });
  LoseServer(0);
  ASSERT_TRUE(after.WaitFor(2));
  link->RemoveStatusCallback(afterId);
  // The initialised project acts as the control: its new name proves that the reopening was
  // processed, so the empty values below mean that the other object was passed over.
  EXPECT_EQ(U8(project->GetName()), "Reopened");
  EXPECT_TRUE(unset.GetName().empty());
  EXPECT_TRUE(unset.GetFile().FullPath().empty());
}

TEST_F(RequestsTest, AnAudioRendererNamesTheSourceOrItsAssetAndTheSessionAnswered) {
  const std::string method = "com.quenlor.orvella.CreateAudioRenderingSession";
  // This method is used in place of the first one when the source's description carries
  // corvanaAssetRequestInfo.
  const std::string assetMethod = "com.quenlor.orvella.CreateCorvanaAudioRenderingSession";
  // Any well-formed Guid will do as the session; kOtherId has no further meaning here.
  server.Answer(method, Text(kOtherId));
  Log<std::string> log;
  // Shared by the three calls below, which add to one log. That is why the waits count 1, 2 and 3.
  const auto record = [&log](orvella::ConnectionStatus status,
                             const boost::shared_ptr<orvella::AudioRenderer>& r) {
    log.Add(std::to_string(status) + (r ? "R" : "-"));
  };
  // 4294967295 is the largest unsigned 32-bit value. It must appear in the message as that number
  // and not as -1.
  source->GetAudioRenderer(record, orvella::AudioRenderOptions(), Source::Time(3, 2), 4294967295U);
  ASSERT_TRUE(log.WaitFor(1));
  const Array& args = Args(server.Calls(method)[0]);
  ASSERT_EQ(args.size(), 5U);
  EXPECT_EQ(Json(args[0]) + Json(args[1]),
            "\"/work/projects/p.prproj\"\"6f1c2a4e-93b0-4d51-8e7a-0c2d9b3f4a10\"");
  // Options built with no changes are sent with the value 4 here.
  EXPECT_EQ(Json(Member(args[2], "audiorenderquality")), "4");
  EXPECT_EQ(Json(args[3]) + Json(args[4]), "{\"scale\":2,\"value\":3}4294967295");

  SourceInfo onAsset = Description();
  onAsset.corvanaAssetRequestInfo = AssetRequest();
  auto assetSource = Source::CreateSource(link, [](auto, auto) {});
  assetSource->Init(onAsset, {});
  server.Refuse(assetMethod, 3);
  assetSource->GetAudioRenderer(record, orvella::AudioRenderOptions(), Source::Time(0), 0);
  ASSERT_TRUE(log.WaitFor(2));
  const Array& assetArgs = Args(server.Calls(assetMethod)[0]);
  // The asset request comes first, and the list is one shorter than the five arguments sent for a
  // plain source.
  ASSERT_EQ(assetArgs.size(), 4U);
  EXPECT_EQ(Json(Member(Member(assetArgs[0], "mAssetInfo"), "mAssetIdentifier")), "\"asset-42\"");
  // A session that is no Guid is a failure, reported once.
  server.Answer(method, Text("not a Guid"));
  source->GetAudioRenderer(record, orvella::AudioRenderOptions(), Source::Time(0), 0);
  ASSERT_TRUE(log.WaitFor(3));
  Drain();
  // Read only after all three calls and a Drain(), so a repeated report from any of them would
  // make the list longer.
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"0R", "1-", "1-"}));
}

TEST_F(RequestsTest, AVideoRendererWithoutSessionsIsHandedOverWithoutARequest) {
  Log<std::string> log;
  // The default options lead to no session request, yet the callback still gets status 0 and a
  // non-null renderer.
  source->GetVideoRenderer(
      [&log](orvella::ConnectionStatus status, const boost::shared_ptr<orvella::VideoRenderer>& r) {
        log.Add(std::to_string(status) + (r ? "R" : "-"));
      },
      orvella::VideoRenderOptions());
  ASSERT_TRUE(log.WaitFor(1));
  Drain();
  EXPECT_EQ(log.Get(), std::vector<std::string>{"0R"});
  // Checked after the callback and the Drain(), so a request sent late would be seen as well.
  EXPECT_TRUE(server.Calls("com.quenlor.orvella.CreateVideoRenderingSession").empty());
}

TEST_F(RequestsTest, TheReleaseCallbackRunsOnceWithTheIdAndWhatItThrowsStaysInIt) {
  // Declared before the source, because the release callback writes to it while the source is
  // being destroyed.
  std::vector<Guid> released;
  auto made = Source::CreateSource(link, [](orvella::ConnectionStatus, Source::Ptr) {});
  made->Init(Description(), [&released](const Guid& id) {
    // Stored before the throw, so the id is kept although the callback fails.
    released.push_back(id);
    throw std::runtime_error("the host's release failed");
  });
  made.reset();  // a throw out of the destructor would end the process
  // One entry shows both that the callback ran and that its exception did not cause a second run.
  EXPECT_EQ(released, (std::vector<Guid>{Id(kSourceId)}));
}

}  // namespace
}  // namespace modeltest
