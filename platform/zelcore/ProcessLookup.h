#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelcore/Export.h"

namespace zelcore::threads {

/// The ids, in ascending order, of this user's live processes that go by `name`: those whose
/// executable's file name, less a final ".exe", is `name`, and those whose kernel name (comm, which
/// `prctl(PR_SET_NAME)` sets and the kernel cuts to 15 characters) is `name` cut the same way.
/// This process is listed too when it matches. Zombies are not live; a process whose first thread
/// ended is, while another of its threads runs.
///
/// Reads /proc on the caller's thread; does not throw for processes that vanish meanwhile.
ZEL_API std::vector<std::uint32_t> GetProcessIDsForName(const std::string& name);

/// Whether process `processId` is one that GetProcessIDsForName(name) would list: live, this user's
/// and going by `name`. Reads only that process's entries in /proc; does not throw.
ZEL_API bool IsProcessNamed(std::uint32_t processId, const std::string& name);

}  // namespace zelcore::threads
