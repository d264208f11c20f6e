#pragma once

#include <string_view>

#include "zelcore/Error.h"
#include "zelcore/Export.h"

/// Reports of broken assumptions. There is no dialog and no debugger break: each report is a trace
/// line on the channel "zelcore::debug" at level 0, written whatever the trace configuration.
namespace zelcore::debug {

/// Reports `message` once for the rest of the run: later reports of the same message from the same
/// place write nothing. Returns; throws nothing.
ZEL_API void DebugAssert(std::string_view message, const char* file, int line);

/// Reports a broken contract: the failed expression's text, the source file, the function's full
/// name and the line. Every call writes its line. Returns; the caller raises the error after it.
ZEL_API void BreakAfterContractDialog(const char* expression, const char* file, const char* function,
                                      int line);

}  // namespace zelcore::debug

/// Checks an input contract: when `condition` is false, reports it (BreakAfterContractDialog with
/// the condition's text, exactly as written) and throws zelcore::config::Error with
/// kInputContractViolationKey (level 0, area 105, code 25, user-visible).
#define ZEL_CONTRACT(condition)                                                                        \
  do {                                                                                                 \
    if (!(condition)) {                                                                                \
      ::zelcore::debug::BreakAfterContractDialog(#condition, __FILE__, __PRETTY_FUNCTION__, __LINE__); \
      ::zelcore::config::ThrowError(0, ::zelcore::config::kInputContractViolationKey, 105, 25, true);  \
    }                                                                                                  \
  } while (false)
