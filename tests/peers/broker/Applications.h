#pragma once

#include <string>

#include "zelcore/Serialization.h"
#include "zelmarshal/Responder.h"

/// The broker's side of the applications it starts: the video-editing application (the stand-in
/// VdrHeadless.exe, beside the broker's executable) and any named server whose executable a host
/// names in its named-server request. It starts an application when a host asks for it, and names
/// it only after it has answered a fresh call. One instance runs per executable.
///
/// - An application announces itself with standin::kApplicationReady on its broker session; that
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

/// Stops the applications that run, and waits until they have gone.
void StopAll();

void OnApplicationReady(zelmarshal::Responder& responder, const zelcore::serialization::Value& arguments);
/// "com.quenlor.orvella.ConnectToVdrServerWithVersion" and "com.quenlor.orvella.ConnectToVdrServer".
void OnConnectToVideoEditing(zelmarshal::Responder& responder,
                             const zelcore::serialization::Value& arguments);
/// "com.quenlor.orvella.CreateVdrOrvella", "com.quenlor.orvella.CreateVdrHeadedLink" and
/// "com.quenlor.orvella.CreateVdrOrvellaForCorvana".
void OnLinkToVideoEditing(zelmarshal::Responder& responder, const zelcore::serialization::Value& arguments);
/// A named-server request naming the executable at `path`: answers with its endpoint, started
/// with `launchText` as its one argument when it does not run yet.
void OnLinkToNamedServer(zelmarshal::Responder& responder, const std::string& path,
                         const std::string& launchText);

}  // namespace orvellamanager::applications
