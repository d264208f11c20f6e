/*
 * Keeps one process-wide receiver factory in an atomic, so installing and fetching it from
 * different threads needs no lock.
 */
#include "zeltransport/SessionReceiver.h"

#include <atomic>

namespace zeltransport {

namespace {
std::atomic<SessionReceiverFactory> s_factory{nullptr};
}

SessionReceiver::~SessionReceiver() = default;

void SetSessionReceiverFactory(SessionReceiverFactory factory) { s_factory.store(factory); }

SessionReceiverFactory GetSessionReceiverFactory() { return s_factory.load(); }

}  // namespace zeltransport
