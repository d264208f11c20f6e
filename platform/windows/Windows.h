#pragma once

#include <cstdint>

#include "zelcore/Export.h"

// The few calls of the Windows API that the library makes, with the meaning they can have here.

/// `AllowSetForegroundWindow` with this lets any process take the foreground.
inline constexpr std::uint32_t ASFW_ANY = 0xFFFFFFFF;

/// Blocks the calling thread for at least `milliseconds`; 0 only yields the processor.
ZEL_API void Sleep(std::uint32_t milliseconds);

/// Windows lets only the foreground process raise another's window, so a client grants that
/// right before it asks a server to show something. Any process may raise its windows here, so
/// this does nothing and reports success.
ZEL_API bool AllowSetForegroundWindow(std::uint32_t processId);
