/*
 * Implements two Windows API calls portably, sleeping through the standard thread library and
 * always granting the foreground.
 */
#include "windows/Windows.h"

#include <chrono>
#include <thread>

void Sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool AllowSetForegroundWindow(std::uint32_t /*processId*/) { return true; }
