#include "Links/SourceOpenErrorText.h"

#include "zelcore/Localizer.h"

namespace orvella {

namespace {

constexpr std::int32_t kFirstImporterError = 10000;

// Indexed by code - 10000; the empty row (10003) takes the general text.
constexpr const char* kImporterErrors[] = {
    "$$$/orvella/FileServer/SourceOpenError/ImporterTooLarge=File video dimensions (width/height) too large.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterBadFile=Unsupported format or damaged file.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterMemory=The importer reported memory errors.",
    nullptr,
    "$$$/orvella/FileServer/SourceOpenError/ImporterNoContent=The file appears to have no media data.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterBadRate=Unsupported audio rate in file.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterBadCompression=Unsupported compression in file.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterBadCodec=Codec missing or unavailable.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterMissingComponent=A component required to use the file is "
    "missing.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterTooManyAudioChannels=The file contains too many audio "
    "channels.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterFileShareViolation=The file is already in use. Close "
    "other "
    "programs that may be using the file and try again.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterDRMControlled=The file cannot be opened because it is "
    "under "
    "rights management.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterBadFileHeader=The file cannot be opened because of a "
    "header "
    "error.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterUnsupportedCompression=The file has an unsupported "
    "compression type.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterFileOpenFailed=We were unable to open the file on disk.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterFileHasNoImportableStreams=The file has no audio or "
    "video "
    "streams.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterFileReadFailed=A read from an open file failed.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterUnsupportedAudioFormat=The file contains an unsupported "
    "audio format.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterUnsupportedVideoBitDepth=The video bit depth of this "
    "file "
    "is unsupported.",
    "$$$/orvella/FileServer/SourceOpenError/ImporterDecompressionError=There was an error decompressing "
    "audio "
    "or video.",
};
constexpr std::int32_t kImporterErrorCount = sizeof kImporterErrors / sizeof kImporterErrors[0];

// The RPC layer's failures: a reply that cannot be read (-10004) down to no session (-10001).
constexpr std::int32_t kFirstConnectionError = -10004;
constexpr std::int32_t kLastConnectionError = -10001;

constexpr char kConnectionTerminated[] =
    "$$$/orvella/FileServer/SourceOpenError/ConnectionTerminated=An error occurred while communicating with "
    "another process.";
constexpr char kUnknown[] = "$$$/orvella/FileServer/SourceOpenError/Unknown=An unknown error occurred.";

const char* LocalisationStringFor(std::int32_t code) {
  if (code >= kFirstImporterError && code < kFirstImporterError + kImporterErrorCount) {
    if (const char* text = kImporterErrors[code - kFirstImporterError]) {
      return text;
    }
    return kUnknown;
  }
  if (code >= kFirstConnectionError && code <= kLastConnectionError) {
    return kConnectionTerminated;
  }
  return kUnknown;
}

}  // namespace

UTF16String GetSourceOpenErrorText(const std::int32_t& code) {
  return zelcore::config::Localizer::Get(LocalisationStringFor(code));
}

}  // namespace orvella
