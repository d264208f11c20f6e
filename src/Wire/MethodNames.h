#pragma once

/// The name of every method the library sends, serves or registers, each spelt once here.
/// Handlers named by a fresh Guid are not listed: their names are made at run time.
namespace orvella::methods {

/// The application protocol and the broker's link requests.
inline constexpr char kAddFileItem[] = "com.quenlor.orvella.AddFileItem";
inline constexpr char kAddFileItem1[] = "com.quenlor.orvella.AddFileItem_1";
inline constexpr char kAddFileItem2[] = "com.quenlor.orvella.AddFileItem_2";
inline constexpr char kAddOrvellaItem[] = "com.quenlor.orvella.AddOrvellaItem";
inline constexpr char kAddOrvellaItem1[] = "com.quenlor.orvella.AddOrvellaItem_1";
inline constexpr char kAddOrvellaItem2[] = "com.quenlor.orvella.AddOrvellaItem_2";
inline constexpr char kAddOutputItem[] = "com.quenlor.orvella.AddOutputItem";
inline constexpr char kBringBatchToFocus[] = "com.quenlor.orvella.BringBatchToFocus";
inline constexpr char kCacheFramesToDisk[] = "com.quenlor.orvella.CacheFramesToDisk";
inline constexpr char kCancelAllCacheFramesToDisk[] = "com.quenlor.orvella.CancelAllCacheFramesToDisk";
inline constexpr char kCancelAudioRender[] = "com.quenlor.orvella.CancelAudioRender";
inline constexpr char kCancelEncode[] = "com.quenlor.orvella.CancelEncode";
inline constexpr char kCancelVideoRender[] = "com.quenlor.orvella.CancelVideoRender";
inline constexpr char kCloseFile[] = "com.quenlor.orvella.CloseFile";
inline constexpr char kCloseProject[] = "com.quenlor.orvella.CloseProject";
inline constexpr char kConnectToEncoderServer[] = "com.quenlor.orvella.ConnectToEncoderServer";
inline constexpr char kConnectToEncoderServerWithVersion[] =
    "com.quenlor.orvella.ConnectToEncoderServerWithVersion";
inline constexpr char kConnectToOXServer[] = "com.quenlor.orvella.ConnectToOXServer";
inline constexpr char kConnectToOXServerWithVersion[] = "com.quenlor.orvella.ConnectToOXServerWithVersion";
inline constexpr char kConnectToServer[] = "com.quenlor.orvella.ConnectToServer";
inline constexpr char kConnectToServerWithVersion[] = "com.quenlor.orvella.ConnectToServerWithVersion";
inline constexpr char kConnectToVdrServer[] = "com.quenlor.orvella.ConnectToVdrServer";
inline constexpr char kConnectToVdrServerWithVersion[] = "com.quenlor.orvella.ConnectToVdrServerWithVersion";
inline constexpr char kCreateAudioRenderingSession[] = "com.quenlor.orvella.CreateAudioRenderingSession";
inline constexpr char kCreateCorvanaAudioRenderingSession[] =
    "com.quenlor.orvella.CreateCorvanaAudioRenderingSession";
inline constexpr char kCreateCorvanaVideoRenderingSession[] =
    "com.quenlor.orvella.CreateCorvanaVideoRenderingSession";
inline constexpr char kCreateFileGroup[] = "com.quenlor.orvella.CreateFileGroup";
inline constexpr char kCreateItemsFromXML[] = "com.quenlor.orvella.CreateItemsFromXML";
inline constexpr char kCreateNamedServerLink[] = "com.quenlor.orvella.CreateNamedServerLink";
inline constexpr char kCreateNamedServerLinkWithVersion[] =
    "com.quenlor.orvella.CreateNamedServerLinkWithVersion";
inline constexpr char kCreateOXHeadedLink[] = "com.quenlor.orvella.CreateOXHeadedLink";
inline constexpr char kCreateOXOrvella[] = "com.quenlor.orvella.CreateOXOrvella";
inline constexpr char kCreateOXOrvellaForCorvana[] = "com.quenlor.orvella.CreateOXOrvellaForCorvana";
inline constexpr char kCreateOXSelflink[] = "com.quenlor.orvella.CreateOXSelflink";
inline constexpr char kCreateOrvellaGroup[] = "com.quenlor.orvella.CreateOrvellaGroup";
inline constexpr char kCreateProject[] = "com.quenlor.orvella.CreateProject";
inline constexpr char kCreateSource[] = "com.quenlor.orvella.CreateSource";
inline constexpr char kCreateSourceFromXML[] = "com.quenlor.orvella.CreateSourceFromXML";
inline constexpr char kCreateVdrHeadedLink[] = "com.quenlor.orvella.CreateVdrHeadedLink";
inline constexpr char kCreateVdrOrvella[] = "com.quenlor.orvella.CreateVdrOrvella";
inline constexpr char kCreateVdrOrvellaForCorvana[] = "com.quenlor.orvella.CreateVdrOrvellaForCorvana";
inline constexpr char kCreateVideoRenderingSession[] = "com.quenlor.orvella.CreateVideoRenderingSession";
inline constexpr char kDeleteCacheAfterCompletion[] = "com.quenlor.orvella.DeleteCacheAfterCompletion";
inline constexpr char kDisposeAudioRenderingSession[] = "com.quenlor.orvella.DisposeAudioRenderingSession";
inline constexpr char kDisposeVideoRenderingSession[] = "com.quenlor.orvella.DisposeVideoRenderingSession";
inline constexpr char kDoesSourceContainLink[] = "com.quenlor.orvella.DoesSourceContainLink";
inline constexpr char kGetConformAudio[] = "com.quenlor.orvella.GetConformAudio";
inline constexpr char kGetContainer[] = "com.quenlor.orvella.GetContainer";
inline constexpr char kGetExporterSettings[] = "com.quenlor.orvella.GetExporterSettings";
inline constexpr char kGetExporterSettingsSummary[] = "com.quenlor.orvella.GetExporterSettingsSummary";
inline constexpr char kGetItemsAsXML[] = "com.quenlor.orvella.GetItemsAsXML";
inline constexpr char kGetMediaAcceleratorPath[] = "com.quenlor.orvella.GetMediaAcceleratorPath";
inline constexpr char kGetOpenProject[] = "com.quenlor.orvella.GetOpenProject";
inline constexpr char kGetOutputFiles[] = "com.quenlor.orvella.GetOutputFiles";
inline constexpr char kGetProjectSnapshot[] = "com.quenlor.orvella.GetProjectSnapshot";
inline constexpr char kGetSource[] = "com.quenlor.orvella.GetSource";
inline constexpr char kGetXMLDescription[] = "com.quenlor.orvella.GetXMLDescription";
inline constexpr char kIsBatchRunning[] = "com.quenlor.orvella.IsBatchRunning";
inline constexpr char kIsSourceLinked[] = "com.quenlor.orvella.IsSourceLinked";
inline constexpr char kOpenCorvanaAsset[] = "com.quenlor.orvella.OpenCorvanaAsset";
inline constexpr char kOpenFile[] = "com.quenlor.orvella.OpenFile";
inline constexpr char kOpenProject[] = "com.quenlor.orvella.OpenProject";
inline constexpr char kOpenProjectWithJSON[] = "com.quenlor.orvella.OpenProjectWithJSON";
inline constexpr char kPauseBatch[] = "com.quenlor.orvella.PauseBatch";
inline constexpr char kPauseCacheFramesToDisk[] = "com.quenlor.orvella.PauseCacheFramesToDisk";
inline constexpr char kPurgeMemory[] = "com.quenlor.orvella.PurgeMemory";
inline constexpr char kPurgeMemoryEx[] = "com.quenlor.orvella.PurgeMemoryEx";
inline constexpr char kQueryState[] = "com.quenlor.orvella.QueryState";
inline constexpr char kRegisterCodecInvocation[] = "com.quenlor.orvella.RegisterCodecInvocation";
inline constexpr char kRegisterCorvanaServerStatusChange[] =
    "com.quenlor.orvella.RegisterCorvanaServerStatusChange";
inline constexpr char kRegisterEncoderServerCallbacks[] =
    "com.quenlor.orvella.RegisterEncoderServerCallbacks";
inline constexpr char kRegisterEncoderServerIngestCallbacks[] =
    "com.quenlor.orvella.RegisterEncoderServerIngestCallbacks";
inline constexpr char kRegisterServerProgress[] = "com.quenlor.orvella.RegisterServerProgress";
inline constexpr char kRegisterServerStatusChange[] = "com.quenlor.orvella.RegisterServerStatusChange";
inline constexpr char kRenderAudio[] = "com.quenlor.orvella.RenderAudio";
inline constexpr char kRenderAudioAtTime[] = "com.quenlor.orvella.RenderAudioAtTime";
inline constexpr char kRenderSessionVideo[] = "com.quenlor.orvella.RenderSessionVideo";
inline constexpr char kRenderSessionVideoDirect[] = "com.quenlor.orvella.RenderSessionVideoDirect";
inline constexpr char kRenderVideo[] = "com.quenlor.orvella.RenderVideo";
inline constexpr char kRenderVideoDirect[] = "com.quenlor.orvella.RenderVideoDirect";
inline constexpr char kRenderVideoForCorvana[] = "com.quenlor.orvella.RenderVideoForCorvana";
inline constexpr char kRenderXMP[] = "com.quenlor.orvella.RenderXMP";
inline constexpr char kRunBatch[] = "com.quenlor.orvella.RunBatch";
inline constexpr char kSendFile[] = "com.quenlor.orvella.SendFile";
inline constexpr char kSetConformAudio[] = "com.quenlor.orvella.SetConformAudio";
inline constexpr char kSetEncodeFlags[] = "com.quenlor.orvella.SetEncodeFlags";
inline constexpr char kSetEncoderProperties[] = "com.quenlor.orvella.SetEncoderProperties";
inline constexpr char kSetIsTranscode[] = "com.quenlor.orvella.SetIsTranscode";
inline constexpr char kSetMaximumMemoryLimit[] = "com.quenlor.orvella.SetMaximumMemoryLimit";
inline constexpr char kSetMediaAcceleratorPath[] = "com.quenlor.orvella.SetMediaAcceleratorPath";
inline constexpr char kSetPantryXMPThinningProfile[] = "com.quenlor.orvella.SetPantryXMPThinningProfile";
inline constexpr char kSetPreset[] = "com.quenlor.orvella.SetPreset";
inline constexpr char kSetPresetFile[] = "com.quenlor.orvella.SetPresetFile";
inline constexpr char kSetProjectName[] = "com.quenlor.orvella.SetProjectName";
inline constexpr char kSetSessionFile[] = "com.quenlor.orvella.SetSessionFile";
inline constexpr char kSetTopLevelXMPThinningProfile[] = "com.quenlor.orvella.SetTopLevelXMPThinningProfile";
inline constexpr char kSetTranscodeSourceCodec[] = "com.quenlor.orvella.SetTranscodeSourceCodec";
inline constexpr char kSetWorkArea[] = "com.quenlor.orvella.SetWorkArea";
inline constexpr char kSetXMP[] = "com.quenlor.orvella.SetXMP";
inline constexpr char kSetXMPData[] = "com.quenlor.orvella.SetXMPData";
inline constexpr char kSetXMPExportOptions[] = "com.quenlor.orvella.SetXMPExportOptions";
inline constexpr char kShowSource[] = "com.quenlor.orvella.ShowSource";
inline constexpr char kStopBatch[] = "com.quenlor.orvella.StopBatch";
inline constexpr char kUnRegisterCodecInvocation[] = "com.quenlor.orvella.UnRegisterCodecInvocation";
inline constexpr char kUnRegisterCorvanaServerStatusChange[] =
    "com.quenlor.orvella.UnRegisterCorvanaServerStatusChange";
inline constexpr char kUnRegisterEncoderServerCallbacks[] =
    "com.quenlor.orvella.UnRegisterEncoderServerCallbacks";
inline constexpr char kUnRegisterServerProgress[] = "com.quenlor.orvella.UnRegisterServerProgress";
inline constexpr char kUnRegisterServerStatusChange[] = "com.quenlor.orvella.UnRegisterServerStatusChange";

/// Shared memory, with the broker.
namespace coordination {

inline constexpr char kAllocateBinaryData[] = "com.quenlor.processcoordination.AllocateBinaryData";
inline constexpr char kBinaryDataArrived[] = "com.quenlor.processcoordination.BinaryDataArrived";
inline constexpr char kCancelPollForAvailableData[] =
    "com.quenlor.processcoordination.CancelPollForAvailableData";
inline constexpr char kCreateBinaryDataAlias2[] = "com.quenlor.processcoordination.CreateBinaryDataAlias2";
inline constexpr char kDropReferenceToBinaryData2[] =
    "com.quenlor.processcoordination.DropReferenceToBinaryData2";
inline constexpr char kGetBinaryDataIfAvailable[] =
    "com.quenlor.processcoordination.GetBinaryDataIfAvailable";
inline constexpr char kGetBinaryDataWhenAvailable[] =
    "com.quenlor.processcoordination.GetBinaryDataWhenAvailable";
inline constexpr char kIsBinaryDataCurrentlyWanted[] =
    "com.quenlor.processcoordination.IsBinaryDataCurrentlyWanted";
inline constexpr char kPublishBinaryData2[] = "com.quenlor.processcoordination.PublishBinaryData2";
inline constexpr char kPublishBinaryDataGenerationError2[] =
    "com.quenlor.processcoordination.PublishBinaryDataGenerationError2";

}  // namespace coordination

/// The broker's memory budget.
namespace balancer {

inline constexpr char kRegisterApplication[] = "com.quenlor.memorybalancer.RegisterApplication";
inline constexpr char kSetApplicationState[] = "com.quenlor.memorybalancer.SetApplicationState";
inline constexpr char kSetMemoryToUseForOtherApplications[] =
    "com.quenlor.memorybalancer.SetMemoryToUseForOtherApplications";

}  // namespace balancer
}  // namespace orvella::methods
