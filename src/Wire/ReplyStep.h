#pragma once

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "zelcore/Serialization.h"
#include "zelcore/Trace.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/ReadError.h"

namespace orvella {

/// For a step that needs nothing of its reply but that it came.
struct IgnoreReply {
  void operator()(const zelcore::serialization::Value& /*reply*/) const {}
};

/// The OK handler of a request that the library sends, in the one shape every reply step has: it
/// reads first, then acts.
///
/// `read(reply)` reads everything the step needs and returns it (or nothing). It runs inside the RPC
/// layer's conversion: whatever it throws means the reply cannot be read, and the request fails
/// instead (its failure handler runs; a versioned request falls back to its plain form). An
/// exception of another kind than a reader's error is made one, so that no request whose reply
/// could not be read goes unanswered.
///
/// `then(result)` (or `then(result, id)`; `then()` or `then(id)` after a `read` that returns
/// nothing) acts on what was read: it makes the objects, moves the step's state on and calls the
/// host. It runs outside that conversion: whatever it throws, a reader's error from a host's
/// callback included, is traced and goes no further, so the request stays answered and no failure
/// step or fallback ever follows it. A step therefore reads nothing in `then`; it is not given the
/// reply.
///
/// A ReplyStep is an OK handler (reply, request id) and may be passed wherever one is taken. Both
/// parts run on the thread that delivers the reply; copies share the parts.
class ReplyStep {
 public:
  template <typename Read, typename Then>
  ReplyStep(Read read, Then then)
      : mHandler(boost::make_shared<const Handler<Read, Then>>(std::move(read), std::move(then))) {}

  void operator()(const zelcore::serialization::Value& reply, std::int64_t id) const {
    (*mHandler)(reply, id);
  }

 private:
  struct Step {
    virtual ~Step() = default;
    virtual void operator()(const zelcore::serialization::Value& reply, std::int64_t id) const = 0;
  };

  template <typename Then, typename... Args>
  static void Act(const Then& then, std::int64_t id, Args&&... args) {
    try {
      // Tested in this order so that a generic `then` (a WeakSelf binding) is never tried with the id.
      if constexpr (std::is_invocable_v<const Then&, Args&&...>) {
        then(std::forward<Args>(args)...);
      } else {
        then(std::forward<Args>(args)..., id);
      }
    } catch (const std::exception& error) {
      ZEL_TRACE("Orvella", 5, "A reply step threw after its reply was read: " << error.what());
    } catch (...) {
      ZEL_TRACE("Orvella", 5, "A reply step threw after its reply was read");
    }
  }

  template <typename Read>
  static decltype(auto) ReadReply(const Read& read, const zelcore::serialization::Value& reply) {
    try {
      return read(reply);
    } catch (const zelmarshal::ReadError&) {
      throw;
    } catch (const std::exception& error) {
      throw zelmarshal::BadValueCast(std::string("the reply could not be read: ") + error.what());
    } catch (...) {
      throw zelmarshal::BadValueCast("the reply could not be read");
    }
  }

  template <typename Read, typename Then>
  struct Handler final : Step {
    Handler(Read r, Then t) : read(std::move(r)), then(std::move(t)) {}
    void operator()(const zelcore::serialization::Value& reply, std::int64_t id) const override {
      // Held by value: what `read` returns must not refer into the reply.
      using Result = std::decay_t<std::invoke_result_t<const Read&, const zelcore::serialization::Value&>>;
      if constexpr (std::is_void_v<Result>) {
        ReadReply(read, reply);
        Act(then, id);
      } else {
        Result result = ReadReply(read, reply);
        Act(then, id, std::move(result));
      }
    }
    const Read read;
    const Then then;
  };

  // Shared, so that a step passed on from layer to layer is copied as one pointer, small enough to
  // sit inside an OK handler, and not part by part.
  boost::shared_ptr<const Step> mHandler;
};

}  // namespace orvella
