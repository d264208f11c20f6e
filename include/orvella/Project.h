#pragma once

#include <boost/function.hpp>
#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ProjectInfo.h"
#include "orvella/SourceInfo.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/RectT.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"
#include "zelmediatypes/AudioChannelDescription.h"
#include "zelmediatypes/FrameRate.h"
#include "zelmediatypes/PixelAspectRatio.h"

namespace orvella {

class ServerReconnect;
class Container;
class Source;

/// A project open in a server application. It knows only its name and file; everything else is
/// asked of the server, naming the project by its file and an item by its id.
///
/// Made by the server object (OpenProject and friends) and held by a boost::shared_ptr; not
/// copyable. It follows the link's reconnections: a status kConnectionStatusSuccess replaces the
/// name and file with those of the reopened project (later requests carry the new file; nobody is
/// told), and kConnectionStatusFailure, the link lost for good, calls the project callback with
/// (1, empty pointer). Reports reach the project only between Init and the start of its
/// destructor; others are dropped.
///
/// Requests return at once and cannot be cancelled; during a reconnection they wait in the link's
/// queue. Each callback runs once on the thread that delivers the direct client's reply, never
/// inside the call, with no lock of the library held: with status 0 and the result, or with
/// status 1 and an empty result when the request failed or its reply could not be read (the RPC
/// failure's code and message are not passed on). A reply that arrives after the Project has died
/// is still reported. Callbacks must not be empty. Every member may be called from any thread;
/// destroying the Project never waits for a callback on another thread. Nothing here throws of
/// its own.
class ORVELLA_API Project {
 public:
  using Ptr = boost::shared_ptr<Project>;
  using Time = boost::rational<std::int64_t>;
  using ProjectCallback = boost::function<void(ConnectionStatus, boost::shared_ptr<Project>)>;
  using ContainerCallback = boost::function2<void, ConnectionStatus, boost::shared_ptr<Container>>;
  using SourceCallback = boost::function2<void, ConnectionStatus, boost::shared_ptr<Source>>;
  using XMLCallback = boost::function2<void, ConnectionStatus, const UTF8String&>;
  using SnapshotCallback =
      boost::function<void(ConnectionStatus, const projectprotocol::ProjectInfo&, const SourceInfo&)>;
  using LinkedCallback = boost::function<void(ConnectionStatus, bool)>;

  /// Registers for the status reports of `reconnect`; sends nothing. `callback` hears only of a
  /// link lost for good. Name and file start empty.
  Project(boost::shared_ptr<ServerReconnect> reconnect, const ProjectCallback& callback);
  /// Stops the status reports first.
  virtual ~Project();

  /// Sets the name and the file, which every request names.
  void Init(const UTF16String& name, const zelcore::filesupport::File& file);
  UTF16String GetName() const;
  zelcore::filesupport::File GetFile() const;

  /// (0, a new Container) or (1, empty pointer). The container reports to `callback` again after
  /// reconnections.
  void GetContainer(ContainerCallback callback, const zelcore::utility::Guid& id);
  /// (0, a new Source) or (1, empty pointer). The source reports to `callback` again after
  /// reconnections.
  void GetSource(SourceCallback callback, const zelcore::utility::Guid& id);
  /// Asks the server to create a source with these values (every other field of the description
  /// keeps its default); reports the server's complete description as a new Source.
  void CreateSource(SourceCallback callback, const UTF16String& name, const Time& duration,
                    const zelmediatypes::PixelAspectRatio& pixelAspectRatio,
                    const zelcore::geom::RectT<std::int32_t>& frameSize,
                    const zelmediatypes::FrameRate& frameRate,
                    const zelmediatypes::AudioChannelLayout& channelLayout,
                    const zelmediatypes::FrameRate& sampleRate, bool isDropFrame);
  void CreateSourceFromXML(SourceCallback callback, const UTF8String& xml, const UTF16String& name,
                           const Time& duration, const zelmediatypes::PixelAspectRatio& pixelAspectRatio,
                           const zelcore::geom::RectT<std::int32_t>& frameSize,
                           const zelmediatypes::FrameRate& frameRate,
                           const zelmediatypes::AudioChannelLayout& channelLayout,
                           const zelmediatypes::FrameRate& sampleRate, bool isDropFrame);
  /// Sends the UTF-8 form of `xml`.
  void CreateSourceFromXML(SourceCallback callback, const UTF16String& xml, const UTF16String& name,
                           const Time& duration, const zelmediatypes::PixelAspectRatio& pixelAspectRatio,
                           const zelcore::geom::RectT<std::int32_t>& frameSize,
                           const zelmediatypes::FrameRate& frameRate,
                           const zelmediatypes::AudioChannelLayout& channelLayout,
                           const zelmediatypes::FrameRate& sampleRate, bool isDropFrame);
  /// (0, text) or (1, empty text); an answer without "value" gives (0, empty text).
  void GetItemsAsXML(XMLCallback callback, const std::vector<zelcore::utility::Guid>& ids);
  /// (0, project, description) or (1, empty project, default description).
  void GetProjectSnapshot(SnapshotCallback callback, const zelcore::utility::Guid& id);
  /// (0, flag) or (1, false); an answer without "value" gives (0, false).
  void IsSourceLinked(const LinkedCallback& callback, const zelcore::utility::Guid& id);

  /// Notifications: nothing reports back. CreateItemsFromXML sends only the text, not the file.
  void CreateItemsFromXML(const UTF8String& xml);
  void CreateItemsFromXML(const UTF16String& xml);
  void SendFile(const zelcore::filesupport::File& file);
  /// Lets any process take the foreground, then asks the server to show the source. `callback` is
  /// never called, kept as it always was: it is released when the call returns.
  void ShowSource(SourceCallback callback, const zelcore::utility::Guid& id);

 private:
  struct ORVELLA_HIDDEN State;

  Project(const Project&);
  Project& operator=(const Project&);

  void SendSourceRequest(const zelcore::serialization::Value& call, const SourceCallback& callback);

  boost::shared_ptr<State> mState;
  zelcore::utility::Guid mStatusCallbackID;
};

}  // namespace orvella
