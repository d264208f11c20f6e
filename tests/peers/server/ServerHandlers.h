#pragma once

#include <string>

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
/// not know (one made before a restart) renders without it. Registrations of progress, status and
/// codec handlers, cancellations, disposals and closed files are accepted and otherwise ignored.
///
/// With `numberOnly` (the benchmark's mode) a video frame holds nothing but its number, a 32-bit
/// word in this machine's byte order at the start of the block; the rest of the block is left as
/// the broker gave it. The messages are those of the full pattern.
///
/// As a media file server it opens any file ("com.quenlor.orvella.OpenFile" [path]) as the bars
/// and tone clip, named after the file, except a ".txt" file, refused with the importer's code
/// 10001; it keeps the conform-audio flag and the media accelerator path that hosts set.
namespace standin {

/// Registers every handler in the process's registry; the handshake answers with `serverName`.
void RegisterServerHandlers(const std::string& serverName, bool numberOnly = false);

}  // namespace standin
