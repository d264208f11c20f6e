#pragma once

#include <boost/rational.hpp>
#include <cstdint>
#include <map>

#include "orvella/ServerInfo.h"
#include "zelcore/Guid.h"
#include "zelcore/Types.h"

/// The values the encoder client and the encoding server exchange. Plain values; not synchronised.
/// Numbers whose meaning belongs to the encoding server (products, flags, preset kinds, file types,
/// class ids, states) pass through the library unchanged.
namespace orvella {

/// What the host means to make of a queued item or group; the server's value, passed through.
enum PointProduct : std::int32_t {};
/// Encoding flags; the server's value, passed through.
enum EncoderFlags : std::int32_t {};
/// The kind of a preset; the server's value, passed through.
enum PresetType : std::int32_t {};

/// The encoder of an output format, named by its two numbers. Requests that carry both send the
/// class id first.
struct EncoderTypeInfo {
  std::uint32_t mFileType = 0;
  std::uint32_t mClassID = 0;
};

/// One output format the server offers.
struct EncoderInfo {
  EncoderTypeInfo mEncoderType;
  bool mHideInUI = false;
  UTF16String mDefaultExtension;
};

/// Format name to format.
using EncoderFormatList = std::map<UTF16String, EncoderInfo>;

/// One preset of an encoder.
struct PresetInfo {
  zelcore::utility::Guid mID;
  UTF16String mName;
  PresetType mType{};
  bool mIsMatchSource = false;
  bool mDoAudio = false;
  bool mDoVideo = false;
};

/// Preset id to preset, in id order.
using PresetInfoMap = std::map<zelcore::utility::Guid, PresetInfo>;

/// The server's description of an output item: its id, format, encoder and presets.
struct EncoderOutputItemInfo {
  PresetInfoMap mPresetList;
  UTF16String mFormatName;
  EncoderTypeInfo mEncoderType;
  zelcore::utility::Guid mEncoderID;
};

/// The part of an item to encode, and how.
struct EncoderProperties {
  boost::rational<std::int64_t> mTimeIn;
  boost::rational<std::int64_t> mTimeOut;
  EncoderFlags mFlags{};
};

}  // namespace orvella
