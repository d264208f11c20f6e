/*
 * Maps the method names that clients call on the broker to plain functions and enters them in the
 * process-wide registry. RegisterBrokerHandlers walks one table and wraps each function in a
 * handler object of its own; a request then reaches that function with its raw argument array and
 * a responder to answer through. The polling probe and the lookup of a named server are handled
 * here, the other entries by functions of the applications and sharedmemory namespaces. The code
 * here keeps no state between calls.
 */
#include "BrokerHandlers.h"

#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../StandInProtocol.h"
#include "Applications.h"
#include "SharedMemory.h"
#include "zelcore/Serialization.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RequestHandler.h"

namespace orvellamanager {

namespace {

namespace serialization = zelcore::serialization;
using serialization::Value;

using HandlerFunction = void (*)(zelmarshal::Responder&, const Value& arguments);

// A request handler that calls a plain function with the raw argument array.
class TableHandler : public zelmarshal::RequestHandler {
 public:
  explicit TableHandler(HandlerFunction function) : mFunction(function) {}
  // Nothing is caught here: what the function throws, such as a failed cast of an argument, goes
  // on to the caller.
  void HandleRequest(zelmarshal::Responder& responder, const Value& arguments) override {
    mFunction(responder, arguments);
  }

 private:
  const HandlerFunction mFunction;
};

// The result travels under the key "value" of a reply object; an empty Value there is the reply of
// a call that has nothing to return.
void Answer(zelmarshal::Responder& responder, const Value& value) {
  const Value reply = serialization::MakeObject();
  serialization::AddToObject(reply, "value", value);
  responder.SendGeneralResult(reply);
}

// Clients send this as the proof that a broker answers.
void OnCancelPollForAvailableData(zelmarshal::Responder& responder, const Value&) {
  Answer(responder, Value());
}

// [server name, executable path, launch text, client info]. The endpoint named by
// $ORVELLAMANAGER_NAMED_SERVER ("address:port") when it is set; otherwise that of the executable,
// started when it does not run. An empty endpoint, when neither is there, tells the client that no
// server could be had.
void OnCreateNamedServerLink(zelmarshal::Responder& responder, const Value& arguments) {
  std::string address;
  std::uint64_t port = 0;
  if (const char* configured = std::getenv("ORVELLAMANAGER_NAMED_SERVER")) {
    const std::string text = configured;
    // The last colon splits the text, so the address may hold colons itself: "a:b:7000" gives
    // "a:b" and 7000. Without a colon the address stays empty and the port 0, and the executable
    // is not tried, because the variable is set.
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
      address = text.substr(0, colon);
      port = std::strtoull(text.c_str() + colon + 1, nullptr, 10);
    }
  } else {
    const auto& array = boost::any_cast<const serialization::Array&>(*arguments);
    const auto text = [&](std::size_t index) {
      // The pointer form of any_cast gives null for a wrong type instead of throwing, so a missing
      // argument and one that is no string both read as empty.
      const UTF8String* held =
          index < array.size() ? boost::any_cast<UTF8String>(array[index].get()) : nullptr;
      return held ? *held : UTF8String();
    };
    const std::string path = text(1);
    // An empty path, or a file that this process may not execute, falls through to the empty
    // endpoint below.
    if (!path.empty() && ::access(path.c_str(), X_OK) == 0) {
      applications::OnLinkToNamedServer(responder, path, text(2));
      return;
    }
  }
  const Value endpoint = serialization::MakeObject();
  serialization::AddToObject(endpoint, "address", serialization::MakeValue(UTF8String(address)));
  serialization::AddToObject(endpoint, "port", serialization::MakeValue(port));
  Answer(responder, endpoint);
}

struct Entry {
  const char* method;
  HandlerFunction function;
};

// Names with and without a version share one function, which therefore has to cope with the
// arguments of both.
constexpr Entry kHandlers[] = {
    {"com.quenlor.processcoordination.CancelPollForAvailableData", &OnCancelPollForAvailableData},
    {"com.quenlor.orvella.CreateNamedServerLinkWithVersion", &OnCreateNamedServerLink},
    {"com.quenlor.orvella.CreateNamedServerLink", &OnCreateNamedServerLink},
    {standin::kApplicationReady, &applications::OnApplicationReady},
    {"com.quenlor.orvella.ConnectToVdrServerWithVersion", &applications::OnConnectToVideoEditing},
    {"com.quenlor.orvella.ConnectToVdrServer", &applications::OnConnectToVideoEditing},
    {"com.quenlor.orvella.CreateVdrOrvella", &applications::OnLinkToVideoEditing},
    {"com.quenlor.orvella.CreateVdrHeadedLink", &applications::OnLinkToVideoEditing},
    {"com.quenlor.orvella.CreateVdrOrvellaForCorvana", &applications::OnLinkToVideoEditing},
    {"com.quenlor.processcoordination.AllocateBinaryData", &sharedmemory::OnAllocateBinaryData},
    {"com.quenlor.processcoordination.PublishBinaryData2", &sharedmemory::OnPublishBinaryData2},
    {"com.quenlor.processcoordination.CreateBinaryDataAlias2", &sharedmemory::OnCreateBinaryDataAlias2},
    {"com.quenlor.processcoordination.PublishBinaryDataGenerationError2",
     &sharedmemory::OnPublishBinaryDataGenerationError2},
    {"com.quenlor.processcoordination.DropReferenceToBinaryData2",
     &sharedmemory::OnDropReferenceToBinaryData2},
    {"com.quenlor.processcoordination.GetBinaryDataIfAvailable", &sharedmemory::OnGetBinaryDataIfAvailable},
    {"com.quenlor.processcoordination.GetBinaryDataWhenAvailable",
     &sharedmemory::OnGetBinaryDataWhenAvailable},
    {"com.quenlor.processcoordination.IsBinaryDataCurrentlyWanted",
     &sharedmemory::OnIsBinaryDataCurrentlyWanted},
};

}  // namespace

void RegisterBrokerHandlers() {
  for (const Entry& entry : kHandlers) {
    zelmarshal::MessageRegistrar::Instance()->Register(entry.method,
                                                       boost::make_shared<TableHandler>(entry.function));
  }
}

}  // namespace orvellamanager
