#pragma once

#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "orvella/EncoderRecords.h"
#include "orvella/Export.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Types.h"
#include "zelmarshal/RPCClient.h"
#include "zeltransport/Session.h"
#include "zeltransport/SocketTransport.h"

namespace orvella {

/// One output of an encoder group on the encoding server, as EncoderGroup::AddOutputItem hands it
/// over: its id, its format and encoder, and the presets offered for it.
///
/// The getters answer from what the server said when the output was added. Each setter changes the
/// output on the server: it sends one notification with the item's id and the value, on the
/// caller's thread, never waits and reports nothing; the item keeps nothing of it. An item without
/// an RPC client (a copy-constructed one) sends nothing. Getters and setters may be called from any
/// thread; assignment is not synchronised with them.
class ORVELLA_API EncoderOutputItem {
 public:
  using Time = boost::rational<std::int64_t>;

  /// Keeps the three; the item is empty (null id, no format, no presets) until Init.
  EncoderOutputItem(boost::shared_ptr<zeltransport::SocketTransport> transport,
                    boost::shared_ptr<zeltransport::Session> session,
                    boost::shared_ptr<zelmarshal::RPCClient> rpcClient);
  /// Copies nothing, on purpose: the copy is an empty item without connection.
  EncoderOutputItem(const EncoderOutputItem& other);
  /// Copies everything; both then send on the same client with the same id.
  EncoderOutputItem& operator=(const EncoderOutputItem& other);
  /// Tells the server nothing.
  virtual ~EncoderOutputItem();

  /// Replaces the description, the old presets included.
  void Init(const zelcore::utility::Guid& id, const UTF16String& formatName, std::uint32_t fileType,
            std::uint32_t classID, const PresetInfoMap& presetList);

  virtual zelcore::utility::Guid GetID() const;
  virtual UTF16String GetFormatName() const;
  virtual std::uint32_t GetFileType() const;
  virtual std::uint32_t GetClassID() const;
  /// Replaces the content of `presetList` with the item's presets.
  virtual void GetPresetList(PresetInfoMap& presetList) const;

  virtual void SetPreset(const zelcore::utility::Guid& presetID);
  /// Sends the file's full path.
  virtual void SetPresetFile(const zelcore::filesupport::File& presetFile);
  virtual void SetWorkArea(std::uint32_t workAreaType, const Time& inPoint, const Time& outPoint);
  /// The flags travel sign-extended to 64 bits: -1 is sent as 18446744073709551615.
  virtual void SetEncodeFlags(EncoderFlags flags);
  virtual void SetProjectName(const UTF16String& projectName);
  virtual void SetXMPData(const UTF16String& xmpData);
  virtual void SetTopLevelXMPThinningProfile(const UTF16String& profile);
  virtual void SetPantryXMPThinningProfile(const UTF16String& profile);
  virtual void SetXMPExportOptions(const std::uint32_t& options);
  /// Sends the text as it is, not as a file path.
  virtual void SetSessionFile(const UTF16String& sessionFile);
  virtual void SetIsTranscode(bool isTranscode);
  virtual void SetTranscodeSourceCodec(std::uint32_t codec);

 private:
  void Send(const zelcore::serialization::Value& call) const;

  boost::shared_ptr<zeltransport::SocketTransport> mTransport;
  boost::shared_ptr<zeltransport::Session> mSession;
  boost::shared_ptr<zelmarshal::RPCClient> mRPCClient;
  zelcore::utility::Guid mID;
  UTF16String mFormatName;
  std::uint32_t mFileType = 0;
  std::uint32_t mClassID = 0;
  PresetInfoMap mPresetList;
};

}  // namespace orvella
