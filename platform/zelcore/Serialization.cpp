#include "zelcore/Serialization.h"

#include <boost/locale/encoding_utf.hpp>
#include <boost/make_shared.hpp>
#include <nlohmann/json.hpp>

namespace zelcore::serialization {

Value WrapAny(boost::any&& held) { return boost::make_shared<boost::any>(std::move(held)); }

Value MakeArray() { return MakeValue(Array{}); }

Value MakeObject() { return MakeValue(Object{}); }

Value BuildCall(const std::string& method, const Value& arguments) {
  Array call;
  call.reserve(2);
  call.push_back(MakeValue(UTF8String(method)));
  call.push_back(arguments);
  return MakeValue(std::move(call));
}

void AppendToArray(const Value& array, const Value& element) {
  if (!array) throw boost::bad_any_cast();
  boost::any_cast<Array&>(*array).push_back(element);
}

void AddToObject(const Value& object, const UTF8String& key, const Value& value) {
  if (!object) throw boost::bad_any_cast();
  boost::any_cast<Object&>(*object)[key] = value;
}

Value GetVariantInObject(const Value& object, const UTF8String& key) {
  if (!object) return {};
  return GetVariantInObject(boost::any_cast<const Object&>(*object), key);
}

Value GetVariantInObject(const Object& members, const UTF8String& key) {
  auto found = members.find(key);
  return found == members.end() ? Value() : found->second;
}

bool ObjectHasProperty(const Object& members, const UTF8String& key, bool acceptNil) {
  auto found = members.find(key);
  if (found == members.end()) return false;
  return acceptNil || found->second != nullptr;
}

namespace {

nlohmann::json ToJson(const Value& value) {
  if (!value || value->empty()) return nullptr;
  const boost::any& held = *value;
  if (auto* b = boost::any_cast<bool>(&held)) return *b;
  if (auto* i = boost::any_cast<std::int64_t>(&held)) return *i;
  if (auto* u = boost::any_cast<std::uint64_t>(&held)) return *u;
  if (auto* d = boost::any_cast<double>(&held)) return *d;
  if (auto* s = boost::any_cast<UTF8String>(&held)) return *s;
  if (auto* a = boost::any_cast<Array>(&held)) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : *a) out.push_back(ToJson(element));
    return out;
  }
  if (auto* o = boost::any_cast<Object>(&held)) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : *o) out[key] = ToJson(member);
    return out;
  }
  throw boost::bad_any_cast();
}

}  // namespace

UTF16String GetJSONString(const Value& value, bool pretty) {
  // Ill-formed UTF-8 in a string becomes U+FFFD rather than an exception.
  const std::string text =
      ToJson(value).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
  return boost::locale::conv::utf_to_utf<char16_t>(text);
}

}  // namespace zelcore::serialization
