#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ItemInfo.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Types.h"

namespace orvella {

class ServerReconnect;

/// One container (a bin or folder) of a project open in a server application: its name, its id
/// and the items directly inside it, in the server's order. An item's id may be given to the
/// project's source and container requests.
///
/// Made by Project::GetContainer and held by a boost::shared_ptr. Reconnection: once the link's
/// server has been found again (status kConnectionStatusSuccess) the container asks for itself
/// afresh, behind the traffic held back during the reconnection. When the name, the id or the item
/// list (names, ids, types, order) has changed, the container callback gets (0, a new Container);
/// the container record's own type is not compared. A failed reconnection, and a failed or
/// unreadable answer, give (1, empty pointer). The old Container keeps its values. Reports reach the
/// container only between the first Init and the start of its destructor; others are dropped. The
/// answer to the renewed request is reported even when the Container has died meanwhile.
///
/// Threads: every member may be called from any thread; a small lock keeps the getters, Init and a
/// report from seeing half of each other. The callback runs on the thread that delivers the status
/// report or the answer, with no lock of the library held; it must not be empty. Destroying the
/// Container never waits for a callback on another thread. Nothing here throws of its own; what
/// the callback throws is traced.
class ORVELLA_API Container {
 public:
  using Ptr = boost::shared_ptr<Container>;
  using ContainerCallback = boost::function2<void, ConnectionStatus, boost::shared_ptr<Container>>;

  /// Registers for the status reports of `reconnect`; sends nothing. File, name and items start
  /// empty and the id zero.
  Container(boost::shared_ptr<ServerReconnect> reconnect, const ContainerCallback& callback);
  /// Copies the values and the registration id, kept as it always was: the copy gets no reports of
  /// its own, and destroying it removes the original's registration.
  Container(const Container& other);
  Container& operator=(const Container&) = delete;
  /// Stops the status reports first.
  virtual ~Container();

  /// Sets the project file, the container's name and id (its type is not kept) and its items; a
  /// later call replaces them.
  virtual void Init(const zelcore::filesupport::File& project, const ItemInfo& container,
                    const std::vector<ItemInfo>& items);

  zelcore::utility::Guid GetID() const;
  UTF16String GetName() const;
  std::vector<ItemInfo> GetContainedItems() const;

 private:
  struct ORVELLA_HIDDEN State;

  boost::shared_ptr<State> mState;
  zelcore::utility::Guid mStatusCallbackID;
};

}  // namespace orvella
