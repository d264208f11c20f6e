#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "orvella/Export.h"
#include "orvella/SourceInfo.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Types.h"
#include "zelmarshal/Responder.h"

namespace orvella::server {

/// The base of a host's own project, served to other applications under the ten project methods
/// of the application protocol ("com.quenlor.orvella.GetContainer" … "GetProjectSnapshot").
///
/// While it serves, calls that reach the process under these names (through the library's shared
/// RPC server) have their arguments read and go to the virtual operations below, directly on the
/// thread that delivers the call. A request whose argument is missing or of the wrong kind, a
/// description with a zero "scale" included, is answered -10004 ("Argument N expected convertible
/// to TYPE found HELD") and its operation is not called. A request operation answers through its
/// responder, now or later from any thread (a kept copy may answer later); every request is
/// answered exactly once, -10003 when the operation throws or drops the responder unanswered.
/// Notifications are never answered.
///
/// Starting and stopping: the default constructor registers and serves at once, as it always did;
/// a call that arrives before the derived object is complete would reach an unfinished object. A
/// derived class that may be called while it is being built constructs the base with
/// kStartServingLater and calls StartServing() last in its own constructor. Every derived class
/// calls StopServing() first in its destructor: it stops the calls and waits for those running on
/// other threads, so none reaches a half-destroyed object. A call that arrives once serving has
/// stopped is answered -10002 and reaches no operation. The base destructor stops too, for the
/// derived classes that do not.
///
/// Registration goes by name: the process holds one handler per method name, so the latest
/// instance to start serving gets the calls, and stopping any instance removes the ten names,
/// whichever instance registered them.
class ORVELLA_API Project {
 public:
  /// Registers the ten methods and serves at once.
  Project();
  /// Copies nothing and registers nothing, kept as it always was; destroying a copy still
  /// removes the ten names from the process's registry.
  Project(const Project& other);
  Project& operator=(const Project& other);
  /// Stops serving (see StopServing).
  virtual ~Project();

  /// Requests: answer with Responder::SendGeneralResult of an object whose "value" holds the
  /// result, or with Responder::SendError. GetContainer: {"iteminfo", "containeditems"};
  /// GetSource, CreateSource, CreateSourceFromXML: the complete description; IsSourceLinked: a
  /// bool; GetItemsAsXML: a UTF-8 text; GetProjectSnapshot: {"project", "source"}.
  virtual void GetContainer(zelmarshal::Responder& responder, const zelcore::filesupport::File& project,
                            const zelcore::utility::Guid& id) = 0;
  virtual void GetSource(zelmarshal::Responder& responder, const zelcore::filesupport::File& project,
                         const zelcore::utility::Guid& id) = 0;
  virtual void CreateSource(zelmarshal::Responder& responder, const zelcore::filesupport::File& project,
                            const SourceInfo& description) = 0;
  virtual void CreateSourceFromXML(zelmarshal::Responder& responder,
                                   const zelcore::filesupport::File& project, const UTF8String& xml,
                                   const SourceInfo& description) = 0;
  /// A notification; by default nothing happens.
  virtual void CreateItemsFromXML(const UTF8String& xml);
  virtual void ShowSource(const zelcore::filesupport::File& project, const zelcore::utility::Guid& id) = 0;
  virtual void SendFile(const zelcore::filesupport::File& project,
                        const zelcore::filesupport::File& file) = 0;
  virtual void IsSourceLinked(zelmarshal::Responder& responder, const zelcore::filesupport::File& project,
                              const zelcore::utility::Guid& id) = 0;
  /// By default answers -1 "Unimplemented.".
  virtual void GetItemsAsXML(zelmarshal::Responder& responder, const zelcore::filesupport::File& project,
                             const std::vector<zelcore::utility::Guid>& ids);
  /// By default answers -1 "unimplemented" (the two default texts differ, as they always have).
  virtual void GetProjectSnapshot(zelmarshal::Responder& responder, const zelcore::filesupport::File& project,
                                  const zelcore::utility::Guid& id);

 protected:
  struct StartServingLater {};
  static constexpr StartServingLater kStartServingLater{};

  /// Registers nothing until StartServing.
  explicit Project(StartServingLater);

  /// Registers the ten methods and lets calls through. Does nothing once serving has stopped.
  void StartServing();
  /// Lets no further call through, removes the ten names and waits until the calls running on
  /// other threads have returned; one running on the calling thread (an operation destroying its
  /// own project) is not waited for. Idempotent. Hold no lock here that an operation takes.
  void StopServing();

 private:
  struct Gate;

  boost::shared_ptr<Gate> mGate;
};

}  // namespace orvella::server
