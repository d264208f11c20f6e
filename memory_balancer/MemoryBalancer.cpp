/*
 * Forwards each public call to a shared MemoryBalancerImpl, which holds all the state and does the
 * locking and messaging. Constructing a balancer runs MemoryBalancerImpl::Create, so the work of
 * finding the broker and registering happens there, before the constructor returns.
 */
#include "memorybalancer/MemoryBalancer.h"

#include "MemoryBalancerImpl.h"

namespace memorybalancer {

MemoryBalancer::MemoryBalancer(const UTF16String& applicationName, const MemoryCallback& callback)
    : mImpl(MemoryBalancerImpl::Create(applicationName, callback)) {}

// Copying copies only mImpl: a figure set through one copy is read back through the others, and
// the registrations end with the last copy.
MemoryBalancer::MemoryBalancer(const MemoryBalancer&) = default;
MemoryBalancer& MemoryBalancer::operator=(const MemoryBalancer&) = default;
MemoryBalancer::~MemoryBalancer() = default;

void MemoryBalancer::SetApplicationState(const std::uint64_t& minimumNeeded,
                                         const std::uint64_t& maximumUsable,
                                         const std::uint64_t& currentUsage, MemoryPriority priority) {
  mImpl->SetApplicationState(minimumNeeded, maximumUsable, currentUsage, priority);
}

void MemoryBalancer::SetMemoryToUseForOtherApplications(std::uint64_t memoryForOthers) {
  mImpl->SetMemoryToUseForOtherApplications(memoryForOthers);
}

std::uint64_t MemoryBalancer::GetMemoryToUseForOtherApplications() {
  return mImpl->GetMemoryToUseForOtherApplications();
}

std::uint64_t MemoryBalancer::GetMinumumMemoryToUseForOtherApplications() {
  return mImpl->GetMinumumMemoryToUseForOtherApplications();
}

void MemoryBalancer::GetMemoryUsers(std::vector<MemoryUser>& users) const { mImpl->GetMemoryUsers(users); }

}  // namespace memorybalancer
