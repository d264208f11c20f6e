#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "zelcore/Export.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace zeltransport {
class Session;
}

namespace zelmarshal {

/// The way back to the peer that sent a request. Copies share one answer: the first Send… call
/// answers, later ones do nothing. A handler may keep a copy and answer later, from any thread.
/// When the last copy goes away unanswered, the peer gets kErrorHandlerFailed. Sending never waits
/// and never calls back. A responder that belongs to no request (the default one) sends nothing.
class ZEL_API Responder {
 public:
  Responder();
  ~Responder();
  Responder(const Responder&);
  Responder& operator=(const Responder&);

  /// Answers with `result`, the reply object (by convention an object whose "value" holds the
  /// result; nil is allowed). A result that cannot be written, of no wire kind or beyond the
  /// message limits that the caller's reader applies, is answered kErrorHandlerFailed instead.
  void SendGeneralResult(const zelcore::serialization::Value& result);

  /// Answers with a failure; an empty message is replaced by a text naming the code, and one too
  /// long for a message by a text saying so.
  void SendError(std::int32_t code, const UTF16String& message);

  /// A responder for request `id` that arrived on `session` (used by the dispatcher).
  static Responder ForRequest(const boost::shared_ptr<zeltransport::Session>& session, std::uint32_t id);

  struct ZEL_HIDDEN State;

 private:
  boost::shared_ptr<State> mState;
};

}  // namespace zelmarshal
