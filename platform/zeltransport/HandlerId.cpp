/*
 * Draws random 16-byte ids from one generator shared by the whole process, and tests an id for the
 * all-zero value.
 */
#include "zeltransport/HandlerId.h"

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <mutex>

namespace zeltransport {

HandlerId HandlerId::CreateUnique() {
  static std::mutex generatorMutex;  // guards the generator, which is not thread-safe
  static boost::uuids::random_generator generator;
  boost::uuids::uuid uuid;
  {
    std::lock_guard<std::mutex> lock(generatorMutex);
    uuid = generator();
  }
  HandlerId id;
  // A random uuid has fixed nonzero version bits, so the copy is never null.
  std::copy(uuid.begin(), uuid.end(), id.bytes.begin());
  return id;
}

bool HandlerId::IsNull() const {
  for (auto byte : bytes)
    if (byte != 0) return false;
  return true;
}

}  // namespace zeltransport
