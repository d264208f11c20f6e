#pragma once

#include <string_view>

// Text rules of the platform's own settings ("key=value,key=value" lists and ini lines). Internal
// to the platform library.
namespace zelcore::settingstext {

/// `text` without leading and trailing blanks and tabs.
std::string_view Trim(std::string_view text);

/// Calls `visit(key, value, hasValue)` for each comma-separated entry of `list`, key and value
/// trimmed; an entry without '=' has an empty value and `hasValue` false. Empty keys are skipped.
template <typename Visit>
void ForEachEntry(std::string_view list, Visit&& visit) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const auto equals = entry.find('=');
    const std::string_view key = Trim(entry.substr(0, equals));
    if (key.empty()) {
      continue;
    }
    const bool hasValue = equals != std::string_view::npos;
    visit(key, hasValue ? Trim(entry.substr(equals + 1)) : std::string_view(), hasValue);
  }
}

}  // namespace zelcore::settingstext
