#pragma once

#include <boost/function.hpp>
#include <boost/rational.hpp>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "zelcore/Serialization.h"
#include "zelmarshal/ArgumentReader.h"
#include "zelmarshal/ReadError.h"

namespace zelmarshal {

/// Hands a request's typed result to a function: use it as the OK handler of SendRequest.
///
/// It reads the reply's "value" with ArgumentReader<T>: an absent or nil "value" gives T's default.
/// A value of another kind throws BadValueCast before the function runs, so the request fails with
/// kErrorBadArguments instead. What the function throws, a read error too, is only traced: the request
/// has succeeded by then. The request id is not passed on. Copies share nothing but the function.
template <typename T>
class OKHandler {
 public:
  using Function = boost::function<void(const T&)>;

  explicit OKHandler(const Function& function) : mFunction(function) {}
  virtual ~OKHandler() = default;

  virtual void operator()(const zelcore::serialization::Value& reply, std::int64_t /*id*/) const {
    const T result = Read(reply);
    if (!mFunction) return;
    try {
      mFunction(result);
    } catch (const ReadError& error) {
      // The reply has been read and handed on: a reader error from here on is the function's own,
      // so it is traced as any other and the request does not fail after it succeeded.
      throw std::runtime_error(std::string("the OK handler's function threw a read error: ") +
                               Describe(error));
    }
  }

 private:
  static std::string Describe(const ReadError& error) {
    const auto* described = dynamic_cast<const std::exception*>(&error);
    return described != nullptr ? described->what() : "no message";
  }

  static T Read(const zelcore::serialization::Value& reply) {
    try {
      const zelcore::serialization::Value value = zelcore::serialization::GetVariantInObject(reply, "value");
      return value ? ArgumentReader<T>::Read(value) : T();
    } catch (const ReadError&) {
      throw;
    } catch (const boost::bad_any_cast&) {
    } catch (const boost::bad_rational&) {
    }
    throw BadValueCast("the reply's value is of another kind than " + TypeName<T>());
  }

  Function mFunction;
};

}  // namespace zelmarshal
