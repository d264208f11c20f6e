#include "orvella/SharedObjects.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <utility>

#include "Utils/SharedTransportMaker.h"
#include "zelcore/RecursiveMutex.h"
#include "zelcore/StringConversions.h"

namespace orvella {

namespace {

using zelcore::threads::RecursiveMutex;

// Built on first use (thread-safe), never at load. The caches hold nothing strongly.
struct SharedObjects {
  RecursiveMutex mutex;  // guards the four weak pointers and transportMaker; recursive since the getters nest
  boost::weak_ptr<zelcore::threads::AsyncThreadedExecutor> executor;
  boost::weak_ptr<zeltransport::SocketTransport> transport;
  boost::weak_ptr<zeltransport::SocketTransport::Server> server;
  boost::weak_ptr<zelmarshal::RPCServer> rpcServer;
  utils::SharedTransportMaker transportMaker;  // empty: the usual making
};

SharedObjects& Objects() {
  // Never destroyed: executor and reader threads still ask for the shared objects while the
  // process exits.
  static auto& objects = *new SharedObjects;
  return objects;
}

// Returns the live object of `cache`, or stores and returns what `make` builds, all under the lock.
template <typename T, typename Make>
boost::shared_ptr<T> GetOrMake(boost::weak_ptr<T> SharedObjects::*cache, const char* label, Make make) {
  SharedObjects& objects = Objects();
  RecursiveMutex::ScopedLock lock(objects.mutex, label);
  if (auto alive = (objects.*cache).lock()) return alive;
  boost::shared_ptr<T> made = make();
  objects.*cache = made;
  return made;
}

}  // namespace

boost::shared_ptr<zelcore::threads::AsyncThreadedExecutor> GetSharedExecutor() {
  return GetOrMake(&SharedObjects::executor, "GetSharedExecutor", [] {
    return zelcore::threads::CreateSubExecutor(zelcore::threads::CreateCPUBoundExecutor(), -1);
  });
}

boost::shared_ptr<zeltransport::SocketTransport> GetSharedTransport() {
  // The maker is read under the lock that GetOrMake holds while it makes.
  return GetOrMake(&SharedObjects::transport, "GetSharedTransport", [] {
    const utils::SharedTransportMaker& make = Objects().transportMaker;
    return make ? make() : zeltransport::SocketTransport::Create(GetSharedExecutor());
  });
}

boost::shared_ptr<zeltransport::SocketTransport::Server> GetSharedServer() {
  return GetOrMake(&SharedObjects::server, "GetSharedServer",
                   [] { return GetSharedTransport()->ServerStart(0, true); });
}

boost::shared_ptr<zelmarshal::RPCServer> GetSharedRPCServer() {
  return GetOrMake(&SharedObjects::rpcServer, "GetSharedRPCServer", [] {
    return boost::make_shared<zelmarshal::RPCServer>(GetSharedServer(),
                                                     zelcore::utility::UTF8to16("SharedServer"));
  });
}

namespace utils {

void SetSharedTransportMaker(SharedTransportMaker make) {
  SharedObjects& objects = Objects();
  RecursiveMutex::ScopedLock lock(objects.mutex, "SetSharedTransportMaker");
  std::swap(objects.transportMaker, make);  // the old one is released after the lock
}

}  // namespace utils

}  // namespace orvella
