#include "scripting/scripts/ModuleClassProxies.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/classes/ScriptingClassProxySet.h"

namespace
{
constexpr const char kTerrain[] = "ZerozaEngine.TerrainModule.dll";
constexpr const char kAccessibility[] = "ZerozaEngine.AccessibilityModule.dll";
constexpr const char kAudio[] = "ZerozaEngine.AudioModule.dll";
constexpr const char kDirector[] = "ZerozaEngine.DirectorModule.dll";
constexpr const char kSubsystems[] = "ZerozaEngine.SubsystemsModule.dll";
constexpr const char kTilemap[] = "ZerozaEngine.TilemapModule.dll";
constexpr const char kUI[] = "ZerozaEngine.UIModule.dll";
constexpr const char kVR[] = "ZerozaEngine.VRModule.dll";
constexpr const char kIMGUI[] = "ZerozaEngine.IMGUIModule.dll";
constexpr const char kParticleSystem[] = "ZerozaEngine.ParticleSystemModule.dll";
constexpr const char kPhysics[] = "ZerozaEngine.PhysicsModule.dll";
constexpr const char kTextCoreFontEngine[] = "ZerozaEngine.TextCoreFontEngineModule.dll";
constexpr const char kTextRendering[] = "ZerozaEngine.TextRenderingModule.dll";
constexpr const char kAndroidJNI[] = "ZerozaEngine.AndroidJNIModule.dll";
constexpr const char kGrid[] = "ZerozaEngine.GridModule.dll";
constexpr const char kZerozaWebRequest[] = "ZerozaEngine.ZerozaWebRequestModule.dll";
constexpr const char kVFX[] = "ZerozaEngine.VFXModule.dll";
constexpr const char kAI[] = "ZerozaEngine.AIModule.dll";
constexpr const char kAssetBundle[] = "ZerozaEngine.AssetBundleModule.dll";
constexpr const char kCloth[] = "ZerozaEngine.ClothModule.dll";
constexpr const char kInput[] = "ZerozaEngine.InputModule.dll";
constexpr const char kAR[] = "ZerozaEngine.ARModule.dll";
constexpr const char kInputLegacy[] = "ZerozaEngine.InputLegacyModule.dll";
constexpr const char kZerozaAnalytics[] = "ZerozaEngine.ZerozaAnalyticsModule.dll";
constexpr const char kVideo[] = "ZerozaEngine.VideoModule.dll";
constexpr const char kAnimation[] = "ZerozaEngine.AnimationModule.dll";
constexpr const char kUIElementsNative[] = "ZerozaEngine.UIElementsNativeModule.dll";
constexpr const char kXR[] = "ZerozaEngine.XRModule.dll";

// In registration order.
const ScriptingClassProxyKey kModuleProxyKeys[] = {
    {"::Scripting::ZerozaEngine::DetailInstanceTransformProxy", kTerrain, "ZerozaEngine", "DetailInstanceTransform", 1},
    {"::Scripting::ZerozaEngine::DetailPrototypeProxy", kTerrain, "ZerozaEngine", "DetailPrototype", 8},
    {"::Scripting::ZerozaEngine::PatchExtentsProxy", kTerrain, "ZerozaEngine", "PatchExtents", 1},
    {"::Scripting::ZerozaEngine::SplatPrototypeProxy", kTerrain, "ZerozaEngine", "SplatPrototype", 8},
    {"::Scripting::ZerozaEngine::TerrainProxy", kTerrain, "ZerozaEngine", "Terrain", 8},
    {"::Scripting::ZerozaEngine::TerrainCallbacksProxy", kTerrain, "ZerozaEngine", "TerrainCallbacks", 8},
    {"::Scripting::ZerozaEngine::TerrainDataProxy", kTerrain, "ZerozaEngine", "TerrainData", 8},
    {"::Scripting::ZerozaEngine::TerrainLayerProxy", kTerrain, "ZerozaEngine", "TerrainLayer", 8},
    {"::Scripting::ZerozaEngine::TerrainUtils::TerrainUtilityProxy", kTerrain, "ZerozaEngine.TerrainUtils", "TerrainUtility", 8},
    {"::Scripting::ZerozaEngine::TreeInstanceProxy", kTerrain, "ZerozaEngine", "TreeInstance", 1},
    {"::Scripting::ZerozaEngine::TreePrototypeProxy", kTerrain, "ZerozaEngine", "TreePrototype", 8},
    {"::Scripting::ZerozaEngine::Accessibility::VisionUtilityProxy", kAccessibility, "ZerozaEngine.Accessibility", "VisionUtility", 8},
    {"::Scripting::ZerozaEngine::Audio::AudioClipPlayableProxy", kAudio, "ZerozaEngine.Audio", "AudioClipPlayable", 1},
    {"::Scripting::ZerozaEngine::Audio::AudioMixerPlayableProxy", kAudio, "ZerozaEngine.Audio", "AudioMixerPlayable", 1},
    {"::Scripting::ZerozaEngine::Audio::AudioPlayableOutputProxy", kAudio, "ZerozaEngine.Audio", "AudioPlayableOutput", 1},
    {"::Scripting::ZerozaEngine::AudioClipProxy", kAudio, "ZerozaEngine", "AudioClip", 8},
    {"::Scripting::ZerozaEngine::AudioSettingsProxy", kAudio, "ZerozaEngine", "AudioSettings", 8},
    {"::Scripting::ZerozaEngine::AudioSettings::MobileProxy", kAudio, "", "Mobile", 8},
    {"::Scripting::ZerozaEngine::Experimental::Audio::AudioSampleProviderProxy", kAudio, "ZerozaEngine.Experimental.Audio", "AudioSampleProvider", 8},
    {"::Scripting::ZerozaEngine::WebCamDeviceProxy", kAudio, "ZerozaEngine", "WebCamDevice", 1},
    {"::Scripting::ZerozaEngine::Playables::PlayableDirectorProxy", kDirector, "ZerozaEngine.Playables", "PlayableDirector", 8},
    {"::Scripting::ZerozaEngine::IntegratedSubsystemProxy", kSubsystems, "ZerozaEngine", "IntegratedSubsystem", 8},
    {"::Scripting::ZerozaEngine::IntegratedSubsystem_1Proxy", kSubsystems, "ZerozaEngine", "IntegratedSubsystem`1", 8},
    {"::Scripting::ZerozaEngine::IntegratedSubsystemDescriptorProxy", kSubsystems, "ZerozaEngine", "IntegratedSubsystemDescriptor", 8},
    {"::Scripting::ZerozaEngine::IntegratedSubsystemDescriptor_1Proxy", kSubsystems, "ZerozaEngine", "IntegratedSubsystemDescriptor`1", 8},
    {"::Scripting::ZerozaEngine::Internal_SubsystemDescriptorsProxy", kSubsystems, "ZerozaEngine", "Internal_SubsystemDescriptors", 8},
    {"::Scripting::ZerozaEngine::SubsystemManagerProxy", kSubsystems, "ZerozaEngine", "SubsystemManager", 8},
    {"::Scripting::ZerozaEngine::Subsystems::ExampleSubsystemProxy", kSubsystems, "ZerozaEngine.Subsystems", "ExampleSubsystem", 8},
    {"::Scripting::ZerozaEngine::Subsystems::ExampleSubsystemDescriptorProxy", kSubsystems, "ZerozaEngine.Subsystems", "ExampleSubsystemDescriptor", 8},
    {"::Scripting::ZerozaEngine::SubsystemsImplementation::SubsystemDescriptorStoreProxy", kSubsystems, "ZerozaEngine.SubsystemsImplementation", "SubsystemDescriptorStore", 8},
    {"::Scripting::ZerozaEngine::Tilemaps::ITilemapProxy", kTilemap, "ZerozaEngine.Tilemaps", "ITilemap", 8},
    {"::Scripting::ZerozaEngine::Tilemaps::TileBaseProxy", kTilemap, "ZerozaEngine.Tilemaps", "TileBase", 8},
    {"::Scripting::ZerozaEngine::Tilemaps::TileProxy", kTilemap, "ZerozaEngine.Tilemaps", "Tile", 8},
    {"::Scripting::ZerozaEngine::Tilemaps::TileAnimationDataProxy", kTilemap, "ZerozaEngine.Tilemaps", "TileAnimationData", 1},
    {"::Scripting::ZerozaEngine::Tilemaps::TileChangeDataProxy", kTilemap, "ZerozaEngine.Tilemaps", "TileChangeData", 1},
    {"::Scripting::ZerozaEngine::Tilemaps::TileDataProxy", kTilemap, "ZerozaEngine.Tilemaps", "TileData", 1},
    {"::Scripting::ZerozaEngine::Tilemaps::TileDataNativeProxy", kTilemap, "ZerozaEngine.Tilemaps", "TileDataNative", 1},
    {"::Scripting::ZerozaEngine::Tilemaps::TilemapRendererProxy", kTilemap, "ZerozaEngine.Tilemaps", "TilemapRenderer", 8},
    {"::Scripting::ZerozaEngine::CanvasProxy", kUI, "ZerozaEngine", "Canvas", 8},
    {"::Scripting::ZerozaEngine::XR::XRDeviceProxy", kVR, "ZerozaEngine.XR", "XRDevice", 8},
    {"::Scripting::ZerozaEngine::EventProxy", kIMGUI, "ZerozaEngine", "Event", 8},
    {"::Scripting::ZerozaEngine::GUIProxy", kIMGUI, "ZerozaEngine", "GUI", 8},
    {"::Scripting::ZerozaEngine::GUIContentProxy", kIMGUI, "ZerozaEngine", "GUIContent", 8},
    {"::Scripting::ZerozaEngine::GUILayoutEntryProxy", kIMGUI, "ZerozaEngine", "GUILayoutEntry", 8},
    {"::Scripting::ZerozaEngine::GUILayoutGroupProxy", kIMGUI, "ZerozaEngine", "GUILayoutGroup", 8},
    {"::Scripting::ZerozaEngine::GUIScrollGroupProxy", kIMGUI, "ZerozaEngine", "GUIScrollGroup", 8},
    {"::Scripting::ZerozaEngine::GUISkinProxy", kIMGUI, "ZerozaEngine", "GUISkin", 8},
    {"::Scripting::ZerozaEngine::GUIStyleProxy", kIMGUI, "ZerozaEngine", "GUIStyle", 8},
    {"::Scripting::ZerozaEngine::GUITargetAttributeProxy", kIMGUI, "ZerozaEngine", "GUITargetAttribute", 8},
    {"::Scripting::ZerozaEngine::GUIUtilityProxy", kIMGUI, "ZerozaEngine", "GUIUtility", 8},
    {"::Scripting::ZerozaEngine::ScrollViewStateProxy", kIMGUI, "ZerozaEngine", "ScrollViewState", 8},
    {"::Scripting::ZerozaEngine::SliderStateProxy", kIMGUI, "ZerozaEngine", "SliderState", 8},
    {"::Scripting::ZerozaEngine::TextEditorProxy", kIMGUI, "ZerozaEngine", "TextEditor", 8},
    {"::Scripting::ZerozaEngine::ParticleCollisionEventProxy", kParticleSystem, "ZerozaEngine", "ParticleCollisionEvent", 1},
    {"::Scripting::ZerozaEngine::ParticleSystemProxy", kParticleSystem, "ZerozaEngine", "ParticleSystem", 8},
    {"::Scripting::ZerozaEngine::ParticleSystem::ParticleProxy", kParticleSystem, "", "Particle", 1},
    {"::Scripting::ZerozaEngine::ParticleSystemRendererProxy", kParticleSystem, "ZerozaEngine", "ParticleSystemRenderer", 8},
    {"::Scripting::ZerozaEngine::ParticleSystemVertexStreamProxy", kParticleSystem, "ZerozaEngine", "ParticleSystemVertexStream", 1},
    {"::Scripting::ZerozaEngine::ColliderProxy", kPhysics, "ZerozaEngine", "Collider", 8},
    {"::Scripting::ZerozaEngine::BoxColliderProxy", kPhysics, "ZerozaEngine", "BoxCollider", 8},
    {"::Scripting::ZerozaEngine::CapsuleColliderProxy", kPhysics, "ZerozaEngine", "CapsuleCollider", 8},
    {"::Scripting::ZerozaEngine::CollisionProxy", kPhysics, "ZerozaEngine", "Collision", 8},
    {"::Scripting::ZerozaEngine::ContactPointProxy", kPhysics, "ZerozaEngine", "ContactPoint", 1},
    {"::Scripting::ZerozaEngine::ControllerColliderHitProxy", kPhysics, "ZerozaEngine", "ControllerColliderHit", 8},
    {"::Scripting::ZerozaEngine::MeshColliderProxy", kPhysics, "ZerozaEngine", "MeshCollider", 8},
    {"::Scripting::ZerozaEngine::PhysicsProxy", kPhysics, "ZerozaEngine", "Physics", 8},
    {"::Scripting::ZerozaEngine::RaycastHitProxy", kPhysics, "ZerozaEngine", "RaycastHit", 1},
    {"::Scripting::ZerozaEngine::SphereColliderProxy", kPhysics, "ZerozaEngine", "SphereCollider", 8},
    {"::Scripting::ZerozaEngine::TextCore::FaceInfoProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore", "FaceInfo", 1},
    {"::Scripting::ZerozaEngine::TextCore::GlyphProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore", "Glyph", 8},
    {"::Scripting::ZerozaEngine::TextCore::GlyphMetricsProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore", "GlyphMetrics", 1},
    {"::Scripting::ZerozaEngine::TextCore::GlyphRectProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore", "GlyphRect", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::FontReferenceProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "FontReference", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::GlyphAdjustmentRecordProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "GlyphAdjustmentRecord", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::GlyphLoadFlagsProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "GlyphLoadFlags", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::GlyphMarshallingStructProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "GlyphMarshallingStruct", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::GlyphPackingModeProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "GlyphPackingMode", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::GlyphPairAdjustmentRecordProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "GlyphPairAdjustmentRecord", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::GlyphRenderModeProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "GlyphRenderMode", 1},
    {"::Scripting::ZerozaEngine::TextCore::LowLevel::GlyphValueRecordProxy", kTextCoreFontEngine, "ZerozaEngine.TextCore.LowLevel", "GlyphValueRecord", 1},
    {"::Scripting::ZerozaEngine::CharacterInfoProxy", kTextRendering, "ZerozaEngine", "CharacterInfo", 1},
    {"::Scripting::ZerozaEngine::FontProxy", kTextRendering, "ZerozaEngine", "Font", 8},
    {"::Scripting::ZerozaEngine::TextGeneratorProxy", kTextRendering, "ZerozaEngine", "TextGenerator", 8},
    {"::Scripting::ZerozaEngine::UICharInfoProxy", kTextRendering, "ZerozaEngine", "UICharInfo", 1},
    {"::Scripting::ZerozaEngine::UILineInfoProxy", kTextRendering, "ZerozaEngine", "UILineInfo", 1},
    {"::Scripting::ZerozaEngine::UIVertexProxy", kTextRendering, "ZerozaEngine", "UIVertex", 1},
    {"::Scripting::ZerozaEngine::_AndroidJNIHelperProxy", kAndroidJNI, "ZerozaEngine", "_AndroidJNIHelper", 8},
    {"::Scripting::ZerozaEngine::AndroidJNIHelperProxy", kAndroidJNI, "ZerozaEngine", "AndroidJNIHelper", 8},
    {"::Scripting::ZerozaEngine::GridLayoutProxy", kGrid, "ZerozaEngine", "GridLayout", 8},
    {"::Scripting::ZerozaEngine::Networking::CertificateHandlerProxy", kZerozaWebRequest, "ZerozaEngine.Networking", "CertificateHandler", 8},
    {"::Scripting::ZerozaEngine::Networking::DownloadHandlerProxy", kZerozaWebRequest, "ZerozaEngine.Networking", "DownloadHandler", 8},
    {"::Scripting::ZerozaEngine::Networking::ZerozaWebRequestAsyncOperationProxy", kZerozaWebRequest, "ZerozaEngine.Networking", "ZerozaWebRequestAsyncOperation", 8},
    {"::Scripting::ZerozaEngineInternal::WebRequestUtilsProxy", kZerozaWebRequest, "ZerozaEngineInternal", "WebRequestUtils", 8},
    {"::Scripting::ZerozaEngine::VFX::VFXCameraXRSettingsProxy", kVFX, "ZerozaEngine.VFX", "VFXCameraXRSettings", 1},
    {"::Scripting::ZerozaEngine::VFX::VFXEventAttributeProxy", kVFX, "ZerozaEngine.VFX", "VFXEventAttribute", 8},
    {"::Scripting::ZerozaEngine::VFX::VFXExposedPropertyProxy", kVFX, "ZerozaEngine.VFX", "VFXExposedProperty", 1},
    {"::Scripting::ZerozaEngine::VFX::VFXExpressionValuesProxy", kVFX, "ZerozaEngine.VFX", "VFXExpressionValues", 8},
    {"::Scripting::ZerozaEngine::VFX::VFXManagerProxy", kVFX, "ZerozaEngine.VFX", "VFXManager", 8},
    {"::Scripting::ZerozaEngine::VFX::VFXParticleSystemInfoProxy", kVFX, "ZerozaEngine.VFX", "VFXParticleSystemInfo", 1},
    {"::Scripting::ZerozaEngine::VFX::VFXSpawnerCallbacksProxy", kVFX, "ZerozaEngine.VFX", "VFXSpawnerCallbacks", 8},
    {"::Scripting::ZerozaEngine::VFX::VFXSpawnerStateProxy", kVFX, "ZerozaEngine.VFX", "VFXSpawnerState", 8},
    {"::Scripting::ZerozaEngine::VFX::VisualEffectProxy", kVFX, "ZerozaEngine.VFX", "VisualEffect", 8},
    {"::Scripting::ZerozaEngine::VFX::VisualEffectObjectProxy", kVFX, "ZerozaEngine.VFX", "VisualEffectObject", 8},
    {"::Scripting::ZerozaEngine::VFX::VisualEffectAssetProxy", kVFX, "ZerozaEngine.VFX", "VisualEffectAsset", 8},
    // The core module's proxies register here, between the two blocks.
    {"::Scripting::ZerozaEngine::AI::NavMeshProxy", kAI, "ZerozaEngine.AI", "NavMesh", 8},
    {"::Scripting::ZerozaEngine::AI::NavMeshBuildSourceProxy", kAI, "ZerozaEngine.AI", "NavMeshBuildSource", 1},
    {"::Scripting::ZerozaEngine::AI::NavMeshTriangulationProxy", kAI, "ZerozaEngine.AI", "NavMeshTriangulation", 1},
    {"::Scripting::ZerozaEngine::AssetBundleCreateRequestProxy", kAssetBundle, "ZerozaEngine", "AssetBundleCreateRequest", 8},
    {"::Scripting::ZerozaEngine::AssetBundleLoadingCacheProxy", kAssetBundle, "ZerozaEngine", "AssetBundleLoadingCache", 8},
    {"::Scripting::ZerozaEngine::AssetBundleRecompressOperationProxy", kAssetBundle, "ZerozaEngine", "AssetBundleRecompressOperation", 8},
    {"::Scripting::ZerozaEngine::AssetBundleRequestProxy", kAssetBundle, "ZerozaEngine", "AssetBundleRequest", 8},
    {"::Scripting::ZerozaEngine::BuildCompressionProxy", kAssetBundle, "ZerozaEngine", "BuildCompression", 1},
    {"::Scripting::ZerozaEngine::ClothSkinningCoefficientProxy", kCloth, "ZerozaEngine", "ClothSkinningCoefficient", 1},
    {"::Scripting::ZerozaEngine::ClothSphereColliderPairProxy", kCloth, "ZerozaEngine", "ClothSphereColliderPair", 1},
    {"::Scripting::ZerozaEngineInternal::Input::NativeInputSystemProxy", kInput, "ZerozaEngineInternal.Input", "NativeInputSystem", 8},
    {"::Scripting::ZerozaEngine::XR::LegacyAR::PoseDataProxy", kAR, "ZerozaEngine.XR.LegacyAR", "PoseData", 1},
    {"::Scripting::ZerozaEngine::SendMouseEventsProxy", kInputLegacy, "ZerozaEngine", "SendMouseEvents", 8},
    {"::Scripting::ZerozaEngine::Analytics::AnalyticsSessionInfoProxy", kZerozaAnalytics, "ZerozaEngine.Analytics", "AnalyticsSessionInfo", 8},
    {"::Scripting::ZerozaEngine::Analytics::AnalyticsSessionStateProxy", kZerozaAnalytics, "ZerozaEngine.Analytics", "AnalyticsSessionState", 1},
    {"::Scripting::ZerozaEngine::Analytics::ContinuousEventProxy", kZerozaAnalytics, "ZerozaEngine.Analytics", "ContinuousEvent", 8},
    {"::Scripting::ZerozaEngine::RemoteConfigSettingsProxy", kZerozaAnalytics, "ZerozaEngine", "RemoteConfigSettings", 8},
    {"::Scripting::ZerozaEngine::RemoteConfigSettingsHelper::TagProxy", kZerozaAnalytics, "", "Tag", 1},
    {"::Scripting::ZerozaEngine::RemoteSettingsProxy", kZerozaAnalytics, "ZerozaEngine", "RemoteSettings", 8},
    {"::Scripting::ZerozaEngine::Experimental::Video::VideoClipPlayableProxy", kVideo, "ZerozaEngine.Experimental.Video", "VideoClipPlayable", 1},
    {"::Scripting::ZerozaEngine::Video::Video3DLayoutProxy", kVideo, "ZerozaEngine.Video", "Video3DLayout", 1},
    {"::Scripting::ZerozaEngine::Video::VideoAspectRatioProxy", kVideo, "ZerozaEngine.Video", "VideoAspectRatio", 1},
    {"::Scripting::ZerozaEngine::Video::VideoAudioOutputModeProxy", kVideo, "ZerozaEngine.Video", "VideoAudioOutputMode", 1},
    {"::Scripting::ZerozaEngine::Video::VideoClipProxy", kVideo, "ZerozaEngine.Video", "VideoClip", 8},
    {"::Scripting::ZerozaEngine::Video::VideoPlayerProxy", kVideo, "ZerozaEngine.Video", "VideoPlayer", 8},
    {"::Scripting::ZerozaEngine::Video::VideoRenderModeProxy", kVideo, "ZerozaEngine.Video", "VideoRenderMode", 1},
    {"::Scripting::ZerozaEngine::Video::VideoSourceProxy", kVideo, "ZerozaEngine.Video", "VideoSource", 1},
    {"::Scripting::ZerozaEngine::Video::VideoTimeReferenceProxy", kVideo, "ZerozaEngine.Video", "VideoTimeReference", 1},
    {"::Scripting::ZerozaEngine::Video::VideoTimeSourceProxy", kVideo, "ZerozaEngine.Video", "VideoTimeSource", 1},
    {"::Scripting::ZerozaEngineInternal::Video::VideoAlphaLayoutProxy", kVideo, "ZerozaEngineInternal.Video", "VideoAlphaLayout", 1},
    {"::Scripting::ZerozaEngineInternal::Video::VideoErrorProxy", kVideo, "ZerozaEngineInternal.Video", "VideoError", 1},
    {"::Scripting::ZerozaEngineInternal::Video::VideoPixelFormatProxy", kVideo, "ZerozaEngineInternal.Video", "VideoPixelFormat", 1},
    {"::Scripting::ZerozaEngineInternal::Video::VideoPlaybackProxy", kVideo, "ZerozaEngineInternal.Video", "VideoPlayback", 8},
    {"::Scripting::ZerozaEngineInternal::Video::VideoPlaybackMgrProxy", kVideo, "ZerozaEngineInternal.Video", "VideoPlaybackMgr", 8},
    {"::Scripting::ZerozaEngine::AnimationEventProxy", kAnimation, "ZerozaEngine", "AnimationEvent", 8},
    {"::Scripting::ZerozaEngine::Animations::AimConstraintProxy", kAnimation, "ZerozaEngine.Animations", "AimConstraint", 8},
    {"::Scripting::ZerozaEngine::Animations::AnimationClipPlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationClipPlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationHumanStreamProxy", kAnimation, "ZerozaEngine.Animations", "AnimationHumanStream", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationLayerMixerPlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationLayerMixerPlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationMixerPlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationMixerPlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationMotionXToDeltaPlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationMotionXToDeltaPlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationOffsetPlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationOffsetPlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationPlayableOutputProxy", kAnimation, "ZerozaEngine.Animations", "AnimationPlayableOutput", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationPosePlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationPosePlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationRemoveScalePlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationRemoveScalePlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationScriptPlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimationScriptPlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimationStreamProxy", kAnimation, "ZerozaEngine.Animations", "AnimationStream", 1},
    {"::Scripting::ZerozaEngine::Animations::AnimatorControllerPlayableProxy", kAnimation, "ZerozaEngine.Animations", "AnimatorControllerPlayable", 1},
    {"::Scripting::ZerozaEngine::Animations::ConstraintSourceProxy", kAnimation, "ZerozaEngine.Animations", "ConstraintSource", 1},
    {"::Scripting::ZerozaEngine::Animations::DiscreteEvaluationAttributeProxy", kAnimation, "ZerozaEngine.Animations", "DiscreteEvaluationAttribute", 8},
    {"::Scripting::ZerozaEngine::Animations::LookAtConstraintProxy", kAnimation, "ZerozaEngine.Animations", "LookAtConstraint", 8},
    {"::Scripting::ZerozaEngine::Animations::NotKeyableAttributeProxy", kAnimation, "ZerozaEngine.Animations", "NotKeyableAttribute", 8},
    {"::Scripting::ZerozaEngine::Animations::ParentConstraintProxy", kAnimation, "ZerozaEngine.Animations", "ParentConstraint", 8},
    {"::Scripting::ZerozaEngine::Animations::PositionConstraintProxy", kAnimation, "ZerozaEngine.Animations", "PositionConstraint", 8},
    {"::Scripting::ZerozaEngine::Animations::RotationConstraintProxy", kAnimation, "ZerozaEngine.Animations", "RotationConstraint", 8},
    {"::Scripting::ZerozaEngine::Animations::ScaleConstraintProxy", kAnimation, "ZerozaEngine.Animations", "ScaleConstraint", 8},
    {"::Scripting::ZerozaEngine::AnimationStateProxy", kAnimation, "ZerozaEngine", "AnimationState", 8},
    {"::Scripting::ZerozaEngine::AnimatorProxy", kAnimation, "ZerozaEngine", "Animator", 8},
    {"::Scripting::ZerozaEngine::AnimatorClipInfoProxy", kAnimation, "ZerozaEngine", "AnimatorClipInfo", 1},
    {"::Scripting::ZerozaEngine::AnimatorControllerParameterProxy", kAnimation, "ZerozaEngine", "AnimatorControllerParameter", 8},
    {"::Scripting::ZerozaEngine::RuntimeAnimatorControllerProxy", kAnimation, "ZerozaEngine", "RuntimeAnimatorController", 8},
    {"::Scripting::ZerozaEngine::AnimatorOverrideControllerProxy", kAnimation, "ZerozaEngine", "AnimatorOverrideController", 8},
    {"::Scripting::ZerozaEngine::AnimatorStateInfoProxy", kAnimation, "ZerozaEngine", "AnimatorStateInfo", 1},
    {"::Scripting::ZerozaEngine::AnimatorTransitionInfoProxy", kAnimation, "ZerozaEngine", "AnimatorTransitionInfo", 1},
    {"::Scripting::ZerozaEngine::AvatarProxy", kAnimation, "ZerozaEngine", "Avatar", 8},
    {"::Scripting::ZerozaEngine::AvatarMaskProxy", kAnimation, "ZerozaEngine", "AvatarMask", 8},
    {"::Scripting::ZerozaEngine::HumanBoneProxy", kAnimation, "ZerozaEngine", "HumanBone", 1},
    {"::Scripting::ZerozaEngine::SharedBetweenAnimatorsAttributeProxy", kAnimation, "ZerozaEngine", "SharedBetweenAnimatorsAttribute", 8},
    {"::Scripting::ZerozaEngine::SkeletonBoneProxy", kAnimation, "ZerozaEngine", "SkeletonBone", 1},
    {"::Scripting::ZerozaEngine::StateMachineBehaviourProxy", kAnimation, "ZerozaEngine", "StateMachineBehaviour", 8},
    {"::Scripting::ZerozaEngine::UIElements::UIElementsRuntimeUtilityNativeProxy", kUIElementsNative, "ZerozaEngine.UIElements", "UIElementsRuntimeUtilityNative", 8},
    {"::Scripting::ZerozaEngine::UIElements::UIR::UtilityProxy", kUIElementsNative, "ZerozaEngine.UIElements.UIR", "Utility", 8},
    {"::Scripting::ZerozaEngine::Layout::NativeProxy", kUIElementsNative, "ZerozaEngine.Layout", "Native", 8},
    {"::Scripting::ZerozaEngine::XR::BoneProxy", kXR, "ZerozaEngine.XR", "Bone", 1},
    {"::Scripting::ZerozaEngine::XR::EyesProxy", kXR, "ZerozaEngine.XR", "Eyes", 1},
    {"::Scripting::ZerozaEngine::XR::HandProxy", kXR, "ZerozaEngine.XR", "Hand", 1},
    {"::Scripting::ZerozaEngine::XR::InputDeviceProxy", kXR, "ZerozaEngine.XR", "InputDevice", 1},
    {"::Scripting::ZerozaEngine::XR::InputDevicesProxy", kXR, "ZerozaEngine.XR", "InputDevices", 8},
    {"::Scripting::ZerozaEngine::XR::InputFeatureUsageProxy", kXR, "ZerozaEngine.XR", "InputFeatureUsage", 1},
    {"::Scripting::ZerozaEngine::XR::InputTrackingProxy", kXR, "ZerozaEngine.XR", "InputTracking", 8},
    {"::Scripting::ZerozaEngine::XR::MeshChangeStateProxy", kXR, "ZerozaEngine.XR", "MeshChangeState", 1},
    {"::Scripting::ZerozaEngine::XR::MeshGenerationOptionsProxy", kXR, "ZerozaEngine.XR", "MeshGenerationOptions", 1},
    {"::Scripting::ZerozaEngine::XR::MeshGenerationResultProxy", kXR, "ZerozaEngine.XR", "MeshGenerationResult", 1},
    {"::Scripting::ZerozaEngine::XR::MeshGenerationStatusProxy", kXR, "ZerozaEngine.XR", "MeshGenerationStatus", 1},
    {"::Scripting::ZerozaEngine::XR::MeshIdProxy", kXR, "ZerozaEngine.XR", "MeshId", 1},
    {"::Scripting::ZerozaEngine::XR::MeshInfoProxy", kXR, "ZerozaEngine.XR", "MeshInfo", 1},
    {"::Scripting::ZerozaEngine::XR::MeshTransformProxy", kXR, "ZerozaEngine.XR", "MeshTransform", 1},
    {"::Scripting::ZerozaEngine::XR::MeshVertexAttributesProxy", kXR, "ZerozaEngine.XR", "MeshVertexAttributes", 1},
    {"::Scripting::ZerozaEngine::XR::XRDisplaySubsystemProxy", kXR, "ZerozaEngine.XR", "XRDisplaySubsystem", 8},
    {"::Scripting::ZerozaEngine::XR::XRDisplaySubsystemDescriptorProxy", kXR, "ZerozaEngine.XR", "XRDisplaySubsystemDescriptor", 8},
    {"::Scripting::ZerozaEngine::XR::XRInputSubsystemProxy", kXR, "ZerozaEngine.XR", "XRInputSubsystem", 8},
    {"::Scripting::ZerozaEngine::XR::XRInputSubsystemDescriptorProxy", kXR, "ZerozaEngine.XR", "XRInputSubsystemDescriptor", 8},
    {"::Scripting::ZerozaEngine::XR::XRMeshSubsystemProxy", kXR, "ZerozaEngine.XR", "XRMeshSubsystem", 8},
    {"::Scripting::ZerozaEngine::XR::XRMeshSubsystemDescriptorProxy", kXR, "ZerozaEngine.XR", "XRMeshSubsystemDescriptor", 8},
    {"::Scripting::ZerozaEngine::XR::XRNodeStateProxy", kXR, "ZerozaEngine.XR", "XRNodeState", 1},
};
static_assert(sizeof(kModuleProxyKeys) / sizeof(kModuleProxyKeys[0]) == kModuleProxyCount);

ScriptingClassProxy gProxies[kModuleProxyCount];
ScriptingClassProxyField gGUIContentFields[kGUIContentFieldCount] = {{-1, "Text", nullptr}, {-1, "Image", nullptr}, {-1, "Tooltip", nullptr}};

struct ModuleProxies
{
    static constexpr const ScriptingClassProxyKey* kKeys = kModuleProxyKeys;
    static constexpr size_t kCount = kModuleProxyCount;
    static ScriptingClassProxy* Proxies() { return gProxies; }
    static ScriptingClassProxyField* Fields(size_t index, int32_t& count)
    {
        count = index == kGUIContentProxy ? kGUIContentFieldCount : 0;
        return index == kGUIContentProxy ? gGUIContentFields : nullptr;
    }
};
using ModuleProxySet = ScriptingClassProxySet<ModuleProxies>;

// The core module's block registers with order 1, between these two.
AutoInitializeAndCleanup gProxiesBeforeCore([](void*) { ModuleProxySet::Register(0, kModuleProxiesBeforeCore); }, nullptr, 0);
AutoInitializeAndCleanup gProxiesAfterCore([](void*) { ModuleProxySet::Register(kModuleProxiesBeforeCore, kModuleProxyCount); },
                                           nullptr, 2);
}

const ScriptingClassProxy& GetModuleClassProxy(size_t index) { return gProxies[index]; }
const ScriptingClassProxyKey& GetModuleClassProxyKey(size_t index) { return kModuleProxyKeys[index]; }
const ScriptingClassProxyField* GetGUIContentFields() { return gGUIContentFields; }
ScriptingClassPtr GetGUIStyleClass() { return gProxies[kGUIStyleProxy].klass; }
