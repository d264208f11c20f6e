#pragma once

/// The calls the stand-in broker answers. Each is one entry of the table in BrokerHandlers.cpp;
/// later behaviour (shared memory, starting servers) is added there as further entries.
namespace orvellamanager {

/// Registers every handler of the table in the process's registry.
void RegisterBrokerHandlers();

}  // namespace orvellamanager
