#pragma once

/// The application protocol that the stand-in video-editing application answers: the connect
/// handshake, the project, container and source requests on DemoProject, and video and audio
/// rendering, with and without sessions, into shared memory.
///
/// A render request is answered after its block has been published through the broker (or after
/// a generation error was published for it). A video frame is the pattern of TestPattern.h at the
/// source's frame size; an audio block (MappedAudioData) holds the session's chunk size of samples
/// per channel, given as the last argument of the session request (4800 when 0). RenderAudio
/// renders the chunk after the session's previous one, starting at the session's time;
/// RenderAudioAtTime the chunk at its time. A session request naming a session this process does
/// not know (one made before a restart) renders without it. Registrations of progress and status
/// handlers, cancellations and disposals are accepted and otherwise ignored.
namespace standin {

/// Registers every handler in the process's registry.
void RegisterServerHandlers();

}  // namespace standin
