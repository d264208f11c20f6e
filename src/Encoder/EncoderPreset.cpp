/*
 * Describes one preset and asks the server about it. Each query names the preset by its format's
 * class id, file type and own id, then goes through Ask, which reads the "value" entry of the
 * reply. The callback gets 0 and the result, or -1 and a default-constructed result.
 */
#include "orvella/EncoderPreset.h"

#include "Encoder/EncoderConverters.h"
#include "Encoder/EncoderQuery.h"
#include "Wire/MethodNames.h"

namespace orvella {

EncoderPreset::EncoderPreset(boost::shared_ptr<zeltransport::SocketTransport> transport,
                             boost::shared_ptr<zeltransport::Session> session,
                             boost::shared_ptr<zelmarshal::RPCClient> rpcClient)
    : mTransport(std::move(transport)), mSession(std::move(session)), mRPCClient(std::move(rpcClient)) {}

// A copy has no client and no description, so its queries answer -1 at once.
EncoderPreset::EncoderPreset(const EncoderPreset& /*other*/) {}

EncoderPreset& EncoderPreset::operator=(const EncoderPreset& other) = default;

EncoderPreset::~EncoderPreset() = default;

// The file type and class id are part of each query's key, so Init must come before the first
// query.
void EncoderPreset::Init(const Guid& id, const UTF16String& name, PresetType type, bool isMatchSource,
                         bool doAudio, bool doVideo, std::uint32_t formatFileType,
                         std::uint32_t formatClassID) {
  mID = id;
  mName = name;
  mType = type;
  mIsMatchSource = isMatchSource;
  mDoAudio = doAudio;
  mDoVideo = doVideo;
  mFormatFileType = formatFileType;
  mFormatClassID = formatClassID;
}

// Without a client the callback runs at once, here; otherwise on the thread of the reply.
template <typename Result, typename Callback, typename Read>
void EncoderPreset::Ask(const zelcore::serialization::Value& call, const Callback& callback,
                        Read read) const {
  // The callback may therefore run before the query returns; a caller must not hold a lock that
  // the callback also takes.
  if (!mRPCClient) {
    callback(-1, Result());
    return;
  }
  SendQuery<Result>(
      mRPCClient, call, callback,
      [read](const zelcore::serialization::Value& reply) { return read(reply, "value"); }, std::int32_t{0},
      std::int32_t{-1});
}

// The settings are read as UTF-8 text, the summary below as UTF-16; the getter passed to Ask must
// match the result type.
void EncoderPreset::GetExporterSettings(const SettingsCallback& callback) const {
  Ask<std::string>(
      BuildCallWithEncoderAndGuid(methods::kGetExporterSettings, mFormatClassID, mFormatFileType, mID),
      callback, GetUTF8StringProperty);
}

void EncoderPreset::GetExporterSettingsSummary(const SummaryCallback& callback) const {
  Ask<UTF16String>(
      BuildCallWithEncoderAndGuid(methods::kGetExporterSettingsSummary, mFormatClassID, mFormatFileType, mID),
      callback, GetUTF16StringProperty);
}

// An empty list alone does not tell a failure from an answer without files; the status does.
void EncoderPreset::GetOutputFiles(const File& file, const OutputFilesCallback& callback) const {
  Ask<FileVector>(
      BuildCallWithEncoderGuidAndFile(methods::kGetOutputFiles, mFormatClassID, mFormatFileType, mID, file),
      callback, GetFileVectorProperty);
}

}  // namespace orvella
