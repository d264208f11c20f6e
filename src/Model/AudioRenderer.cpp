/*
 * Requests audio for one server-side session and leaves delivery to BlockRequest, which makes the
 * host's callback the waiter for requestId. The constructor counts in to the shared-memory client
 * and remembers whether that worked; both render calls pass the result on, and the destructor
 * gives the count back.
 */
#include "orvella/AudioRenderer.h"

#include "Model/BlockRequest.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "orvella/ServerReconnect.h"

namespace orvella {

using processcoordination::BinaryAvailabilityCallback;
using zelcore::utility::Guid;

AudioRenderer::AudioRenderer(boost::shared_ptr<ServerReconnect> connection, const Guid& session)
    : mServerReconnect(std::move(connection)),
      mSessionID(session),
      mClientInitialized(processcoordination::InitializeClient()) {}

AudioRenderer::~AudioRenderer() {
  mServerReconnect->SendDirectNotification(
      BuildCallWithGuid(methods::kDisposeAudioRenderingSession, mSessionID));
  // Only a successful InitializeClient is undone, so that a failed one does not take away another
  // user's count.
  if (mClientInitialized) processcoordination::UninitializeClient();
}

void AudioRenderer::RenderAudio(const BinaryAvailabilityCallback& callback, const Guid& requestId) {
  // The lambda may capture by reference because it runs on this thread before SendWhenWaiting
  // returns.
  BlockRequest::SendWhenWaiting(
      mClientInitialized, mServerReconnect,
      [&] { return BuildCallWithTwoGuids(methods::kRenderAudio, mSessionID, requestId); }, callback,
      requestId);
}

void AudioRenderer::RenderAudioAtTime(const BinaryAvailabilityCallback& callback, const Guid& requestId,
                                      const Time& time) {
  BlockRequest::SendAfterWaiting(
      mClientInitialized, mServerReconnect,
      BuildCallWithTwoGuidsAndTime(methods::kRenderAudioAtTime, mSessionID, requestId, time), callback,
      requestId);
}

void AudioRenderer::CancelAudioRender(const Guid& requestId) {
  // Local waiters end first, without waiting for the server to hear of the cancellation.
  processcoordination::CancelAllOutstandingNotifications(requestId,
                                                         processcoordination::kCoordinationCancelled);
  mServerReconnect->SendDirectNotification(
      BuildCallWithTwoGuids(methods::kCancelAudioRender, mSessionID, requestId));
}

}  // namespace orvella
