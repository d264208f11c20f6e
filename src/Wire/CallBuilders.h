#pragma once

#include <cstdint>

#include "Wire/AssetConverters.h"
#include "Wire/BasicConverters.h"
#include "Wire/RenderOptionsConverters.h"
#include "Wire/ServerConnectionConverters.h"
#include "Wire/SourceInfoConverters.h"

/// The argument lists the library sends. `MakeXArguments(args...)` gives the argument array, each
/// argument in its form and in parameter order; `BuildCallWithX(method, args...)` gives the call
/// [method, arguments] to hand to an RPC client. Arguments are copied; the values may die at once.
/// An endpoint argument is a ServerConnection, for the register calls the process's own.
namespace orvella {

inline constexpr ArgumentsOf<> MakeNoArguments;
inline constexpr ArgumentsOf<bool> MakeBoolArguments;
inline constexpr ArgumentsOf<Guid> MakeGuidArguments;
inline constexpr ArgumentsOf<Guid, Guid> MakeTwoGuidsArguments;
inline constexpr ArgumentsOf<std::uint64_t> MakeUInt64Arguments;
inline constexpr ArgumentsOf<UTF8String> MakeUTF8StringArguments;
inline constexpr ArgumentsOf<UTF16String> MakeUTF16StringArguments;
inline constexpr ArgumentsOf<UTF16String, Guid> MakeUTF16StringAndGuidArguments;
inline constexpr ArgumentsOf<File> MakeFileArguments;
inline constexpr ArgumentsOf<File, File> MakeTwoFilesArguments;
inline constexpr ArgumentsOf<File, Guid> MakeFileAndGuidArguments;
inline constexpr ArgumentsOf<File, Guid, Time, Time> MakeFileGuidAndTwoRationalsArguments;
inline constexpr ArgumentsOf<File, UTF8String> MakeFileAndUTF8StringArguments;
inline constexpr ArgumentsOf<File, GuidVector> MakeFileAndGuidVectorArguments;
inline constexpr ArgumentsOf<File, SourceInfo> MakeFileAndSourceInfoArguments;
inline constexpr ArgumentsOf<File, UTF8String, SourceInfo> MakeFileUTF8StringAndSourceInfoArguments;
inline constexpr ArgumentsOf<CorvanaAssetRequestInfo> MakeCorvanaAssetRequestInfoArguments;
inline constexpr ArgumentsOf<File, ServerConnection, bool> MakeFileServerConnectionAndBoolArguments;
inline constexpr ArgumentsOf<CorvanaAssetInfo, ServerConnection, bool>
    MakeCorvanaAssetInfoServerConnectionAndBoolArguments;
inline constexpr ArgumentsOf<Guid, ServerConnection> MakeGuidAndServerConnectionArguments;
inline constexpr ArgumentsOf<Guid, ServerConnection, File> MakeGuidServerConnectionAndFileArguments;
inline constexpr ArgumentsOf<Guid, ServerConnection, CorvanaAssetInfo>
    MakeGuidServerConnectionAndCorvanaAssetInfoArguments;
inline constexpr ArgumentsOf<ServerConnection> MakeServerConnectionArguments;
inline constexpr ArgumentsOf<Dir, UTF16String> MakeDirAndUTF16StringArguments;
inline constexpr ArgumentsOf<Guid, Guid, Time> MakeTwoGuidsAndTimeArguments;
inline constexpr ArgumentsOf<File, Guid, VideoRenderOptions> MakeFileGuidAndVideoRenderOptionsArguments;
inline constexpr ArgumentsOf<CorvanaAssetRequestInfo, VideoRenderOptions>
    MakeCorvanaAssetRequestInfoAndVideoRenderOptionsArguments;
inline constexpr ArgumentsOf<File, Guid, Guid, Time, VideoRenderOptions>
    MakeFileTwoGuidsTimeAndVideoRenderOptionsArguments;
inline constexpr ArgumentsOf<CorvanaAssetRequestInfo, Guid, Time, VideoRenderOptions>
    MakeCorvanaAssetRequestInfoGuidTimeAndVideoRenderOptionsArguments;
inline constexpr ArgumentsOf<File, Guid, Guid, Time, Guid> MakeFileTwoGuidsTimeAndGuidArguments;
inline constexpr ArgumentsOf<File, bool> MakeFileAndBoolArguments;
inline constexpr ArgumentsOf<File, ServerConnection, UTF16String>
    MakeFileServerConnectionAndUTF16StringArguments;
inline constexpr ArgumentsOf<File, std::int32_t, Guid, Time, Time, VideoRenderOptions>
    MakeFileLongGuidTwoRationalsAndVideoRenderOptionsArguments;

inline constexpr CallOf BuildCallWithNoArguments{MakeNoArguments};
inline constexpr CallOf BuildCallWithBool{MakeBoolArguments};
inline constexpr CallOf BuildCallWithGuid{MakeGuidArguments};
inline constexpr CallOf BuildCallWithTwoGuids{MakeTwoGuidsArguments};
inline constexpr CallOf BuildCallWithUInt64{MakeUInt64Arguments};
inline constexpr CallOf BuildCallWithUTF8String{MakeUTF8StringArguments};
inline constexpr CallOf BuildCallWithUTF16String{MakeUTF16StringArguments};
inline constexpr CallOf BuildCallWithUTF16StringAndGuid{MakeUTF16StringAndGuidArguments};
inline constexpr CallOf BuildCallWithFile{MakeFileArguments};
inline constexpr CallOf BuildCallWithTwoFiles{MakeTwoFilesArguments};
inline constexpr CallOf BuildCallWithFileAndGuid{MakeFileAndGuidArguments};
inline constexpr CallOf BuildCallWithFileGuidAndTwoRationals{MakeFileGuidAndTwoRationalsArguments};
inline constexpr CallOf BuildCallWithFileAndUTF8String{MakeFileAndUTF8StringArguments};
inline constexpr CallOf BuildCallWithFileAndGuidVector{MakeFileAndGuidVectorArguments};
inline constexpr CallOf BuildCallWithFileAndSourceInfo{MakeFileAndSourceInfoArguments};
inline constexpr CallOf BuildCallWithFileUTF8StringAndSourceInfo{MakeFileUTF8StringAndSourceInfoArguments};
inline constexpr CallOf BuildCallWithCorvanaAssetRequestInfo{MakeCorvanaAssetRequestInfoArguments};
inline constexpr CallOf BuildCallWithFileServerConnectionAndBool{MakeFileServerConnectionAndBoolArguments};
inline constexpr CallOf BuildCallWithCorvanaAssetInfoServerConnectionAndBool{
    MakeCorvanaAssetInfoServerConnectionAndBoolArguments};
inline constexpr CallOf BuildCallWithGuidAndServerConnection{MakeGuidAndServerConnectionArguments};
inline constexpr CallOf BuildCallWithGuidServerConnectionAndFile{MakeGuidServerConnectionAndFileArguments};
inline constexpr CallOf BuildCallWithGuidServerConnectionAndCorvanaAssetInfo{
    MakeGuidServerConnectionAndCorvanaAssetInfoArguments};
inline constexpr CallOf BuildCallWithServerConnection{MakeServerConnectionArguments};
inline constexpr CallOf BuildCallWithDirAndUTF16String{MakeDirAndUTF16StringArguments};
inline constexpr CallOf BuildCallWithTwoGuidsAndTime{MakeTwoGuidsAndTimeArguments};
inline constexpr CallOf BuildCallWithFileGuidAndVideoRenderOptions{
    MakeFileGuidAndVideoRenderOptionsArguments};
inline constexpr CallOf BuildCallWithCorvanaAssetRequestInfoAndVideoRenderOptions{
    MakeCorvanaAssetRequestInfoAndVideoRenderOptionsArguments};
inline constexpr CallOf BuildCallWithFileTwoGuidsTimeAndVideoRenderOptions{
    MakeFileTwoGuidsTimeAndVideoRenderOptionsArguments};
inline constexpr CallOf BuildCallWithCorvanaAssetRequestInfoGuidTimeAndVideoRenderOptions{
    MakeCorvanaAssetRequestInfoGuidTimeAndVideoRenderOptionsArguments};
inline constexpr CallOf BuildCallWithFileTwoGuidsTimeAndGuid{MakeFileTwoGuidsTimeAndGuidArguments};
inline constexpr CallOf BuildCallWithFileAndBool{MakeFileAndBoolArguments};
inline constexpr CallOf BuildCallWithFileServerConnectionAndUTF16String{
    MakeFileServerConnectionAndUTF16StringArguments};
inline constexpr CallOf BuildCallWithFileLongGuidTwoRationalsAndVideoRenderOptions{
    MakeFileLongGuidTwoRationalsAndVideoRenderOptionsArguments};

}  // namespace orvella
