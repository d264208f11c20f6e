/*
 * Keeps a cached picture of how memory is divided among applications and exchanges it with a
 * broker over RPC. Create makes the object, and Init then connects it, registers the notification
 * handler and announces the application. Setters change the cache first and send the change
 * afterwards; a notification from the broker overwrites the cache and then hands the application
 * its own share through the callback. Getters and the debug dump read the cache under the
 * process-wide lock. Without a broker or a listener the same calls work on the cache alone.
 */
#include "MemoryBalancerImpl.h"

#include <boost/make_shared.hpp>
#include <cstddef>
#include <exception>
#include <string_view>

#include "Utils/CallbackListener.h"
#include "Utils/LinkError.h"
#include "Wire/CallBuilders.h"
#include "Wire/MemoryBalancerConverters.h"
#include "Wire/MethodNames.h"
#include "orvella/OrvellaManager.h"
#include "orvella/SharedObjects.h"
#include "zelcore/CurrentProcess.h"
#include "zelcore/DebugMonitor.h"
#include "zelcore/RecursiveMutex.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"
#include "zelmarshal/FunctionNotificationHandler.h"
#include "zelmarshal/MessageRegistrar.h"

namespace memorybalancer {

namespace {

using zelcore::threads::RecursiveMutex;
namespace methods = orvella::methods::balancer;

constexpr char kDebugMonitorName[] = "memorybalancer.MemoryBalancer";

using MemoryNotificationHandler = zelmarshal::FunctionNotificationHandler<void(
    const std::uint64_t&, const std::vector<MemoryUser>&, const std::uint64_t&, const std::uint64_t&)>;

/// Guards the cached figures and list of every balancer of the process. Made on first use and never
/// destroyed, so that a notification arriving while the process exits still finds it.
RecursiveMutex& BalancerMutex() {
  static RecursiveMutex* const mutex = new RecursiveMutex;
  return *mutex;
}

/// The balancer whose list the debug monitor dumps, the one registered last; null once it has gone.
/// Guarded by BalancerMutex, under which the dump's registration changes, so that the end of an
/// older balancer never removes a newer one's dump.
const MemoryBalancerImpl*& DumpedBalancer() {
  static const MemoryBalancerImpl* dumped = nullptr;
  return dumped;
}

// Has no default case: a value outside the four falls through to the empty view, so the dump
// prints the label with nothing after it.
std::u16string_view PriorityName(MemoryPriority priority) {
  switch (priority) {
    case kMemoryPriorityNone:
      return u"None";
    case kMemoryPriorityLow:
      return u"Low";
    case kMemoryPriorityNormal:
      return u"Normal";
    case kMemoryPriorityHigh:
      return u"High";
  }
  return {};
}

UTF16String SizeText(std::uint64_t bytes) { return zelcore::utility::NumberToMemoryString(bytes, 2, false); }

}  // namespace

boost::shared_ptr<MemoryBalancerImpl> MemoryBalancerImpl::Create(const UTF16String& applicationName,
                                                                 const MemoryCallback& callback) {
  // The constructor is private, so make_shared could not reach it; a member has to call new
  // itself.
  boost::shared_ptr<MemoryBalancerImpl> impl(new MemoryBalancerImpl(applicationName, callback));
  // Init needs a weak pointer to the object, which exists only once a shared_ptr owns it, so this
  // cannot move into the constructor. If Init throws, impl is the last owner and the destructor
  // runs, possibly before everything was registered.
  impl->Init(impl);
  return impl;
}

MemoryBalancerImpl::MemoryBalancerImpl(const UTF16String& applicationName, const MemoryCallback& callback)
    : mApplicationName(applicationName), mMemoryCallback(callback), mExecutor(orvella::GetSharedExecutor()) {}

void MemoryBalancerImpl::Init(const boost::weak_ptr<MemoryBalancerImpl>& self) {
  // Makes the mutex before anything is registered, so that its first use, which allocates, does
  // not fall in a notification or in the destructor.
  BalancerMutex();
  mSelf.Init(self);
  try {
    // Only LinkError counts as a missing broker; any other exception leaves Init and Create.
    mRPCClient = orvella::LaunchOrvellaManagerRPC();
  } catch (const orvella::LinkError&) {
    // No broker: the balancer works on its own cache for its whole life.
  }
  try {
    mRPCServer = orvella::GetSharedRPCServer();
  } catch (const std::exception& error) {
    ZEL_TRACE("Orvella", 5, "The memory balancer has no listener: " << error.what());
  }
  // Without a listener there is no endpoint to name: the balancer works on its own cache, as
  // without a broker, rather than throw out of its constructor.
  if (!mRPCServer) mRPCClient.reset();
  // A fresh identifier for each balancer keeps the handler names apart when one process has
  // several, even under the same application name.
  mNotificationID = zelcore::utility::Guid::CreateUnique();
  const UTF8String notificationName = mNotificationID.AsUTF8String();

  const MemoryNotificationHandler::Function onNotification = mSelf.Bind(
      [](MemoryBalancerImpl& balancer, const std::uint64_t& forThis, const std::vector<MemoryUser>& users,
         const std::uint64_t& minimumForOthers, const std::uint64_t& forOthers) {
        balancer.OnMemoryNotification(forThis, users, minimumForOthers, forOthers);
      });
  // The handler is registered before the request that tells the broker its name, so a notification
  // sent in answer to the registration already finds it.
  zelmarshal::MessageRegistrar::Instance()->Register(
      notificationName, boost::make_shared<MemoryNotificationHandler>(onNotification));

  // A client still set here implies a listener, since it was dropped above otherwise, so the
  // endpoint is never taken from an empty mRPCServer.
  if (mRPCClient) {
    // The outcome changes nothing: a failed registration is not retried.
    mRPCClient->SendRequest(
        orvella::BuildCallWithUTF16StringULongUTF8StringAndServerConnection(
            methods::kRegisterApplication, mApplicationName, zelcore::threads::GetCurrentProcessID(),
            notificationName, orvella::utils::CallbackEndpointOf(mRPCServer)),
        [](const zelcore::serialization::Value&, std::int64_t) {},
        [](std::int32_t, const UTF16String&, std::int64_t) {}, 0);
  }

  RecursiveMutex::ScopedLock lock(BalancerMutex(), "MemoryBalancer::Init");
  zelcore::debug::RegisterDebugMonitorCallback(
      kDebugMonitorName, mSelf.Bind([](MemoryBalancerImpl& balancer, zelcore::oUTF16StringStream& out) {
        balancer.DumpDebugInfo(out);
      }));
  // Set only after the registration succeeded and under the same lock, so the pointer and the
  // registered dump change together.
  DumpedBalancer() = this;
}

MemoryBalancerImpl::~MemoryBalancerImpl() {
  mSelf.Close();
  {
    RecursiveMutex::ScopedLock lock(BalancerMutex(), "MemoryBalancer::~MemoryBalancer");
    // With balancers A and then B, the end of A finds B here and leaves the dump alone. If B ends
    // first the dump is removed, and A does not get it back.
    if (DumpedBalancer() == this) {
      zelcore::debug::UnregisterDebugMonitorCallback(kDebugMonitorName);
      DumpedBalancer() = nullptr;
    }
  }
  // The shared listener and RPC server are only released here, never stopped: other parts of the
  // process announce the same endpoint.
  zelmarshal::MessageRegistrar::Instance()->UnRegister(mNotificationID.AsUTF8String());
}

// Replaces all three cached values at once under the lock, so a setter's earlier local figures
// last only until the next notification. The share of this application is not cached; it goes to
// the callback alone.
void MemoryBalancerImpl::OnMemoryNotification(const std::uint64_t& memoryForThisApplication,
                                              const std::vector<MemoryUser>& users,
                                              const std::uint64_t& minimumMemoryForOthers,
                                              const std::uint64_t& memoryForOthers) {
  {
    RecursiveMutex::ScopedLock lock(BalancerMutex(), "MemoryBalancer::OnMemoryNotification");
    mMinimumMemoryForOthers = minimumMemoryForOthers;
    mMemoryUsers = users;
    mMemoryForOthers = memoryForOthers;
  }
  // Called after the lock is released, so a slow callback does not hold up the other balancers of
  // the process. An empty callback is skipped.
  if (mMemoryCallback) mMemoryCallback(memoryForThisApplication);
}

void MemoryBalancerImpl::SetApplicationState(const std::uint64_t& minimumNeeded,
                                             const std::uint64_t& maximumUsable,
                                             const std::uint64_t& currentUsage, MemoryPriority priority) {
  std::lock_guard<std::mutex> reporting(mReportMutex);
  {
    RecursiveMutex::ScopedLock lock(BalancerMutex(), "MemoryBalancer::SetApplicationState");
    bool found = false;
    for (MemoryUser& user : mMemoryUsers) {
      // Entries are matched by name alone and the loop does not stop at the first match, so every
      // entry under this name takes the new figures. The maximum allowed memory stays as it was.
      if (user.GetServerName() != mApplicationName) continue;
      user.SetMinimumMemoryNeeded(minimumNeeded);
      user.SetMaximumUsableMemory(maximumUsable);
      user.SetCurrentMemoryUsage(currentUsage);
      user.SetMemoryPriority(priority);
      found = true;
    }
    // Reached on the first report, or when the broker's last list did not name this application.
    // With a minimum of 100, a usable maximum of 500 and a usage of 50, the new entry is allowed
    // 100, not 500.
    if (!found) {
      // Until the broker says otherwise, the application may use what it needs at least.
      mMemoryUsers.emplace_back(mApplicationName, zelcore::threads::GetCurrentProcessID(), minimumNeeded,
                                minimumNeeded, maximumUsable, currentUsage, priority);
    }
  }
  // The process-wide lock is free again here, and only mReportMutex is still held, so getters need
  // not wait for the sending.
  if (mRPCClient) {
    mRPCClient->SendRequest(
        orvella::BuildCallWithThreeUInt64sAndMemoryPriority(methods::kSetApplicationState, minimumNeeded,
                                                            maximumUsable, currentUsage, priority),
        [](const zelcore::serialization::Value&, std::int64_t) {},
        [](std::int32_t, const UTF16String&, std::int64_t) {}, 0);
  }
}

void MemoryBalancerImpl::SetMemoryToUseForOtherApplications(std::uint64_t memoryForOthers) {
  std::lock_guard<std::mutex> reporting(mReportMutex);
  {
    RecursiveMutex::ScopedLock lock(BalancerMutex(), "MemoryBalancer::SetMemoryToUseForOtherApplications");
    // Stored as given, without comparing it with mMinimumMemoryForOthers; the next notification
    // from the broker overwrites it.
    mMemoryForOthers = memoryForOthers;
  }
  if (mRPCClient) {
    // Goes out as a notification without result or error handlers, unlike the request that
    // SetApplicationState sends.
    mRPCClient->SendNotification(
        orvella::BuildCallWithUInt64(methods::kSetMemoryToUseForOtherApplications, memoryForOthers));
  }
}

std::uint64_t MemoryBalancerImpl::GetMemoryToUseForOtherApplications() {
  // The lock is needed even for one number, because a notification may write it on another thread.
  // The result is 0 until a setter or the broker has supplied a figure.
  RecursiveMutex::ScopedLock lock(BalancerMutex(), "MemoryBalancer::GetMemoryToUseForOtherApplications");
  return mMemoryForOthers;
}

std::uint64_t MemoryBalancerImpl::GetMinumumMemoryToUseForOtherApplications() {
  RecursiveMutex::ScopedLock lock(BalancerMutex(),
                                  "MemoryBalancer::GetMinumumMemoryToUseForOtherApplications");
  return mMinimumMemoryForOthers;
}

void MemoryBalancerImpl::GetMemoryUsers(std::vector<MemoryUser>& users) const {
  RecursiveMutex::ScopedLock lock(BalancerMutex(), "MemoryBalancer::GetMemoryUsers");
  // Replaces whatever the caller's vector held with a copy, which later notifications do not
  // touch.
  users = mMemoryUsers;
}

void MemoryBalancerImpl::DumpDebugInfo(zelcore::oUTF16StringStream& out) const {
  std::vector<MemoryUser> users;
  // Works on a copy, so the formatting and writing below run without this class holding the lock
  // for them.
  GetMemoryUsers(users);
  // Writes its pieces from left to right, ends the line and flushes. The first entry's heading
  // comes out as "[0] " followed by the server name.
  const auto line = [&out](auto&&... pieces) {
    (out << ... << pieces) << u"\r\n";
    out.flush();
  };
  for (std::size_t index = 0; index < users.size(); ++index) {
    const MemoryUser& user = users[index];
    line(u"[", index, u"] ", std::u16string_view(user.GetServerName()));
    line(u"\tProcessID:  ", user.GetProcessID());
    // The view refers to a temporary string, which lives until the whole call to line has ended;
    // storing the view for later use would leave it dangling.
    line(u"\tMaximum Allowed Memory:  ", std::u16string_view(SizeText(user.GetMaximumAllowedMemory())));
    line(u"\tMinimum Memory Needed:  ", std::u16string_view(SizeText(user.GetMinimumMemoryNeeded())));
    line(u"\tMaximum Usable Memory:  ", std::u16string_view(SizeText(user.GetMaximumUsableMemory())));
    line(u"\tCurrent Memory Usage:  ", std::u16string_view(SizeText(user.GetCurrentMemoryUsage())));
    line(u"\tMemory Priority:  ", PriorityName(user.GetMemoryPriority()));
  }
}

}  // namespace memorybalancer
