#pragma once

#include "zelcore/Serialization.h"
#include "zelmarshal/Responder.h"

/// The broker's side of the video-editing application: it starts the stand-in application
/// (VdrHeadless.exe, beside the broker's executable) when a host asks for it, and names it only
/// after it has answered a fresh call.
///
/// - The application announces itself with standin::kApplicationReady on its broker session; that
///   session then does not count as a client that keeps the broker running.
/// - Each request for the application makes sure it runs (starting it, and once more when it does
///   not answer), calls "com.quenlor.orvella.ConnectToServerWithVersion" on a new session to it,
///   and answers from that reply: the connect requests with the application's description, the
///   link requests with its endpoint {"address", "port"}. Hosts' requests are answered from a
///   thread of their own, so that a host's broker session is never held up meanwhile.
/// - A killed application is reaped, and started again by the next request. At exit the broker
///   stops its application and waits for it.
namespace orvellamanager::applications {

/// Called on a session's reader thread when it closes, before the broker forgets the session.
void OnClosed();

/// How many open sessions are those of the broker's applications.
int ApplicationSessions();

/// Stops the application, if one runs, and waits until it has gone.
void StopAll();

void OnApplicationReady(zelmarshal::Responder& responder, const zelcore::serialization::Value& arguments);
/// "com.quenlor.orvella.ConnectToVdrServerWithVersion" and "com.quenlor.orvella.ConnectToVdrServer".
void OnConnectToVideoEditing(zelmarshal::Responder& responder,
                             const zelcore::serialization::Value& arguments);
/// "com.quenlor.orvella.CreateVdrOrvella", "com.quenlor.orvella.CreateVdrHeadedLink" and
/// "com.quenlor.orvella.CreateVdrOrvellaForCorvana".
void OnLinkToVideoEditing(zelmarshal::Responder& responder, const zelcore::serialization::Value& arguments);

}  // namespace orvellamanager::applications
