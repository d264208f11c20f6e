#include "zelcore/Guid.h"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <ostream>

namespace zelcore::utility {
namespace {

constexpr std::size_t kTextLength = 36;

Guid FromUuid(const boost::uuids::uuid& id) {
  Guid::Bytes bytes;
  std::copy(id.begin(), id.end(), bytes.begin());
  return Guid(bytes);
}

boost::uuids::uuid ToUuid(const Guid& guid) {
  boost::uuids::uuid id;
  std::copy(guid.GetBytes().begin(), guid.GetBytes().end(), id.begin());
  return id;
}

}  // namespace

Guid Guid::CreateUnique() {
  // A generator is not safe to share between threads; one per thread keeps this lock-free.
  thread_local boost::uuids::random_generator generator;
  return FromUuid(generator());
}

Guid Guid::StringToGUID(std::string_view text, std::size_t length) {
  text = text.substr(0, std::min(length, text.size()));
  // The generator also takes braces and undashed forms; only the dashed 36-character form is ours.
  if (text.size() != kTextLength || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return Guid();
  }
  try {
    return FromUuid(boost::uuids::string_generator()(text.begin(), text.end()));
  } catch (const std::exception&) {
    return Guid();
  }
}

UTF8String Guid::AsUTF8String() const { return boost::uuids::to_string(ToUuid(*this)); }

std::ostream& operator<<(std::ostream& out, const Guid& guid) { return out << guid.AsUTF8String(); }

}  // namespace zelcore::utility
