#pragma once

/// What the stand-in broker and the stand-in video-editing application say to each other, apart
/// from the protocols the library speaks. Neither program is installed.
namespace standin {

/// The notification a started application sends the broker on its broker session, with two
/// arguments, the port (unsigned) on 127.0.0.1 at which it serves the application protocol and its
/// process id (unsigned), by which the broker tells its applications apart. The broker then treats
/// that session as its application's, not as a client that keeps it running.
inline constexpr char kApplicationReady[] = "com.quenlor.orvellamanager.standin.ApplicationReady";

/// The executable of the video-editing application, beside the broker's.
inline constexpr char kVideoEditingExecutable[] = "VdrHeadless.exe";

}  // namespace standin
