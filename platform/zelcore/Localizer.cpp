#include "zelcore/Localizer.h"

#include "zelcore/StringConversions.h"

namespace zelcore::config {

UTF16String Localizer::Get(std::string_view localisationString,
                           const std::vector<ReplacementValue>& replacements) {
  std::string_view text = localisationString;
  if (text.starts_with("$$$/")) {
    if (const auto equals = text.find('='); equals != std::string_view::npos) {
      text = text.substr(equals + 1);
    }
  }
  const UTF16String pattern = utility::UTF8to16(text);
  UTF16String result;
  result.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'@' && i + 1 < pattern.size() && pattern[i + 1] >= u'0' && pattern[i + 1] <= u'9') {
      const auto index = static_cast<std::size_t>(pattern[i + 1] - u'0');
      if (index < replacements.size()) {
        result += replacements[index].GetText();
        ++i;
        continue;
      }
    }
    result += pattern[i];
  }
  return result;
}

}  // namespace zelcore::config
