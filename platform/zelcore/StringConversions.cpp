#include "zelcore/StringConversions.h"

#include <algorithm>
#include <boost/locale/utf.hpp>
#include <cstdio>
#include <iterator>

namespace zelcore::utility {
namespace {

constexpr boost::locale::utf::code_point kReplacement = 0xFFFD;

// Boost decodes; the only thing added here is what to do with what it rejects.
template <typename Out, typename In>
std::basic_string<Out> Convert(std::basic_string_view<In> text) {
  using Decoder = boost::locale::utf::utf_traits<In>;
  using Encoder = boost::locale::utf::utf_traits<Out>;
  std::basic_string<Out> out;
  out.reserve(text.size());
  auto it = text.begin();
  const auto end = text.end();
  while (it != end) {
    const auto start = it;
    boost::locale::utf::code_point c = Decoder::decode(it, end);
    if (c == boost::locale::utf::illegal || c == boost::locale::utf::incomplete) {
      // The decoder also swallows the unit that broke the sequence; when that unit starts a
      // sequence of its own it is read again, so "\xC3A" keeps its "A".
      if (it - start > 1 && Decoder::is_lead(*(it - 1))) {
        --it;
      }
      c = kReplacement;
    }
    Encoder::encode(c, std::back_inserter(out));
  }
  return out;
}

}  // namespace

UTF8String UTF16to8(std::u16string_view text) { return Convert<char>(text); }

UTF16String UTF8to16(std::string_view text) { return Convert<char16_t>(text); }

UTF16String AsciiToUTF16(const char* text, std::size_t count) {
  UTF16String out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    out.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : static_cast<char16_t>(kReplacement));
  }
  return out;
}

UTF16String NumberToMemoryString(std::uint64_t bytes, std::int32_t decimals, bool decimalUnits) {
  static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
  const double step = decimalUnits ? 1000.0 : 1024.0;
  if (static_cast<double>(bytes) < step) {
    const std::string text = std::to_string(bytes) + " bytes";
    return AsciiToUTF16(text.data(), text.size());
  }
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= step && unit + 1 < std::size(kUnits)) {
    value /= step;
    ++unit;
  }
  char buffer[64];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%.*f %s", std::clamp(decimals, 0, 9), value, kUnits[unit]);
  return AsciiToUTF16(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace zelcore::utility
