#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "orvella/EncoderRecords.h"
#include "orvella/Export.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Types.h"
#include "zelmarshal/RPCClient.h"
#include "zeltransport/Session.h"
#include "zeltransport/SocketTransport.h"

namespace orvella {

/// One preset of an encoder on the encoding server, as EncoderServer::GetPresetsForFormat hands it
/// over. The getters answer from the server's description; the three requests ask the server.
///
/// Each request returns at once and calls its callback once, with 0 and the answer, or with -1 and
/// an empty value when the request failed or its reply could not be read. The callback runs on the
/// thread that delivers the reply, also after the preset is gone; only a preset without an RPC
/// client (a copy-constructed one) calls it at once, inside the request, with -1. The callback must
/// not be empty. Requests cannot be cancelled. May be used from any thread.
class ORVELLA_API EncoderPreset {
 public:
  using SettingsCallback = boost::function<void(std::int32_t status, const std::string& settings)>;
  using SummaryCallback = boost::function<void(std::int32_t status, const UTF16String& summary)>;
  using FileVector = zelcore::utility::SmallBlockAllocator::vector<zelcore::filesupport::File>;
  using OutputFilesCallback = boost::function<void(std::int32_t status, const FileVector& files)>;

  EncoderPreset(boost::shared_ptr<zeltransport::SocketTransport> transport,
                boost::shared_ptr<zeltransport::Session> session,
                boost::shared_ptr<zelmarshal::RPCClient> rpcClient);
  /// Copies nothing, on purpose: the copy has no connection, a null id, no name, 0 and false.
  EncoderPreset(const EncoderPreset& other);
  EncoderPreset& operator=(const EncoderPreset& other);
  /// Tells the server nothing.
  virtual ~EncoderPreset();

  void Init(const zelcore::utility::Guid& id, const UTF16String& name, PresetType type, bool isMatchSource,
            bool doAudio, bool doVideo, std::uint32_t formatFileType, std::uint32_t formatClassID);

  const zelcore::utility::Guid& GetID() const { return mID; }
  const UTF16String& GetName() const { return mName; }
  PresetType GetType() const { return mType; }
  bool IsMatchSource() const { return mIsMatchSource; }
  bool GetDoAudio() const { return mDoAudio; }
  bool GetDoVideo() const { return mDoVideo; }
  std::uint32_t GetFormatFileType() const { return mFormatFileType; }
  std::uint32_t GetFormatClassID() const { return mFormatClassID; }

  /// The exporter settings, the reply's UTF-8 bytes unchanged.
  void GetExporterSettings(const SettingsCallback& callback) const;
  void GetExporterSettingsSummary(const SummaryCallback& callback) const;
  /// The files the preset would write for `file`.
  void GetOutputFiles(const zelcore::filesupport::File& file, const OutputFilesCallback& callback) const;

 private:
  template <typename Result, typename Callback, typename Read>
  void Ask(const zelcore::serialization::Value& call, const Callback& callback, Read read) const;

  boost::shared_ptr<zeltransport::SocketTransport> mTransport;
  boost::shared_ptr<zeltransport::Session> mSession;
  boost::shared_ptr<zelmarshal::RPCClient> mRPCClient;
  zelcore::utility::Guid mID;
  UTF16String mName;
  PresetType mType{};
  bool mIsMatchSource = false;
  bool mDoAudio = false;
  bool mDoVideo = false;
  std::uint32_t mFormatFileType = 0;
  std::uint32_t mFormatClassID = 0;
};

}  // namespace orvella
