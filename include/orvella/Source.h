#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/SourceInfo.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace orvella {

class ServerReconnect;
class VideoRenderer;
class AudioRenderer;
class VideoRenderOptions;
class AudioRenderOptions;

namespace utils {
template <typename T>
class WeakSelf;
}  // namespace utils

/// One source of a server application: a project item, a source the host created, an asset or a
/// media file. It answers every question about itself from the description it was made with, never
/// asking the server; it makes the source's renderers and sends the source's own requests.
///
/// Always held by a boost::shared_ptr made by CreateSource, then completed by Init before anybody
/// else sees it.
///
/// Reconnection: once the link's server has been found again (status kConnectionStatusSuccess) the
/// source asks for its description afresh, ahead of the traffic held back during the reconnection.
/// When the answer differs from what the source holds, the source callback gets (0, a new Source)
/// with the new description; an equal one is not reported. Descriptions without audio are compared
/// as Init fills them in, so an unchanged silent source is not reported either. A failed
/// reconnection, and a failed or unreadable answer, give the source callback (1, empty pointer). The
/// old Source keeps its description and both follow later reconnections while the host holds them.
/// Reports reach the source only between Init and the start of its destructor; a report or an
/// answer that arrives outside that time is dropped.
///
/// Threads: the getters may be called from any thread; the description never changes after Init.
/// Request callbacks run once each on the threads that deliver the direct client's replies, never
/// inside the call, with no lock of the library held; they run even when the Source has died in the
/// meantime, since they hold only the host's callback. The source callback runs on the thread that
/// delivers the status report or the answer. Destroying the Source never waits for a callback on
/// another thread. Callbacks must not be empty. Nothing here throws of its own; what a
/// request callback throws is traced and never makes the request fail a second time.
class ORVELLA_API Source {
 public:
  using Ptr = boost::shared_ptr<Source>;
  using Time = boost::rational<std::int64_t>;
  using SourceCallback = boost::function2<void, ConnectionStatus, boost::shared_ptr<Source>>;
  using ReleaseCallback = boost::function<void(const zelcore::utility::Guid&)>;
  using LinkCallback = boost::function<void(ConnectionStatus, bool)>;
  using XMLCallback = boost::function2<void, ConnectionStatus, const UTF16String&>;
  using UTF8XMLCallback = boost::function2<void, ConnectionStatus, const UTF8String&>;
  using XMPCallback = boost::function2<void, ConnectionStatus, const std::string&>;
  /// 0 on success, -1 on failure.
  using SetXMPCallback = boost::function<void(std::int32_t)>;
  using VideoRendererCallback =
      boost::function<void(ConnectionStatus, const boost::shared_ptr<VideoRenderer>&)>;
  using AudioRendererCallback =
      boost::function<void(ConnectionStatus, const boost::shared_ptr<AudioRenderer>&)>;
  using ReplyHandler = boost::function2<void, const zelcore::serialization::Value&, std::int64_t>;
  using FailureHandler = boost::function3<void, std::int32_t, const UTF16String&, std::int64_t>;

  /// A new, empty Source registered for the status reports of `reconnect`; `callback` hears of it
  /// after reconnections.
  static Ptr CreateSource(boost::shared_ptr<ServerReconnect> reconnect, const SourceCallback& callback);

  /// Sets the description once, before the Source is handed out. Without audio, an empty channel
  /// layout becomes stereo and a zero sample rate 48000 Hz; with audio nothing is changed.
  /// `releaseCallback`, when not empty, runs in the destructor with the source's id, on the thread
  /// that lets go of the last reference; what it throws is traced and goes no further.
  void Init(const SourceInfo& info, ReleaseCallback releaseCallback);

  /// Calls the release callback, then stops the status reports.
  virtual ~Source();

  /// Copies every member as it stands, kept as it always was: the copy shares the registration id
  /// and the release callback, gets no status reports of its own, and its destruction calls the
  /// release callback and removes the original's registration. Nothing in the library copies.
  Source(const Source& other);
  Source& operator=(const Source&) = delete;

  zelcore::filesupport::File GetParentProjectFile() const { return mSourceInfo.parentProjectFile; }
  UTF16String GetName() const { return mSourceInfo.name; }
  UTF16String GetMediaProducerDescription() const { return mSourceInfo.mediaProducerDescription; }
  zelcore::utility::Guid GetID() const { return mSourceInfo.id; }
  Time GetDuration() const { return mSourceInfo.duration; }
  zelmediatypes::PixelAspectRatio GetPixelAspectRatio() const { return mSourceInfo.pixelAspectRatio; }
  zelmediatypes::AlphaChannel GetAlphaChannelType() const { return mSourceInfo.alphaChannelType; }
  zelcore::geom::RectT<std::int32_t> GetFrameSize() const { return mSourceInfo.frameSize; }
  zelmediatypes::FrameRate GetFrameRate() const { return mSourceInfo.frameRate; }
  std::vector<zelmediatypes::PixelFormat> GetNativePixelFormats() const {
    return mSourceInfo.pixelFormatList;
  }
  zelmediatypes::FieldType GetFieldType() const { return mSourceInfo.fieldType; }
  zelmediatypes::FieldType GetNativeFieldType() const { return mSourceInfo.nativeFieldType; }
  zelmediatypes::AudioChannelLayout GetAudioChannelLayout() const { return mSourceInfo.audioChannelLayout; }
  zelmediatypes::FrameRate GetAudioSampleRate() const { return mSourceInfo.audioSampleRate; }
  zelcore::utility::Guid GetContentState() const { return mSourceInfo.initialContentState; }
  bool HasAudio() const { return mSourceInfo.hasAudio; }
  bool HasVideo() const { return mSourceInfo.hasVideo; }
  Time GetTickCount() const { return mSourceInfo.currentTime; }
  Time GetWorkInPoint() const { return mSourceInfo.workInPoint; }
  Time GetWorkOutPoint() const { return mSourceInfo.workOutPoint; }
  float GetAlphaMatteColorR() const { return mSourceInfo.alphaMatteColorR; }
  float GetAlphaMatteColorG() const { return mSourceInfo.alphaMatteColorG; }
  float GetAlphaMatteColorB() const { return mSourceInfo.alphaMatteColorB; }
  Time GetStartTime() const { return mSourceInfo.startTime; }
  bool IsDropFrame() const { return mSourceInfo.isDropFrame; }
  bool IsMedia() const { return mSourceInfo.isMedia; }
  /// Valid while the Source lives.
  const CapsuleParams& GetCapsuleParams() const { return mSourceInfo.capsuleParams; }
  /// The whole description, with the fields that have no getter of their own.
  SourceInfo GetSourceInfo() const { return mSourceInfo; }

  /// (0, flag) or (1, false). Named by the parent project file and id, whatever the origin.
  void DoesSourceContainLink(const LinkCallback& callback);
  /// (0, text) or (1, empty text).
  void GetXMLDescription(XMLCallback callback);
  void GetUTF8XMLDescription(UTF8XMLCallback callback);
  /// (0, the text up to its first zero byte) or (1, empty text).
  void RenderXMP(const Time& first, const Time& second, XMPCallback callback);
  /// Sends the parent project file and `xmp` up to its first zero byte (not the id); the callback
  /// gets 0 or -1.
  void SetXMP(SetXMPCallback callback, const std::string& xmp);

  /// Makes a renderer for this source on the caller's thread, sending nothing itself; the renderer
  /// opens a rendering session when the description supports sessions and reports itself to
  /// `callback` (see VideoRenderer). An asset source names its asset request; any other its parent
  /// project file and id.
  void GetVideoRenderer(VideoRendererCallback callback, const VideoRenderOptions& options);
  /// Asks the server for an audio rendering session; the callback gets (0, renderer) with the
  /// session named in the answer, or (1, empty pointer). `time` and `value` are passed through.
  void GetAudioRenderer(AudioRendererCallback callback, const AudioRenderOptions& options, const Time& time,
                        std::uint32_t value);

  /// Sends a request built by the caller on the link, held back during a reconnection.
  void SendRequest(zelcore::serialization::Value call, ReplyHandler ok, FailureHandler failure);
  void SendNotification(zelcore::serialization::Value call);

 protected:
  Source(boost::shared_ptr<ServerReconnect> reconnect, const SourceCallback& callback);

 private:
  void OnReconnectStatus(ConnectionStatus status, const zelcore::filesupport::File& file);
  void OnSourceReconnectOK(const SourceCallback& callback, const SourceInfo& old, const SourceInfo& reported);

  std::unique_ptr<utils::WeakSelf<Source>> mSelf;
  boost::shared_ptr<ServerReconnect> mServerReconnect;
  SourceCallback mSourceCallback;
  SourceInfo mSourceInfo;
  zelcore::utility::Guid mStatusCallbackID;
  ReleaseCallback mReleaseCallback;
  // Set once Init has written the description; status reports before that are dropped.
  std::atomic<bool> mInitialised{false};
};

}  // namespace orvella
