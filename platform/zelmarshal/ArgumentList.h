#pragma once

#include <boost/rational.hpp>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zelcore/Export.h"
#include "zelcore/Serialization.h"
#include "zelmarshal/ArgumentReader.h"
#include "zelmarshal/Responder.h"

namespace zelmarshal {

/// Thrown when a call's argument is missing or cannot be converted; its text is the one sent to
/// the peer ("Argument 2 expected convertible to …").
class ZEL_API ArgumentError : public BadValueCast {
 public:
  using BadValueCast::BadValueCast;
};

/// Answers `responder` (when given) with kErrorBadArguments and the text "Argument " N
/// " expected convertible to " TYPE " found " HELD, then throws ArgumentError with that text.
[[noreturn]] ZEL_API void RefuseArgument(std::size_t index, const std::string& expected,
                                         const std::string& found, Responder* responder);

/// Converts a call's positional arguments to a function's parameter types, in order; the common
/// mechanism of FunctionRequestHandler and FunctionNotificationHandler.
template <typename... Args>
class ArgumentList {
 public:
  using Values = std::tuple<std::decay_t<Args>...>;

  /// The converted arguments. On the first that is missing or of another kind, answers
  /// `responder` (when given) with kErrorBadArguments and throws ArgumentError.
  static Values Convert(const zelcore::serialization::Value& arguments, Responder* responder) {
    return Convert(Elements(arguments, responder), responder, std::index_sequence_for<Args...>{});
  }

 private:
  static const zelcore::serialization::Array& Elements(const zelcore::serialization::Value& arguments,
                                                       Responder* responder);

  template <std::size_t... I>
  static Values Convert([[maybe_unused]] const zelcore::serialization::Array& array,
                        [[maybe_unused]] Responder* responder, std::index_sequence<I...>) {
    // Braced initialisation converts left to right, so the first bad argument is the one reported.
    return Values{One<std::decay_t<Args>>(array, I, responder)...};
  }

  template <typename T>
  static T One(const zelcore::serialization::Array& array, std::size_t index, Responder* responder) {
    const bool present = index < array.size();
    const zelcore::serialization::Value value = present ? array[index] : zelcore::serialization::Value();
    try {
      if (present) return ArgumentReader<T>::Read(value);
    } catch (const boost::bad_any_cast&) {
    } catch (const boost::bad_rational&) {
    }
    RefuseArgument(index, TypeName<T>(), present ? ValueReaders::HeldTypeName(value) : "void", responder);
  }
};

template <typename... Args>
const zelcore::serialization::Array& ArgumentList<Args...>::Elements(
    const zelcore::serialization::Value& arguments, Responder* responder) {
  // Never destroyed: handlers read arguments on reader threads while the process exits.
  static const auto& none = *new const zelcore::serialization::Array;
  if (!arguments) return none;
  if (auto* array = boost::any_cast<zelcore::serialization::Array>(arguments.get())) return *array;
  RefuseArgument(0, "an argument array", ValueReaders::HeldTypeName(arguments), responder);
}

}  // namespace zelmarshal
