#include "zelcore/Guid.h"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstring>
#include <ostream>

namespace zelcore::utility {
namespace {

constexpr std::size_t kTextLength = 36;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Guid FromUuid(const boost::uuids::uuid& id) {
  Guid::Bytes bytes;
  std::copy(id.begin(), id.end(), bytes.begin());
  return Guid(bytes);
}

}  // namespace

Guid Guid::CreateUnique() {
  // A generator is not safe to share between threads; one per thread keeps this lock-free.
  thread_local boost::uuids::random_generator generator;
  return FromUuid(generator());
}

Guid Guid::StringToGUID(std::string_view text, std::size_t length) {
  return FromText(text.substr(0, std::min(length, text.size()))).value_or(Guid());
}

std::optional<Guid> Guid::FromText(std::string_view text) {
  text = text.substr(0, std::min(kTextLength, text.size()));
  // The generator also takes braces and undashed forms; only the dashed 36-character form is ours.
  if (text.size() != kTextLength || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  Bytes bytes;
  std::size_t at = 0;
  for (std::uint8_t& byte : bytes) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    byte = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return Guid(bytes);
}

// Written by hand: it runs for every Guid on the wire.
UTF8String Guid::AsUTF8String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  UTF8String text(kTextLength, '-');
  std::size_t at = 0;
  for (const std::uint8_t byte : mBytes) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    text[at++] = kDigits[byte >> 4];
    text[at++] = kDigits[byte & 0x0f];
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const Guid& guid) { return out << guid.AsUTF8String(); }

}  // namespace zelcore::utility
