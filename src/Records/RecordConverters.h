#pragma once

#include "Records/ClientInfo.h"
#include "Records/ContainerInfo.h"
#include "Records/ProjectSnapshot.h"
#include "Records/ServerInfoRecord.h"
#include "Wire/ItemConverters.h"
#include "Wire/SourceInfoConverters.h"

/// The forms of the records that only the library writes (ClientInfo) or reads (the server's
/// connect answer, containers, project snapshots), and the calls and getters that carry them.
namespace orvella {

/// {"name", "appVersion", "protoVersion"}, as UTF-8. Never read.
template <>
struct WireFormat<ClientInfo> {
  static Value Write(const ClientInfo& value);
};

/// "servername", "serverapiversion" (either integer kind), "serverappversion" and
/// "supportsremotelinking" default when absent; "sourcetypes" must be present and an object of
/// texts, or the record cannot be read (WireCastError).
template <>
struct WireFormat<ServerInfoRecord> {
  static ServerInfoRecord Read(const Value& value);
};

/// {"iteminfo", "containeditems"}; an absent item reads as one of type 99.
template <>
struct WireFormat<projectprotocol::ContainerInfo> {
  static projectprotocol::ContainerInfo Read(const Value& value);
};

/// {"project", "source"}; absent parts read as an empty project and a default SourceInfo.
template <>
struct WireFormat<projectprotocol::ProjectSnapshot> {
  static projectprotocol::ProjectSnapshot Read(const Value& value);
};

inline constexpr WriterOf<ClientInfo> ClientInfoToAny;
inline constexpr ReaderOf<ServerInfoRecord> AnyToServerInfoRecord;
inline constexpr ReaderOf<projectprotocol::ContainerInfo> AnyToContainerInfo;
inline constexpr ReaderOf<projectprotocol::ProjectSnapshot> AnyToProjectSnapshot;

inline constexpr PropertyGetterOf<ServerInfoRecord> GetServerInfoRecordProperty;
inline constexpr PropertyGetterOf<projectprotocol::ContainerInfo> GetContainerInfoProperty;
inline constexpr PropertyGetterOf<projectprotocol::ProjectSnapshot> GetProjectSnapshotProperty;

inline constexpr ArgumentsOf<ClientInfo> MakeClientInfoArguments;
inline constexpr CallOf BuildCallWithClientInfo{MakeClientInfoArguments};

}  // namespace orvella
