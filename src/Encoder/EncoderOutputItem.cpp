/*
 * Holds what the server said of one output item and sends changes to that item. The getters answer
 * from the values stored by Init, while the setters build a call that starts with the item's id
 * and pass it to Send. A setter changes no member here and gets no answer, so the getters keep
 * returning the values from Init whatever was sent.
 */
#include "orvella/EncoderOutputItem.h"

#include "Encoder/EncoderConverters.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"

namespace orvella {

EncoderOutputItem::EncoderOutputItem(boost::shared_ptr<zeltransport::SocketTransport> transport,
                                     boost::shared_ptr<zeltransport::Session> session,
                                     boost::shared_ptr<zelmarshal::RPCClient> rpcClient)
    : mTransport(std::move(transport)), mSession(std::move(session)), mRPCClient(std::move(rpcClient)) {}

// The copy gets neither the values of Init nor a client, so its setters send nothing; assignment
// copies both.
EncoderOutputItem::EncoderOutputItem(const EncoderOutputItem& /*other*/) {}

EncoderOutputItem& EncoderOutputItem::operator=(const EncoderOutputItem& other) = default;

EncoderOutputItem::~EncoderOutputItem() = default;

// Must run before a setter, because mID names the item in each call. The two integers are file
// type, then class id, and share one type, so swapped arguments would compile.
void EncoderOutputItem::Init(const Guid& id, const UTF16String& formatName, std::uint32_t fileType,
                             std::uint32_t classID, const PresetInfoMap& presetList) {
  mID = id;
  mFormatName = formatName;
  mFileType = fileType;
  mClassID = classID;
  mPresetList = presetList;
}

Guid EncoderOutputItem::GetID() const { return mID; }
UTF16String EncoderOutputItem::GetFormatName() const { return mFormatName; }
std::uint32_t EncoderOutputItem::GetFileType() const { return mFileType; }
std::uint32_t EncoderOutputItem::GetClassID() const { return mClassID; }
// Replaces what the caller's map held; nothing is merged.
void EncoderOutputItem::GetPresetList(PresetInfoMap& presetList) const { presetList = mPresetList; }

void EncoderOutputItem::SetPreset(const Guid& presetID) {
  Send(BuildCallWithTwoGuids(methods::kSetPreset, mID, presetID));
}
// Only the full path travels, not the contents of the file.
void EncoderOutputItem::SetPresetFile(const File& presetFile) {
  Send(BuildCallWithGuidAndFile(methods::kSetPresetFile, mID, presetFile));
}
// Both points have the same type, so only their position tells the start from the end.
void EncoderOutputItem::SetWorkArea(std::uint32_t workAreaType, const Time& inPoint, const Time& outPoint) {
  Send(BuildCallWithGuidULongAndTwoTimes(methods::kSetWorkArea, mID, workAreaType, inPoint, outPoint));
}
// The flags go out sign-extended to 64 bits: 0x80000000 is sent as 18446744071562067968, not as
// 2147483648.
void EncoderOutputItem::SetEncodeFlags(EncoderFlags flags) {
  Send(BuildCallWithGuidAndEncoderFlags(methods::kSetEncodeFlags, mID, flags));
}
void EncoderOutputItem::SetProjectName(const UTF16String& projectName) {
  Send(BuildCallWithGuidAndUTF16String(methods::kSetProjectName, mID, projectName));
}
void EncoderOutputItem::SetXMPData(const UTF16String& xmpData) {
  Send(BuildCallWithGuidAndUTF16String(methods::kSetXMPData, mID, xmpData));
}
void EncoderOutputItem::SetTopLevelXMPThinningProfile(const UTF16String& profile) {
  Send(BuildCallWithGuidAndUTF16String(methods::kSetTopLevelXMPThinningProfile, mID, profile));
}
void EncoderOutputItem::SetPantryXMPThinningProfile(const UTF16String& profile) {
  Send(BuildCallWithGuidAndUTF16String(methods::kSetPantryXMPThinningProfile, mID, profile));
}
void EncoderOutputItem::SetXMPExportOptions(const std::uint32_t& options) {
  Send(BuildCallWithGuidAndULong(methods::kSetXMPExportOptions, mID, options));
}
// Takes text and not a File, so the string is sent as the caller wrote it, with no conversion to a
// full path.
void EncoderOutputItem::SetSessionFile(const UTF16String& sessionFile) {
  Send(BuildCallWithGuidAndUTF16String(methods::kSetSessionFile, mID, sessionFile));
}
void EncoderOutputItem::SetIsTranscode(bool isTranscode) {
  Send(BuildCallWithGuidAndBool(methods::kSetIsTranscode, mID, isTranscode));
}
void EncoderOutputItem::SetTranscodeSourceCodec(std::uint32_t codec) {
  Send(BuildCallWithGuidAndULong(methods::kSetTranscodeSourceCodec, mID, codec));
}

// Without a client the call is dropped silently. With one it goes as a notification, so a setter
// cannot learn whether the server accepted it.
void EncoderOutputItem::Send(const zelcore::serialization::Value& call) const {
  if (mRPCClient) mRPCClient->SendNotification(call);
}

}  // namespace orvella
