#pragma once

#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "orvella/Export.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/Guid.h"

namespace orvella {

class ServerReconnect;
class Source;

/// Renders the audio of one source through the audio rendering session that the server opened for
/// it, into shared memory; hosts read the blocks with processcoordination::MappedAudioData.
///
/// Obtained from Source::GetAudioRenderer and always held by a boost::shared_ptr. Each request
/// carries a Guid that the host chooses; the server application renders into a shared-memory block
/// published under that Guid, and the host's callback receives a reference to the block.
///
/// Kept as it was built: the renderer names the session it was made with for its whole life. It
/// does not follow the link's reconnections and the session is not made again after one; requests
/// made afterwards still name the old session, and the server's failure of them reaches the
/// callback as below.
///
/// Every member may be called from any thread; nothing here throws. The renderer may be released
/// from inside any of its callbacks; releasing it neither cancels nor withdraws requests already
/// made. It counts as one user of the shared-memory client for its whole life: releasing the last
/// user drops the callbacks still waiting, uncalled. After a broker's death the shared-memory
/// client recovers as VideoRenderer says; this renderer's session stays the one it was made with.
class ORVELLA_API AudioRenderer {
 public:
  using Ptr = boost::shared_ptr<AudioRenderer>;
  using Time = boost::rational<std::int64_t>;

  /// Asks for the session's next audio under `requestId` and returns at once.
  ///
  /// `callback` (not empty) runs once on the delivery executor, never inside this call: with the
  /// block and 0, or with no block and the reason: the server's own error; -3, -1, -2 or -5 when
  /// the connection failed the request with -10004, -10003 (or any unlisted code), -10002 or
  /// -10001; -6 when cancelled; -4 when the broker connection is lost; -5, through the shared
  /// executor and without asking anybody, for every request of a renderer that found no
  /// shared-memory client when it was made, even once another renderer has made one. Kept as it
  /// was built: when the server answers -10005 the callback waits for the block, a cancellation or
  /// the loss of the broker.
  /// A block that this process already holds is delivered without asking the server.
  void RenderAudio(const processcoordination::BinaryAvailabilityCallback& callback,
                   const zelcore::utility::Guid& requestId);

  /// As RenderAudio, for the audio at `time`, except that it blocks until the broker has accepted
  /// the wait (so it must not be called on a thread that delivers the broker's messages; a frame or
  /// audio callback is fine), and that the request is sent even when this process already holds
  /// the block and has delivered it.
  void RenderAudioAtTime(const processcoordination::BinaryAvailabilityCallback& callback,
                         const zelcore::utility::Guid& requestId, const Time& time);

  /// Every callback still waiting for `requestId` receives (requestId, empty, -6) on the delivery
  /// executor; then the server is told.
  void CancelAudioRender(const zelcore::utility::Guid& requestId);

  /// Disposes of the session on the server (also the all-zero one) and counts out of the
  /// shared-memory client.
  virtual ~AudioRenderer();

  AudioRenderer(const AudioRenderer&) = delete;
  AudioRenderer& operator=(const AudioRenderer&) = delete;

 protected:
  friend class Source;

  /// A renderer of the audio session `session` on the link `connection`. Counts in to the
  /// shared-memory client: may block while the broker is found or launched.
  AudioRenderer(boost::shared_ptr<ServerReconnect> connection, const zelcore::utility::Guid& session);

 private:
  const boost::shared_ptr<ServerReconnect> mServerReconnect;
  const zelcore::utility::Guid mSessionID;
  const bool mClientInitialized;
};

}  // namespace orvella
