#pragma once

#include <boost/function.hpp>

#include "zelcore/Export.h"
#include "zelcore/Types.h"
#include "zelcore/oUTF16StringStream.h"

/// The debug monitor: parts of the process register a callback that describes their state, and a
/// developer's tool asks for one by name.
namespace zelcore::debug {

/// Writes a description into the stream, as lines ended by "\r\n".
using DebugMonitorCallback = boost::function<void(oUTF16StringStream& out)>;

/// Registers `callback` under `name`, replacing one registered under the same name.
ZEL_API void RegisterDebugMonitorCallback(const UTF8String& name, const DebugMonitorCallback& callback);

/// Removes the callback of `name`, if any. Does not wait for a dump that is running it.
ZEL_API void UnregisterDebugMonitorCallback(const UTF8String& name);

/// Runs the callback of `name` on the calling thread and returns what it wrote; empty when none is
/// registered, and the line "(description failed)" after what it wrote when it throws. No lock is
/// held while the callback runs, so it may (un)register callbacks.
ZEL_API UTF16String DumpDebugMonitor(const UTF8String& name);

}  // namespace zelcore::debug
