/*
 * Keeps two tables of managed class and method handles, one for the core module and one for the
 * GameCenter module, and offers native functions that each call one managed method through a
 * handle of the core table. Static slot lists name what to resolve. A table's block of pointers is
 * built at the first call of its getter, which then registers the build and free functions. The
 * block is read as a struct, so row order and field order must agree. An Invoke function fetches
 * the table, adds its arguments in order and runs a ShimCall.
 */
#include "scripting/classes/CoreScriptingClasses.h"

#include <cstring>

#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/classes/ScriptingClassesTable.h"
#include "scripting/classes/ScriptingShimCall.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
// Row i names what handle i of the block stands for: row 0 is Allocator, row 22 is
// JobsUtility.InvokePanicFunction. The block is read as CoreScriptingClasses, so a row added,
// removed or moved here needs the same change at the same place in that struct. Rows with three
// values leave methodName null, which marks them as class rows for GetCoreScriptingClassByName.
// Nested classes are written Outer/Inner, as in ProfilerMarker/AutoScope, and a generic class
// carries its number of type parameters, as in ExposedReference`1. Method rows give a name only,
// without parameter types.
const ScriptingClassesSlot kCoreSlots[] = {
    {kOptionalClass, "Zeroza.Collections", "Allocator"},
    {kRequiredClass, "Zeroza.Collections", "DeallocateOnJobCompletionAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeContainerAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeContainerIsAtomicWriteOnlyAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeContainerIsReadOnlyAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeContainerNeedsThreadIndexAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeContainerSupportsDeallocateOnJobCompletionAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeContainerSupportsDeferredConvertListToArray"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeContainerSupportsMinMaxWriteRestrictionAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeDisableContainerSafetyRestrictionAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeDisableUnsafePtrRestrictionAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeSetClassTypeToNullOnScheduleAttribute"},
    {kRequiredClass, "Zeroza.Collections.LowLevel.Unsafe", "NativeSetThreadIndexAttribute"},
    {kRequiredClass, "Zeroza.Collections", "NativeDisableParallelForRestrictionAttribute"},
    {kRequiredClass, "Zeroza.Collections", "NativeFixedLengthAttribute"},
    {kRequiredClass, "Zeroza.Collections", "NativeMatchesParallelForLengthAttribute"},
    {kRequiredClass, "Zeroza.Collections", "ReadOnlyAttribute"},
    {kRequiredClass, "Zeroza.Collections", "WriteOnlyAttribute"},
    {kRequiredClass, "Zeroza.IO.LowLevel.Unsafe", "AsyncReadManagerMetricsFilters"},
    {kRequiredClass, "Zeroza.IO.LowLevel.Unsafe", "AsyncReadManagerRequestMetric"},
    {kRequiredClass, "Zeroza.IO.LowLevel.Unsafe", "FileState"},
    {kRequiredClass, "Zeroza.IO.LowLevel.Unsafe", "Priority"},
    {kRequiredMethod, "Zeroza.Jobs.LowLevel.Unsafe", "JobsUtility", "InvokePanicFunction"},
    {kOptionalClass, "Zeroza.Profiling.LowLevel.Unsafe", "ProfilerRecorderDescription"},
    {kOptionalClass, "Zeroza.Profiling.LowLevel.Unsafe", "ProfilerRecorderHandle"},
    {kOptionalClass, "Zeroza.Profiling.LowLevel.Unsafe", "ProfilerUnsafeUtility"},
    {kOptionalClass, "Zeroza.Profiling", "ProfilerCategory"},
    {kOptionalClass, "Zeroza.Profiling", "ProfilerMarker"},
    {kOptionalClass, "Zeroza.Profiling", "ProfilerMarker/AutoScope"},
    {kOptionalClass, "Zeroza.Profiling", "ProfilerRecorder"},
    {kOptionalClass, "Zeroza.Profiling", "ProfilerRecorderSample"},
    {kRequiredMethod, "ZerozaEngine._Scripting.APIUpdating", "APIUpdaterRuntimeHelpers", "GetMovedFromAttributeDataForType"},
    {kRequiredMethod, "ZerozaEngine._Scripting.APIUpdating", "APIUpdaterRuntimeHelpers", "GetObsoleteTypeRedirection"},
    {kRequiredClass, "ZerozaEngine", "AnimationCurve"},
    {kRequiredMethod, "ZerozaEngine", "Application", "Internal_ApplicationWantsToQuit"},
    {kRequiredMethod, "ZerozaEngine", "Application", "CallLogCallback"},
    {kRequiredMethod, "ZerozaEngine", "Application", "CallLowMemory"},
    {kRequiredMethod, "ZerozaEngine", "Application", "Internal_ApplicationQuit"},
    {kRequiredMethod, "ZerozaEngine", "Application", "Internal_ApplicationUnload"},
    {kRequiredMethod, "ZerozaEngine", "Application", "InvokeDeepLinkActivated"},
    {kRequiredMethod, "ZerozaEngine", "Application", "InvokeFocusChanged"},
    {kRequiredMethod, "ZerozaEngine", "Application", "InvokeOnBeforeRender"},
    {kRequiredClass, "ZerozaEngine", "AssemblyIsEditorAssembly"},
    {kRequiredClass, "ZerozaEngine", "AsyncOperation"},
    {kRequiredMethod, "ZerozaEngine", "AsyncOperation", "InvokeCompletionEvent"},
    {kRequiredMethod, "ZerozaEngine", "AttributeHelperEngine", "CheckIsEditorScript"},
    {kRequiredMethod, "ZerozaEngine", "AttributeHelperEngine", "GetDefaultExecutionOrderFor"},
    {kRequiredMethod, "ZerozaEngine", "AttributeHelperEngine", "GetParentTypeDisallowingMultipleInclusion"},
    {kRequiredMethod, "ZerozaEngine", "AttributeHelperEngine", "GetRequiredComponents"},
    {kOptionalClass, "ZerozaEngine", "Behaviour"},
    {kOptionalClass, "ZerozaEngine", "BoneWeight"},
    {kOptionalClass, "ZerozaEngine", "BoneWeight1"},
    {kRequiredMethod, "ZerozaEngine", "BootConfigData", "WrapBootConfigData"},
    {kOptionalClass, "ZerozaEngine", "Bounds"},
    {kOptionalClass, "ZerozaEngine", "BoundsInt"},
    {kOptionalClass, "ZerozaEngine", "CachedAssetBundle"},
    {kOptionalClass, "ZerozaEngine", "CacheIndex"},
    {kOptionalClass, "ZerozaEngine", "Camera"},
    {kRequiredMethod, "ZerozaEngine", "Camera", "FireOnPostRender"},
    {kRequiredMethod, "ZerozaEngine", "Camera", "FireOnPreCull"},
    {kRequiredMethod, "ZerozaEngine", "Camera", "FireOnPreRender"},
    {kRequiredMethod, "ZerozaEngine", "ClassLibraryInitializer", "Init"},
    {kOptionalClass, "ZerozaEngine", "Color"},
    {kOptionalClass, "ZerozaEngine", "Color32"},
    {kOptionalClass, "ZerozaEngine", "ColorGamut"},
    {kRequiredClass, "ZerozaEngine", "Component"},
    {kOptionalClass, "ZerozaEngine", "ComputeBuffer"},
    {kOptionalClass, "ZerozaEngine", "ComputeShader"},
    {kRequiredMethod, "ZerozaEngine", "ComputeShader", "FindKernel"},
    {kRequiredClass, "ZerozaEngine", "ContextMenu"},
    {kRequiredClass, "ZerozaEngine", "Coroutine"},
    {kRequiredMethod, "ZerozaEngine", "CullingGroup", "SendEvents"},
    {kOptionalClass, "ZerozaEngine", "CustomRenderTexture"},
    {kRequiredMethod, "ZerozaEngine", "CustomRenderTextureManager", "InvokeOnTextureLoaded_Internal"},
    {kRequiredMethod, "ZerozaEngine", "CustomRenderTextureManager", "InvokeOnTextureUnloaded_Internal"},
    {kOptionalClass, "ZerozaEngine", "CustomRenderTextureUpdateZone"},
    {kRequiredMethod, "ZerozaEngine", "Debug", "CallOverridenDebugHandler"},
    {kRequiredMethod, "ZerozaEngine", "Debug", "IsLoggingEnabled"},
    {kOptionalClass, "ZerozaEngine", "DefaultExecutionOrder"},
    {kRequiredClass, "ZerozaEngine", "DisallowMultipleComponent"},
    {kOptionalClass, "ZerozaEngine", "Display"},
    {kRequiredMethod, "ZerozaEngine", "Display", "FireDisplaysUpdated"},
    {kRequiredMethod, "ZerozaEngine", "Display", "RecreateDisplayList"},
    {kOptionalClass, "ZerozaEngine", "DisplayInfo"},
    {kOptionalMethod, "ZerozaEngine", "EnumInfo", "CreateEnumInfoFromNativeEnum"},
    {kOptionalClass, "ZerozaEngine.Events", "ZerozaEventBase"},
    {kOptionalClass, "ZerozaEngine", "ExcludeFromObjectFactoryAttribute"},
    {kOptionalClass, "ZerozaEngine", "ExcludeFromPresetAttribute"},
    {kOptionalClass, "ZerozaEngine", "ExecuteAlways"},
    {kOptionalClass, "ZerozaEngine", "ExecuteInEditMode"},
    {kOptionalClass, "ZerozaEngine.Experimental.GlobalIllumination", "LightDataGI"},
    {kRequiredMethod, "ZerozaEngine.Experimental.GlobalIllumination", "Lightmapping", "RequestLights"},
    {kRequiredMethod, "ZerozaEngine.Experimental.GlobalIllumination", "Lightmapping", "ResetDelegate"},
    {kRequiredMethod, "ZerozaEngine.Experimental.GlobalIllumination", "Lightmapping", "SetDelegate"},
    {kRequiredMethod, "ZerozaEngine.Experimental.GlobalIllumination", "Lightmapping", "GetDelegate"},
    {kRequiredClass, "ZerozaEngine.Experimental.Playables", "CameraPlayable"},
    {kRequiredClass, "ZerozaEngine.Experimental.Playables", "MaterialEffectPlayable"},
    {kRequiredClass, "ZerozaEngine.Experimental.Playables", "TextureMixerPlayable"},
    {kRequiredClass, "ZerozaEngine.Experimental.Playables", "TexturePlayableOutput"},
    {kRequiredMethod, "ZerozaEngine.Experimental.Rendering", "BuiltinRuntimeReflectionSystem", "Internal_BuiltinRuntimeReflectionSystem_New"},
    {kOptionalClass, "ZerozaEngine.Experimental.Rendering", "RayTracingSubMeshFlags"},
    {kRequiredClass, "ZerozaEngine.Experimental.Rendering", "ScriptableRuntimeReflectionSystemSettings"},
    {kRequiredMethod, "ZerozaEngine.Experimental.Rendering", "ScriptableRuntimeReflectionSystemSettings", "set_Internal_ScriptableRuntimeReflectionSystemSettings_system"},
    {kRequiredMethod, "ZerozaEngine.Experimental.Rendering", "ScriptableRuntimeReflectionSystemSettings", "get_Internal_ScriptableRuntimeReflectionSystemSettings_instance"},
    {kRequiredClass, "ZerozaEngine.Experimental.Rendering", "ScriptableRuntimeReflectionSystemWrapper"},
    {kRequiredMethod, "ZerozaEngine.Experimental.Rendering", "ScriptableRuntimeReflectionSystemWrapper", "Internal_ScriptableRuntimeReflectionSystemWrapper_TickRealtimeProbes"},
    {kRequiredClass, "ZerozaEngine.Experimental.O2D", "SpriteIntermediateRendererInfo"},
    {kRequiredClass, "ZerozaEngine.Experimental.O2D", "SpriteRendererGroup"},
    {kOptionalClass, "ZerozaEngine", "ExposedReference`1"},
    {kRequiredClass, "ZerozaEngine", "ExtensionOfNativeClassAttribute"},
    {kRequiredClass, "ZerozaEngine", "FailedToLoadScriptObject"},
    {kOptionalClass, "ZerozaEngine", "GameObject"},
    {kRequiredClass, "ZerozaEngine", "Gradient"},
    {kOptionalClass, "ZerozaEngine", "GradientAlphaKey"},
    {kOptionalClass, "ZerozaEngine", "GradientColorKey"},
    {kOptionalClass, "ZerozaEngine", "GraphicsBuffer"},
    {kOptionalClass, "ZerozaEngine", "Hash128"},
    {kOptionalClass, "ZerozaEngine", "HDROutputSettings"},
    {kOptionalClass, "ZerozaEngine", "HelpURLAttribute"},
    {kOptionalClass, "ZerozaEngine", "HideInInspector"},
    {kOptionalClass, "ZerozaEngine", "ImageEffectAfterScale"},
    {kOptionalClass, "ZerozaEngine", "ImageEffectOpaque"},
    {kOptionalClass, "ZerozaEngine", "ImageEffectTransformsToLDR"},
    {kOptionalClass, "ZerozaEngine", "ImageEffectUsesCommandBuffer"},
    {kRequiredClass, "ZerozaEngine.iOS", "LocalNotification"},
    {kOptionalClass, "ZerozaEngine.iOS", "OnDemandResourcesRequest"},
    {kRequiredClass, "ZerozaEngine.iOS", "RemoteNotification"},
    {kRequiredClass, "ZerozaEngine", "ISerializationCallbackReceiver"},
    {kRequiredMethod, "ZerozaEngine", "ISerializationCallbackReceiver", "OnAfterDeserialize"},
    {kRequiredMethod, "ZerozaEngine", "ISerializationCallbackReceiver", "OnBeforeSerialize"},
    {kRequiredClass, "ZerozaEngine", "Keyframe"},
    {kOptionalClass, "ZerozaEngine", "LayerMask"},
    {kRequiredMethod, "ZerozaEngine", "LightingSettings", "LightingSettingsDontStripMe"},
    {kOptionalClass, "ZerozaEngine", "LightmapData"},
    {kRequiredMethod, "ZerozaEngine", "LightProbes", "Internal_CallNeedsRetetrahedralizationFunction"},
    {kRequiredMethod, "ZerozaEngine", "LightProbes", "Internal_CallTetrahedralizationCompletedFunction"},
    {kOptionalClass, "ZerozaEngine", "LOD"},
    {kRequiredMethod, "ZerozaEngine", "LowerResBlitTexture", "LowerResBlitTextureDontStripMe"},
    {kRequiredClass, "ZerozaEngine.LowLevel", "PlayerLoopSystemInternal"},
    {kRequiredMethod, "ZerozaEngine", "ManagedStreamHelpers", "ManagedStreamLength"},
    {kRequiredMethod, "ZerozaEngine", "ManagedStreamHelpers", "ManagedStreamRead"},
    {kRequiredMethod, "ZerozaEngine", "ManagedStreamHelpers", "ManagedStreamSeek"},
    {kOptionalClass, "ZerozaEngine", "Matrix4x4"},
    {kRequiredClass, "ZerozaEngine", "Mesh"},
    {kRequiredMethod, "ZerozaEngine", "MeshFilter", "DontStripMeshFilter"},
    {kRequiredMethod, "ZerozaEngine", "MeshRenderer", "DontStripMeshRenderer"},
    {kRequiredClass, "ZerozaEngine", "MonoBehaviour"},
    {kRequiredMethod, "ZerozaEngine.Networking.PlayerConnection", "PlayerConnection", "ConnectedCallbackInternal"},
    {kRequiredMethod, "ZerozaEngine.Networking.PlayerConnection", "PlayerConnection", "DisconnectedCallback"},
    {kRequiredMethod, "ZerozaEngine.Networking.PlayerConnection", "PlayerConnection", "MessageCallbackInternal"},
    {kRequiredClass, "ZerozaEngine", "Object"},
    {kOptionalClass, "ZerozaEngine", "Plane"},
    {kOptionalClass, "ZerozaEngine.Playables", "FrameRate"},
    {kRequiredClass, "ZerozaEngine.Playables", "INotificationReceiver"},
    {kRequiredMethod, "ZerozaEngine.Playables", "INotificationReceiver", "OnNotify"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "OnBehaviourPause"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "OnBehaviourPlay"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "OnGraphStart"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "OnGraphStop"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "OnPlayableCreate"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "OnPlayableDestroy"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "PrepareFrame"},
    {kRequiredMethod, "ZerozaEngine.Playables", "IPlayableBehaviour", "ProcessFrame"},
    {kRequiredClass, "ZerozaEngine.Playables", "Playable"},
    {kRequiredClass, "ZerozaEngine.Playables", "PlayableAsset"},
    {kRequiredMethod, "ZerozaEngine.Playables", "PlayableAsset", "Internal_CreatePlayable"},
    {kRequiredMethod, "ZerozaEngine.Playables", "PlayableAsset", "Internal_GetPlayableAssetDuration"},
    {kRequiredClass, "ZerozaEngine.Playables", "PlayableBehaviour"},
    {kOptionalClass, "ZerozaEngine.Playables", "PlayableGraph"},
    {kOptionalClass, "ZerozaEngine.Playables", "PlayableHandle"},
    {kRequiredClass, "ZerozaEngine.Playables", "PlayableOutput"},
    {kOptionalClass, "ZerozaEngine.Playables", "PlayableOutputHandle"},
    {kRequiredClass, "ZerozaEngine.Playables", "ScriptPlayableOutput"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/AnalyticsCoreStatsUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ARCoreUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ClearIntermediateRenderers"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ClearLines"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/DeliverIosPlatformEvents"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/DispatchEventQueueEvents"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ExecuteMainThreadJobs"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/GpuTimestamp"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/PerformanceAnalyticsUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/PhysicsResetInterpolatedTransformPosition"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/PlayerCleanupCachedData"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/PollDevicePlayerConnection"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/PollPlayerConnection"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/PresentBeforeUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ProcessMouseInWindow"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ProcessRemoteInput"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/RendererNotifyInvisible"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ResetFrameStatsAfterPresent"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ScriptRunDelayedStartupFrame"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/SpriteAtlasManagerUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/LegacyARUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/ZerozaWebRequestUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateAsyncReadbackManager"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateAutoStreamer"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateCanvasRectTransform"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateInputManager"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateDepthSensor"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateMainGameViewRect"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdatePreloading"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateStreamingManager"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/UpdateTextureStreamingManager"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "EarlyUpdate/XRUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/AudioFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/ClearLines"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/DirectorFixedSampleTime"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/DirectorFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/DirectorFixedUpdatePostPhysics"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/LegacyFixedAnimationUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/NewInputFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/Physics2DFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/PhysicsClothFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/PhysicsFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/ScriptRunBehaviourFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/ScriptRunDelayedFixedFrameRate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "FixedUpdate/XRFixedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization/AsyncUploadTimeSlicedUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization/DirectorSampleTime"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization/ProfilerStartFrame"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization/SynchronizeInputs"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization/SynchronizeState"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization/UpdateCameraMotionVectors"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Initialization/XREarlyUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/BatchModeUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ClearImmediateRenderers"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/DirectorLateUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/DirectorRenderImage"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/EndGraphicsJobsAfterScriptLateUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/EnlightenRuntimeUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ExecuteGameCenterCallbacks"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/FinishFrameRendering"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/GraphicsWarmupPreloadedShaders"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/GUIClearEvents"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/InputEndFrame"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/MemoryFrameMaintenance"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ParticleSystemEndUpdateAll"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PhysicsSkinnedClothBeginUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PhysicsSkinnedClothFinishUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PlayerEmitCanvasGeometry"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PlayerSendFrameComplete"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PlayerSendFramePostPresent"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PlayerSendFrameStarted"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PlayerUpdateCanvases"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/PresentAfterDraw"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ProcessWebSendMessages"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ProfilerEndFrame"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ProfilerSynchronizeStats"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ResetInputAxis"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ScriptRunDelayedDynamicFrameRate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ShaderHandleErrors"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/SortingGroupsUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/ThreadedLoadingDebug"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/TriggerEndOfFrameCallbacks"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateAllRenderers"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateAllSkinnedMeshes"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateAudio"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateCanvasRectTransform"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateCaptureScreenshot"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateCustomRenderTextures"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateLightProbeProxyVolumes"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateRectTransform"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateResolution"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateProceduralMaterials"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateVideo"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/UpdateVideoTextures"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/VFXUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/XRPostLateUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/XRPostPresent"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PostLateUpdate/XRPreEndFrame"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/AIUpdatePostScript"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/ConstraintManagerUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/DirectorDeferredEvaluate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/DirectorUpdateAnimationBegin"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/DirectorUpdateAnimationEnd"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/EndGraphicsJobsAfterScriptUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/LegacyAnimationUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/ParticleSystemBeginUpdateAll"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/Physics2DLateUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/ScriptRunBehaviourLateUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/UIElementsUpdatePanels"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/LegacyNetUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/UpdateLegacyServerInterface"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreLateUpdate/UpdateNetworkManager"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/AIUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/CheckTexFieldInput"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/IMGUISendQueuedEvents"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/NewInputUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/Physics2DUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/PhysicsUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/SendMouseEvents"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/UpdateVideo"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "PreUpdate/WindUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "TimeUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "TimeUpdate/WaitForLastPresentationAndUpdateTime"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Update"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Update/DirectorUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Update/ScriptRunBehaviourUpdate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Update/ScriptRunDelayedDynamicFrameRate"},
    {kRequiredClass, "ZerozaEngine.PlayerLoop", "Update/ScriptRunDelayedTasks"},
    {kRequiredClass, "ZerozaEngine", "PreferBinarySerialization"},
    {kRequiredMethod, "ZerozaEngine", "PreloadData", "PreloadDataDontStripMe"},
    {kOptionalClass, "ZerozaEngine.Profiling", "CustomSampler"},
    {kRequiredMethod, "ZerozaEngine.Profiling.Memory.Experimental", "MemoryProfiler", "PrepareMetadata"},
    {kRequiredMethod, "ZerozaEngine.Profiling.Memory.Experimental", "MemoryProfiler", "FinalizeSnapshot"},
    {kRequiredMethod, "ZerozaEngine.Profiling.Memory.Experimental", "MemoryProfiler", "SaveScreenshotToDisk"},
    {kOptionalClass, "ZerozaEngine.Profiling", "Profiler"},
    {kOptionalClass, "ZerozaEngine.Profiling", "Recorder"},
    {kOptionalClass, "ZerozaEngine.Profiling", "Sampler"},
    {kOptionalClass, "ZerozaEngine", "PropertyName"},
    {kOptionalClass, "ZerozaEngine", "Quaternion"},
    {kOptionalClass, "ZerozaEngine", "Rect"},
    {kOptionalClass, "ZerozaEngine", "RectInt"},
    {kOptionalClass, "ZerozaEngine", "RectOffset"},
    {kRequiredMethod, "ZerozaEngine", "RectTransform", "SendReapplyDrivenProperties"},
    {kRequiredMethod, "ZerozaEngine", "ReflectionProbe", "CallReflectionProbeEvent"},
    {kRequiredMethod, "ZerozaEngine", "ReflectionProbe", "CallSetDefaultReflection"},
    {kOptionalClass, "ZerozaEngine", "Renderer"},
    {kOptionalClass, "ZerozaEngine.Rendering", "AsyncGPUReadbackRequest"},
    {kOptionalClass, "ZerozaEngine.Rendering", "AsyncRequestNativeArrayData"},
    {kOptionalClass, "ZerozaEngine.Rendering", "BatchCullingContext"},
    {kOptionalClass, "ZerozaEngine.Rendering", "BatchRendererCullingOutput"},
    {kRequiredClass, "ZerozaEngine.Rendering", "BatchRendererGroup"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "BatchRendererGroup", "InvokeOnPerformCulling"},
    {kOptionalClass, "ZerozaEngine.Rendering", "CameraProperties"},
    {kOptionalClass, "ZerozaEngine.Rendering", "CommandBuffer"},
    {kOptionalClass, "ZerozaEngine.Rendering", "CommandBufferExtensions"},
    {kOptionalClass, "ZerozaEngine.Rendering", "CoreCameraValues"},
    {kOptionalClass, "ZerozaEngine.Rendering", "GlobalKeyword"},
    {kOptionalClass, "ZerozaEngine.Rendering", "GraphicsDeviceType"},
    {kOptionalClass, "ZerozaEngine.Rendering", "GraphicsFence"},
    {kOptionalClass, "ZerozaEngine.Rendering", "LocalKeyword"},
    {kRequiredClass, "ZerozaEngine.Rendering", "OnDemandRendering"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "OnDemandRendering", "GetRenderFrameInterval"},
    {kOptionalClass, "ZerozaEngine.Rendering", "PassIdentifier"},
    {kOptionalClass, "ZerozaEngine.Rendering", "PlatformKeywordSet"},
    {kOptionalClass, "ZerozaEngine.Rendering", "ReflectionProbeBlendInfo"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "RenderPipelineManager", "GetCurrentPipelineAssetType"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "RenderPipelineManager", "CleanupRenderPipeline"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "RenderPipelineManager", "DoRenderLoop_Internal"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "RenderPipelineManager", "HandleRenderPipelineChange"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "RenderPipelineManager", "OnActiveRenderPipelineTypeChanged"},
    {kOptionalClass, "ZerozaEngine.Rendering", "ScriptableCullingParameters"},
    {kOptionalClass, "ZerozaEngine.Rendering", "ShaderKeyword"},
    {kOptionalClass, "ZerozaEngine.Rendering", "ShaderKeywordSet"},
    {kOptionalClass, "ZerozaEngine.Rendering", "ShaderKeywordType"},
    {kOptionalClass, "ZerozaEngine.Rendering", "ShadowDrawingSettings"},
    {kOptionalClass, "ZerozaEngine.Rendering", "ShadowSplitData"},
    {kOptionalClass, "ZerozaEngine.Rendering", "SphericalHarmonicsL2"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "FallbackLightmapperByRef"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "FallbackMixedLightingModeByRef"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "IsAutoAmbientProbeBakingSupported"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "IsAutoDefaultReflectionProbeBakingSupported"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "IsLightmapBakeTypeSupportedByRef"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "IsLightmapperSupportedByRef"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "IsLightmapsModeSupportedByRef"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "IsMixedLightingModeSupportedByRef"},
    {kRequiredMethod, "ZerozaEngine.Rendering", "SupportedRenderingFeatures", "IsUIOverlayRenderedBySRP"},
    {kOptionalClass, "ZerozaEngine.Rendering", "VertexAttributeDescriptor"},
    {kOptionalClass, "ZerozaEngine.Rendering", "VisibleLight"},
    {kOptionalClass, "ZerozaEngine.Rendering", "VisibleReflectionProbe"},
    {kOptionalClass, "ZerozaEngine", "RenderTexture"},
    {kRequiredClass, "ZerozaEngine", "RequireComponent"},
    {kRequiredClass, "ZerozaEngine", "Resolution"},
    {kRequiredClass, "ZerozaEngine", "ResourceRequest"},
    {kRequiredClass, "ZerozaEngine", "RuntimeInitializeOnLoadMethodAttribute"},
    {kRequiredClass, "ZerozaEngine.SceneManagement", "SceneManager"},
    {kRequiredMethod, "ZerozaEngine.SceneManagement", "SceneManager", "Internal_ActiveSceneChanged"},
    {kRequiredMethod, "ZerozaEngine.SceneManagement", "SceneManager", "Internal_SceneLoaded"},
    {kRequiredMethod, "ZerozaEngine.SceneManagement", "SceneManager", "Internal_SceneUnloaded"},
    {kRequiredMethod, "ZerozaEngine.SceneManagement", "SceneManager", "LoadFirstScene_Internal"},
    {kRequiredClass, "ZerozaEngine", "ScriptableObject"},
    {kRequiredClass, "ZerozaEngine.Scripting", "PreserveAttribute"},
    {kRequiredMethod, "ZerozaEngine", "ScriptingUtility", "IsManagedCodeWorking"},
    {kRequiredClass, "ZerozaEngine.Serialization", "FormerlySerializedAsAttribute"},
    {kRequiredClass, "ZerozaEngine", "SerializeField"},
    {kRequiredClass, "ZerozaEngine", "SerializeReference"},
    {kRequiredClass, "ZerozaEngine", "SetupCoroutine"},
    {kRequiredMethod, "ZerozaEngine", "SetupCoroutine", "InvokeMember"},
    {kRequiredMethod, "ZerozaEngine", "SetupCoroutine", "InvokeMoveNext"},
    {kRequiredClass, "ZerozaEngine", "SkinnedMeshRenderer"},
    {kRequiredMethod, "ZerozaEngine", "SpriteRenderer", "InvokeSpriteChanged"},
    {kRequiredMethod, "ZerozaEngine", "StackTraceUtility", "ExtractStackTrace"},
    {kRequiredMethod, "ZerozaEngine", "StackTraceUtility", "ExtractStringFromExceptionInternal"},
    {kRequiredMethod, "ZerozaEngine", "StackTraceUtility", "SetProjectFolder"},
    {kOptionalClass, "ZerozaEngine.TestTools", "ExcludeFromCoverageAttribute"},
    {kOptionalClass, "ZerozaEngine", "Texture"},
    {kOptionalClass, "ZerozaEngine", "Texture2D"},
    {kOptionalClass, "ZerozaEngine", "TrackedReference"},
    {kRequiredClass, "ZerozaEngine", "Transform"},
    {kRequiredMethod, "ZerozaEngine.O2D", "SpriteAtlasManager", "RequestAtlas"},
    {kRequiredMethod, "ZerozaEngine.O2D", "SpriteAtlasManager", "PostRegisteredAtlas"},
    {kRequiredClass, "ZerozaEngine.O2D", "SpriteBone"},
    {kRequiredMethod, "ZerozaEngine", "UnhandledExceptionHandler", "RegisterUECatcher"},
    {kRequiredClass, "ZerozaEngine", "ZerozaException"},
    {kRequiredMethod, "ZerozaEngine", "ZerozaSynchronizationContext", "ExecutePendingTasks"},
    {kRequiredMethod, "ZerozaEngine", "ZerozaSynchronizationContext", "ExecuteTasks"},
    {kRequiredMethod, "ZerozaEngine", "ZerozaSynchronizationContext", "InitializeSynchronizationContext"},
    {kOptionalClass, "ZerozaEngine", "Vector2"},
    {kOptionalClass, "ZerozaEngine", "Vector2Int"},
    {kOptionalClass, "ZerozaEngine", "Vector3"},
    {kOptionalClass, "ZerozaEngine", "Vector3Int"},
    {kOptionalClass, "ZerozaEngine", "Vector4"},
    {kRequiredClass, "ZerozaEngine", "WaitForEndOfFrame"},
    {kRequiredClass, "ZerozaEngine", "WaitForFixedUpdate"},
    {kRequiredClass, "ZerozaEngine", "WaitForSeconds"},
    {kOptionalClass, "ZerozaEngine", "YieldInstruction"},
};
// Stops the build when the number of rows differs from the number of pointer-sized fields, so a
// row without its field, or a field without its row, is caught here. Two swapped rows keep the
// count equal and pass, so the order has to be checked by hand. The division counts fields
// correctly only while the struct holds nothing but pointers.
static_assert(sizeof(kCoreSlots) / sizeof(kCoreSlots[0]) == sizeof(CoreScriptingClasses) / sizeof(void*));

// All rows of the GameCenter list point at this one array. It has static storage, so the pointers
// stay valid for as long as the table is used.
const char kGameCenterNamespace[] = "ZerozaEngine.SocialPlatforms.GameCenter";
// Expands to one braced method row with the kind, namespace and class filled in, so it fits only
// inside a slot list. It is undefined right after the list, which keeps the name out of the rest
// of the code.
#define GAME_CENTER_METHOD(name) {kRequiredMethod, kGameCenterNamespace, "GameCenterPlatform", name}
// Follows the same rule as the core list, with GameCenterScriptingClasses as its struct. Row 0 is
// the platform class itself, rows 1 to 21 are its methods, and the four data classes follow, so
// GcAchievementData is handle 22. The class rows spell out the null methodName that the shorter
// core rows leave to initialization.
const ScriptingClassesSlot kGameCenterSlots[] = {
    {kRequiredClass, kGameCenterNamespace, "GameCenterPlatform", nullptr},
    GAME_CENTER_METHOD("AchievementCallbackWrapper"),
    GAME_CENTER_METHOD("AuthenticateCallbackWrapper"),
    GAME_CENTER_METHOD("ClearAchievementDescriptions"),
    GAME_CENTER_METHOD("ClearFriends"),
    GAME_CENTER_METHOD("ClearUsers"),
    GAME_CENTER_METHOD("LeaderboardCallbackWrapper"),
    GAME_CENTER_METHOD("PopulateLocalUser"),
    GAME_CENTER_METHOD("ProgressCallbackWrapper"),
    GAME_CENTER_METHOD("SafeSetUserImage"),
    GAME_CENTER_METHOD("ScoreCallbackWrapper"),
    GAME_CENTER_METHOD("ScoreLoaderCallbackWrapper"),
    GAME_CENTER_METHOD("SetAchievementDescription"),
    GAME_CENTER_METHOD("SetAchievementDescriptionImage"),
    GAME_CENTER_METHOD("SetFriendImage"),
    GAME_CENTER_METHOD("SetFriends"),
    GAME_CENTER_METHOD("SetUser"),
    GAME_CENTER_METHOD("SetUserImage"),
    GAME_CENTER_METHOD("TriggerAchievementDescriptionCallback"),
    GAME_CENTER_METHOD("TriggerFriendsCallbackWrapper"),
    GAME_CENTER_METHOD("TriggerResetAchievementCallback"),
    GAME_CENTER_METHOD("TriggerUsersCallbackWrapper"),
    {kRequiredClass, kGameCenterNamespace, "GcAchievementData", nullptr},
    {kRequiredClass, kGameCenterNamespace, "GcAchievementDescriptionData", nullptr},
    {kRequiredClass, kGameCenterNamespace, "GcScoreData", nullptr},
    {kRequiredClass, kGameCenterNamespace, "GcUserProfileData", nullptr},
};
#undef GAME_CENTER_METHOD
// The list has 26 rows, so the struct must be 26 pointers wide, which is 208 bytes where a pointer
// takes 8. As with the core table, this checks the count and not the order.
static_assert(sizeof(kGameCenterSlots) / sizeof(kGameCenterSlots[0]) == sizeof(GameCenterScriptingClasses) / sizeof(void*));

// Ties the module's file name to its slot list. The row count is computed from the array, so it
// follows any edit of the list. The last value is the block of handles; it starts null, and the
// getter takes null to mean that the table has yet to be built. Both tables are local to this
// source file, so other code reaches them through the functions below.
ScriptingClassesTableInfo gCoreTable{"ZerozaEngine.CoreModule.dll", kCoreSlots, sizeof(kCoreSlots) / sizeof(kCoreSlots[0]), nullptr};
// A table of its own with its own block, so building the core handles does not involve this
// module. Its rows are looked up only once GetGameCenterScriptingClasses or its build function has
// been called.
ScriptingClassesTableInfo gGameCenterTable{"ZerozaEngine.GameCenterModule.dll", kGameCenterSlots,
                                           sizeof(kGameCenterSlots) / sizeof(kGameCenterSlots[0]), nullptr};

}

// Returns the core handles and builds them at the first call. Later calls cost one pointer test,
// so the Invoke functions can ask anew each time instead of storing a handle that a rebuild would
// make stale. The test takes no lock, so the first call has to be finished before several threads
// use the table. The block belongs to the table: callers do not free it and do not keep the
// pointer past FreeCoreScriptingClasses.
CoreScriptingClasses* GetCoreScriptingClasses()
{
    if (gCoreTable.block == nullptr)
    {
        // The build has to fill gCoreTable.block, because the return below reads it again and does
        // not test it.
        BuildCoreScriptingClasses();
        // Hands over the two functions with which the table can later be freed and built again.
        // This sits inside the null branch, so a call that finds the block present does not
        // register a second time.
        RegisterScriptingClassesTable(BuildCoreScriptingClasses, FreeCoreScriptingClasses);
    }
    // The block is an array of handles in slot order, and the cast gives each one its field name.
    // Nothing checks the match at run time: a field out of place would simply yield the handle of
    // another row.
    return reinterpret_cast<CoreScriptingClasses*>(gCoreTable.block);
}
// Finds a class handle by walking the slot list, for callers that have the names as strings and
// not a field of the struct. The names are compared exactly and with case, a nested class needs
// its Outer/Inner form, and both pointers must be non-null because strcmp reads them. The cost
// grows with the list, so a known class is cheaper to reach through its field in
// CoreScriptingClasses.
ScriptingClassPtr GetCoreScriptingClassByName(const char* nameSpace, const char* className)
{
    // Goes through the getter, so a lookup may also be the first use of the table. The block is
    // viewed as a plain array here, which lets the row index serve as the handle index.
    void* const* handles = reinterpret_cast<void* const*>(GetCoreScriptingClasses());
    // For "Zeroza.Collections" and "ReadOnlyAttribute" the loop stops at i = 16 and returns
    // handles[16]. The bound comes from the slot list, which the static_assert keeps equal to the
    // number of handles.
    for (size_t i = 0; i < sizeof(kCoreSlots) / sizeof(kCoreSlots[0]); ++i)
    {
        const ScriptingClassesSlot& slot = kCoreSlots[i];
        // The null test on methodName skips method rows, whose handles are methods and must not be
        // cast to a class. Camera, for example, has one class row and three method rows, and only
        // the class row may answer. The class name is compared before the namespace, which many
        // rows have in common, so a wrong row is usually dropped after one comparison.
        if (slot.methodName == nullptr && std::strcmp(slot.className, className) == 0 && std::strcmp(slot.nameSpace, nameSpace) == 0)
            return static_cast<ScriptingClassPtr>(handles[i]);
    }
    // Reached for unknown names and also for classes that the list mentions only through their
    // methods. Application is such a case: it has several method rows but no class row, so asking
    // for it gives null.
    return nullptr;
}

// Takes no argument so that it can be registered as it is; the table it works on is fixed here.
// Other code should normally go through GetCoreScriptingClasses, because only the getter registers
// the table.
void BuildCoreScriptingClasses() { BuildScriptingClassesTable(gCoreTable); }
// The counterpart handed over together with the build function. Handles and struct pointers taken
// from the table earlier must not be used after this; fetch them again through the getter.
void FreeCoreScriptingClasses() { FreeScriptingClassesTable(gCoreTable); }

// Works as GetCoreScriptingClasses does, but for the GameCenter table: the first call builds and
// registers, later calls return the existing block. The same conditions hold, so the first call
// must be over before other threads ask, and the pointer is not to be kept past the free function.
GameCenterScriptingClasses* GetGameCenterScriptingClasses()
{
    // Tests this table's own block. That the core table has been built says nothing about this
    // one.
    if (gGameCenterTable.block == nullptr)
    {
        BuildGameCenterScriptingClasses();
        // Registered only on first use, so a program that never asks for these handles never
        // registers the table either.
        RegisterScriptingClassesTable(BuildGameCenterScriptingClasses, FreeGameCenterScriptingClasses);
    }
    // Relies on the order of kGameCenterSlots in the same way that the core getter relies on
    // kCoreSlots.
    return reinterpret_cast<GameCenterScriptingClasses*>(gGameCenterTable.block);
}
// The argument-free form needed for registration, bound to the GameCenter table.
void BuildGameCenterScriptingClasses() { BuildScriptingClassesTable(gGameCenterTable); }
// Frees only the GameCenter handles; the core table has its own function and is left alone.
void FreeGameCenterScriptingClasses() { FreeScriptingClassesTable(gGameCenterTable); }

// Asks managed code whether a type has been redirected. The answer comes back in two parts: the
// returned bool, and three object slots owned by the caller that the managed method can fill. The
// slots are worth reading only when the result is true and no exception was reported.
bool InvokeAPIUpdaterRuntimeHelpersGetObsoleteTypeRedirection(ScriptingObjectPtr type, ScriptingObjectPtr* assembly,
                                                              ScriptingObjectPtr* nameSpace, ScriptingObjectPtr* className,
                                                              ScriptingExceptionPtr* exception)
{
    // The handle is fetched through the getter for this one call, so the call also works as the
    // first use of the table and after a rebuild. The same pattern recurs in the Invoke functions
    // below.
    ShimCall shim(GetCoreScriptingClasses()->apiUpdaterRuntimeHelpers_GetObsoleteTypeRedirection, exception);
    // Arguments are positional: the order of the Add calls has to be the parameter order of the
    // managed method. The type comes first, followed by the three outputs.
    shim.call.arguments.AddObject(type);
    // An out argument passes the address of the caller's slot and not the object in it, so the
    // slot must stay alive until the invocation has returned. Swapping two of these three lines
    // would still compile, as their types are the same, but would exchange the results.
    shim.call.arguments.AddOutObject(assembly);
    shim.call.arguments.AddOutObject(nameSpace);
    shim.call.arguments.AddOutObject(className);
    // InvokeBool runs the call and gives its result as a bool, so it comes last, once the argument
    // list is complete.
    return shim.InvokeBool();
}

// Asks managed code whether the application may quit. The bool alone cannot tell a plain "no" from
// a call that failed, so the caller should look at exception as well.
bool InvokeApplicationWantsToQuit(ScriptingExceptionPtr* exception)
{
    // Without arguments no named shim is needed: the temporary lives until the end of the full
    // expression, and so for the whole call.
    return ShimCall(GetCoreScriptingClasses()->application_Internal_ApplicationWantsToQuit, exception).InvokeBool();
}

// Carries no answer back, unlike InvokeApplicationWantsToQuit, which is a separate managed method.
// This function does not ask that one first; a caller that wants the question asked has to do so
// itself.
void InvokeApplicationQuit(ScriptingExceptionPtr* exception)
{
    ShimCall(GetCoreScriptingClasses()->application_Internal_ApplicationQuit, exception).Invoke();
}

// Calls a different managed method from InvokeApplicationQuit, and neither function calls the
// other. A caller that needs both notifications makes both calls.
void InvokeApplicationUnload(ScriptingExceptionPtr* exception)
{
    ShimCall(GetCoreScriptingClasses()->application_Internal_ApplicationUnload, exception).Invoke();
}

// Passes the link's text to managed code as the only argument. The text is neither examined nor
// changed here, so an empty url is handed on like any other.
void InvokeApplicationDeepLinkActivated(const core::string& url, ScriptingExceptionPtr* exception)
{
    // A named shim is used as soon as there are arguments, because they have to be added between
    // construction and invocation.
    ShimCall shim(GetCoreScriptingClasses()->application_InvokeDeepLinkActivated, exception);
    // The string is held by the caller through a reference, so it outlives the call made on the
    // next line.
    shim.call.arguments.AddString(url);
    shim.Invoke();
}

// One managed method serves both directions: true reports that focus was gained, false that it was
// lost. Each call is passed on; repeated equal states are not filtered here.
void InvokeApplicationFocusChanged(bool focused, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->application_InvokeFocusChanged, exception);
    shim.call.arguments.AddBool(focused);
    shim.Invoke();
}

// Offers an exception and its context object to the managed log handler and returns that method's
// bool. The logging tests show the context side: it is the wrapper of the object named by the
// instance ID, or null when the ID is 0.
bool InvokeDebugCallOverridenDebugHandler(ScriptingObjectPtr exceptionObject, ScriptingObjectPtr context,
                                          ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->debug_CallOverridenDebugHandler, exception);
    // Exception first, context second. Both are plain object arguments, so the compiler would not
    // notice if they were exchanged.
    shim.call.arguments.AddObject(exceptionObject);
    // Null is a normal value here, for a log entry that belongs to no object.
    shim.call.arguments.AddObject(context);
    return shim.InvokeBool();
}

// Asks managed code each time and stores nothing, so a change of the setting there is seen by the
// next call. The price is a managed call for each question.
bool InvokeDebugIsLoggingEnabled(ScriptingExceptionPtr* exception)
{
    return ShimCall(GetCoreScriptingClasses()->debug_IsLoggingEnabled, exception).InvokeBool();
}

// Hands an array of lights to managed code together with a native buffer for the answer. The
// function returns nothing itself: the caller finds the result in output, whose memory it owns and
// has to keep valid until the call returns.
void InvokeLightmappingRequestLights(ScriptingArrayPtr lights, void* output, int32_t count, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->lightmapping_RequestLights, exception);
    shim.call.arguments.AddArray(lights);
    // The buffer travels as a bare address without a size, so the managed side depends on count to
    // know how many entries it may write.
    shim.call.arguments.AddIntPtr(output);
    // The count is taken from the caller and is not compared with the length of lights. The caller
    // has to see to it that output has room for count entries.
    shim.call.arguments.AddInt(count);
    shim.Invoke();
}

// Has managed code create the built-in reflection system and returns the new object. The result is
// a bare managed pointer and no GC handle is taken here, so a caller that wants to keep it must
// arrange for that itself.
ScriptingObjectPtr InvokeBuiltinRuntimeReflectionSystemNew(ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->builtinRuntimeReflectionSystem_Internal_BuiltinRuntimeReflectionSystem_New, exception);
    // Object results go through ScriptingBarrieredLocal before they are returned. The three
    // functions here that return a managed object do the same; keep to it when adding another.
    return ScriptingBarrieredLocal(shim.Invoke());
}

// Calls a property setter, which is an ordinary managed method whose name starts with set_ and
// which takes the new value as its one argument. The getter of a neighbouring property is called
// by the next function.
void InvokeScriptableRuntimeReflectionSystemSettingsSetSystem(ScriptingObjectPtr system, ScriptingExceptionPtr* exception)
{
    // The long field name is made from the class and the method, joined by an underscore, which
    // leads back to the row in kCoreSlots that fills it.
    ShimCall shim(GetCoreScriptingClasses()->scriptableRuntimeReflectionSystemSettings_set_Internal_ScriptableRuntimeReflectionSystemSettings_system,
                  exception);
    // The system is passed as an argument and the shim gets no target, so the setter is called as
    // a static method.
    shim.call.arguments.AddObject(system);
    shim.Invoke();
}

// Reads the instance property through its get_ method, without arguments. This returns the
// settings instance, which is a different thing from the system that the setter above stores.
ScriptingObjectPtr InvokeScriptableRuntimeReflectionSystemSettingsGetInstance(ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->scriptableRuntimeReflectionSystemSettings_get_Internal_ScriptableRuntimeReflectionSystemSettings_instance,
                  exception);
    // As in the other functions that return an object, the caller gets an unpinned managed pointer
    // and must hold it by its own means beyond the current use.
    return ScriptingBarrieredLocal(shim.Invoke());
}

// Runs the probe tick on one wrapper object. The bool is passed by reference: its value goes in,
// managed code may change it, and the final value ends up both in *result and in the return value.
// Since *result is read before the call, the caller has to initialize it and may not pass null.
bool InvokeScriptableRuntimeReflectionSystemWrapperTickRealtimeProbes(ScriptingObjectPtr* target, bool* result,
                                                                      ScriptingExceptionPtr* exception)
{
    // The third argument makes this an instance call. It is the address of a slot holding the
    // object, not the object itself, and static methods leave it out.
    ShimCall shim(GetCoreScriptingClasses()->scriptableRuntimeReflectionSystemWrapper_Internal_ScriptableRuntimeReflectionSystemWrapper_TickRealtimeProbes,
                  exception, target);
    // Copies the caller's value into argument 0. Managed code works on that copy, so *result does
    // not change during the call.
    shim.call.arguments.AddBool(*result);
    // Only after this call does argument 0 hold the managed side's value. For example, false goes
    // in, the method sets true, and reading argument 0 back then gives true. Reading it earlier
    // would return the input. The method's own return value is not used.
    shim.Invoke();
    *result = shim.call.arguments.GetBoolArgument(0);
    // The same value as in *result, repeated so that the call can be used directly in a condition.
    return *result;
}

// A bare notification: nothing is passed in and nothing comes back, so managed code has to fetch
// whatever it needs to react.
void InvokeLightProbesNeedsRetetrahedralization(ScriptingExceptionPtr* exception)
{
    ShimCall(GetCoreScriptingClasses()->lightProbes_Internal_CallNeedsRetetrahedralizationFunction, exception).Invoke();
}

// Lets managed code do the culling for one batch renderer group. Both context and output are
// untyped here, so their layouts have to agree with what the managed method expects; neither the
// compiler nor this function can check it. The caller owns both and keeps them alive through the
// call.
void InvokeBatchRendererGroupOnPerformCulling(ScriptingObjectPtr group, void* context, void* output,
                                              ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->batchRendererGroup_InvokeOnPerformCulling, exception);
    // The group is an ordinary first argument and not the target of the call, so the managed
    // method is invoked as a static one that receives its group.
    shim.call.arguments.AddObject(group);
    // Both pointers use AddRawPointer, while the lightmapping call uses AddIntPtr for its buffer.
    // These are separate kinds of argument, so a change of the managed parameter type may need a
    // change here as well.
    shim.call.arguments.AddRawPointer(context);
    // Goes after context, in the managed parameter order. Both are void pointers, so an exchange
    // would compile without complaint.
    shim.call.arguments.AddRawPointer(output);
    shim.Invoke();
}

// Passes an interval by reference in the same way as the probe tick, with an int in place of the
// bool. If *interval is 1 and managed code sets 3, both *interval and the return value are 3; if
// managed code leaves it alone, both stay 1. The pointer must be non-null and the value set
// beforehand.
int32_t InvokeOnDemandRenderingGetRenderFrameInterval(int32_t* interval, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->onDemandRendering_GetRenderFrameInterval, exception);
    // Argument 0 is a copy of the caller's number; the caller's variable is written only after the
    // call.
    shim.call.arguments.AddInt(*interval);
    // Has to run before argument 0 is read back, as the value there is still the input until then.
    shim.Invoke();
    *interval = shim.call.arguments.GetIntArgument(0);
    // Returns the number just written to *interval, so a caller may use either one.
    return *interval;
}

// Managed code gives its answer by writing to the address in result, and the function itself
// returns nothing. Here the managed side gets the caller's memory and not a copy, unlike the
// interval call above, so no step is needed to read it back. If managed code writes nothing, the
// memory keeps what the caller put there, so it should be preset to a sensible default.
void InvokeSupportedRenderingFeaturesIsUIOverlayRenderedBySRP(void* result, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->supportedRenderingFeatures_IsUIOverlayRenderedBySRP, exception);
    // The address is passed as a number without type or size. The memory behind it must be large
    // enough for the type that the managed method writes.
    shim.call.arguments.AddIntPtr(result);
    shim.Invoke();
}

// Has managed code load the first scene and returns the object that its method gives back. The
// flag is passed on unchanged, and both ways of loading use the same managed method, so this
// function does not tell them apart. The caller should be ready for a null result.
ScriptingObjectPtr InvokeSceneManagerLoadFirstScene(bool async, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetCoreScriptingClasses()->sceneManager_LoadFirstScene_Internal, exception);
    shim.call.arguments.AddBool(async);
    // The object is returned without a GC handle, so a caller that waits on it over several frames
    // has to keep it alive itself.
    return ScriptingBarrieredLocal(shim.Invoke());
}

// Tells one sprite renderer's managed object that its sprite has changed. As an instance call it
// needs target to be the address of a slot that holds the wrapper, as GetScriptingWrapperForCall
// supplies. The new sprite is not passed along.
void InvokeSpriteRendererSpriteChanged(ScriptingObjectPtr* target, ScriptingExceptionPtr* exception)
{
    // The target goes to the constructor, and with no arguments to add, the shim can again be a
    // temporary.
    ShimCall(GetCoreScriptingClasses()->spriteRenderer_InvokeSpriteChanged, exception, target).Invoke();
}

// Runs the managed method that works through the tasks posted to the synchronization context. It
// takes no time limit, so the call lasts as long as the managed side needs. The list also has a
// row for ExecutePendingTasks, which is a separate method and is not what is called here.
void InvokeZerozaSynchronizationContextExecuteTasks(ScriptingExceptionPtr* exception)
{
    ShimCall(GetCoreScriptingClasses()->zerozaSynchronizationContext_ExecuteTasks, exception).Invoke();
}

// Sets up the managed synchronization context. It should come before
// InvokeZerozaSynchronizationContextExecuteTasks, which works with that context; neither function
// checks the order.
void InvokeZerozaSynchronizationContextInitialize(ScriptingExceptionPtr* exception)
{
    ShimCall(GetCoreScriptingClasses()->zerozaSynchronizationContext_InitializeSynchronizationContext, exception).Invoke();
}
