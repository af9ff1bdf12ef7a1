#include "scripting/scripts/ModuleScriptingClasses.h"

#include <iterator>
#include <mutex>

#include "scripting/classes/ScriptingClassesTable.h"
#include "scripting/classes/ScriptingShimCall.h"

namespace
{
const ScriptingClassesSlot kAudioSlots[] = {
    {kRequiredClass, "ZerozaEngine.Audio", "AudioClipPlayable"},
    {kRequiredClass, "ZerozaEngine.Audio", "AudioMixerPlayable"},
    {kRequiredClass, "ZerozaEngine.Audio", "AudioPlayableOutput"},
    {kRequiredMethod, "ZerozaEngine", "AudioClip", "InvokePCMReaderCallback_Internal"},
    {kRequiredMethod, "ZerozaEngine", "AudioClip", "InvokePCMSetPositionCallback_Internal"},
    {kRequiredMethod, "ZerozaEngine", "AudioSettings", "InvokeOnAudioConfigurationChanged"},
    {kRequiredMethod, "ZerozaEngine", "AudioSettings", "InvokeOnAudioSystemShuttingDown"},
    {kRequiredMethod, "ZerozaEngine", "AudioSettings", "InvokeOnAudioSystemStartedUp"},
    {kRequiredMethod, "ZerozaEngine", "AudioSettings/Mobile", "InvokeOnMuteStateChanged"},
    {kRequiredMethod, "ZerozaEngine.Experimental.Audio", "AudioSampleProvider", "InvokeSampleFramesAvailable"},
    {kRequiredMethod, "ZerozaEngine.Experimental.Audio", "AudioSampleProvider", "InvokeSampleFramesOverflow"},
    {kOptionalClass, "ZerozaEngine", "WebCamDevice"},
};
ScriptingClassesTableInfo gAudioTable{"ZerozaEngine.AudioModule.dll", kAudioSlots, std::size(kAudioSlots), nullptr};

const ScriptingClassesSlot kSubsystemsSlots[] = {
    {kOptionalClass, "ZerozaEngine", "IntegratedSubsystem"},
    {kOptionalClass, "ZerozaEngine", "IntegratedSubsystem`1"},
    {kOptionalClass, "ZerozaEngine", "IntegratedSubsystemDescriptor"},
    {kOptionalClass, "ZerozaEngine", "IntegratedSubsystemDescriptor`1"},
    {kRequiredMethod, "ZerozaEngine", "Internal_SubsystemDescriptors", "Internal_AddDescriptor"},
    {kRequiredMethod, "ZerozaEngine", "SubsystemManager", "ClearSubsystems"},
    {kRequiredMethod, "ZerozaEngine", "SubsystemManager", "InitializeIntegratedSubsystem"},
    {kRequiredMethod, "ZerozaEngine", "SubsystemManager", "ReloadSubsystemsCompleted"},
    {kRequiredMethod, "ZerozaEngine", "SubsystemManager", "ReloadSubsystemsStarted"},
    {kOptionalClass, "ZerozaEngine.Subsystems", "ExampleSubsystem"},
    {kOptionalClass, "ZerozaEngine.Subsystems", "ExampleSubsystemDescriptor"},
    {kRequiredMethod, "ZerozaEngine.SubsystemsImplementation", "SubsystemDescriptorStore", "ClearManagedDescriptors"},
    {kRequiredMethod, "ZerozaEngine.SubsystemsImplementation", "SubsystemDescriptorStore", "InitializeManagedDescriptor"},
};
ScriptingClassesTableInfo gSubsystemsTable{"ZerozaEngine.SubsystemsModule.dll", kSubsystemsSlots, std::size(kSubsystemsSlots), nullptr};

const ScriptingClassesSlot kUISlots[] = {
    {kRequiredMethod, "ZerozaEngine", "Canvas", "BeginRenderExtraOverlays"},
    {kRequiredMethod, "ZerozaEngine", "Canvas", "EndRenderExtraOverlays"},
    {kRequiredMethod, "ZerozaEngine", "Canvas", "RenderExtraOverlaysBefore"},
    {kRequiredMethod, "ZerozaEngine", "Canvas", "SendPreWillRenderCanvases"},
    {kRequiredMethod, "ZerozaEngine", "Canvas", "SendWillRenderCanvases"},
};
ScriptingClassesTableInfo gUITable{"ZerozaEngine.UIModule.dll", kUISlots, std::size(kUISlots), nullptr};

const ScriptingClassesSlot kIMGUISlots[] = {
    {kRequiredMethod, "ZerozaEngine", "Event", "Internal_MakeMasterEventCurrent"},
    {kRequiredMethod, "ZerozaEngine", "GUI", "CallWindowDelegate"},
    {kOptionalClass, "ZerozaEngine", "GUIContent"},
    {kRequiredClass, "ZerozaEngine", "GUISkin"},
    {kRequiredClass, "ZerozaEngine", "GUIStyle"},
    {kRequiredMethod, "ZerozaEngine", "GUITargetAttribute", "GetGUITargetAttrValue"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "EndContainerGUIFromException"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "EndGUIFromException"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "BeginGUI"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "EndGUI"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "MarkGUIChanged"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "ProcessEvent"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "RemoveCapture"},
    {kRequiredMethod, "ZerozaEngine", "GUIUtility", "TakeCapture"},
};
ScriptingClassesTableInfo gIMGUITable{"ZerozaEngine.IMGUIModule.dll", kIMGUISlots, std::size(kIMGUISlots), nullptr};

const ScriptingClassesSlot kPhysicsSlots[] = {
    {kRequiredClass, "ZerozaEngine", "BoxCollider"},
    {kRequiredClass, "ZerozaEngine", "CapsuleCollider"},
    {kRequiredClass, "ZerozaEngine", "Collider"},
    {kRequiredClass, "ZerozaEngine", "Collision"},
    {kOptionalClass, "ZerozaEngine", "ContactPoint"},
    {kRequiredClass, "ZerozaEngine", "ControllerColliderHit"},
    {kRequiredClass, "ZerozaEngine", "MeshCollider"},
    {kRequiredMethod, "ZerozaEngine", "Physics", "OnSceneContactModify"},
    {kOptionalClass, "ZerozaEngine", "RaycastHit"},
    {kRequiredClass, "ZerozaEngine", "SphereCollider"},
};
ScriptingClassesTableInfo gPhysicsTable{"ZerozaEngine.PhysicsModule.dll", kPhysicsSlots, std::size(kPhysicsSlots), nullptr};

const ScriptingClassesSlot kTextRenderingSlots[] = {
    {kOptionalClass, "ZerozaEngine", "CharacterInfo"},
    {kRequiredMethod, "ZerozaEngine", "Font", "InvokeTextureRebuilt_Internal"},
    {kOptionalClass, "ZerozaEngine", "TextGenerator"},
    {kOptionalClass, "ZerozaEngine", "UICharInfo"},
    {kOptionalClass, "ZerozaEngine", "UILineInfo"},
    {kOptionalClass, "ZerozaEngine", "UIVertex"},
};
ScriptingClassesTableInfo gTextRenderingTable{"ZerozaEngine.TextRenderingModule.dll", kTextRenderingSlots, std::size(kTextRenderingSlots), nullptr};

const ScriptingClassesSlot kWebRequestSlots[] = {
    {kRequiredMethod, "ZerozaEngine.Networking", "CertificateHandler", "ValidateCertificateNative"},
    {kOptionalMethod, "ZerozaEngine.Networking", "DownloadHandler", "ReceiveData"},
    {kOptionalMethod, "ZerozaEngine.Networking", "DownloadHandler", "GetProgress"},
    {kOptionalMethod, "ZerozaEngine.Networking", "DownloadHandler", "CompleteContent"},
    {kRequiredMethod, "ZerozaEngine.Networking", "DownloadHandler", "ReceiveContentLengthHeader"},
    {kOptionalClass, "ZerozaEngine.Networking", "ZerozaWebRequestAsyncOperation"},
    {kRequiredMethod, "ZerozaEngineInternal", "WebRequestUtils", "RedirectTo"},
};
ScriptingClassesTableInfo gWebRequestTable{"ZerozaEngine.ZerozaWebRequestModule.dll", kWebRequestSlots, std::size(kWebRequestSlots), nullptr};

const ScriptingClassesSlot kAssetBundleSlots[] = {
    {kRequiredClass, "ZerozaEngine", "AssetBundleCreateRequest"},
    {kOptionalClass, "ZerozaEngine", "AssetBundleLoadingCache"},
    {kRequiredClass, "ZerozaEngine", "AssetBundleRecompressOperation"},
    {kRequiredClass, "ZerozaEngine", "AssetBundleRequest"},
    {kOptionalClass, "ZerozaEngine", "BuildCompression"},
};
ScriptingClassesTableInfo gAssetBundleTable{"ZerozaEngine.AssetBundleModule.dll", kAssetBundleSlots, std::size(kAssetBundleSlots), nullptr};

const ScriptingClassesSlot kInputLegacySlots[] = {
    {kRequiredMethod, "ZerozaEngine", "SendMouseEvents", "DoSendMouseEvents"},
    {kRequiredMethod, "ZerozaEngine", "SendMouseEvents", "SetMouseMoved"},
};
ScriptingClassesTableInfo gInputLegacyTable{"ZerozaEngine.InputLegacyModule.dll", kInputLegacySlots, std::size(kInputLegacySlots), nullptr};

const ScriptingClassesSlot kAnalyticsSlots[] = {
    {kRequiredClass, "ZerozaEngine.Analytics", "AnalyticsSessionInfo"},
    {kRequiredMethod, "ZerozaEngine.Analytics", "AnalyticsSessionInfo", "CallIdentityTokenChanged"},
    {kRequiredMethod, "ZerozaEngine.Analytics", "AnalyticsSessionInfo", "CallSessionStateChanged"},
    {kRequiredClass, "ZerozaEngine.Analytics", "AnalyticsSessionState"},
    {kRequiredClass, "ZerozaEngine.Analytics", "ContinuousEvent"},
    {kRequiredMethod, "ZerozaEngine", "RemoteConfigSettings", "RemoteConfigSettingsUpdated"},
    {kRequiredClass, "ZerozaEngine", "RemoteConfigSettingsHelper/Tag"},
    {kRequiredMethod, "ZerozaEngine", "RemoteSettings", "RemoteSettingsBeforeFetchFromServer"},
    {kRequiredMethod, "ZerozaEngine", "RemoteSettings", "RemoteSettingsUpdateCompleted"},
    {kRequiredMethod, "ZerozaEngine", "RemoteSettings", "RemoteSettingsUpdated"},
};
ScriptingClassesTableInfo gAnalyticsTable{"ZerozaEngine.ZerozaAnalyticsModule.dll", kAnalyticsSlots, std::size(kAnalyticsSlots), nullptr};

const ScriptingClassesSlot kAnimationSlots[] = {
    {kRequiredClass, "ZerozaEngine", "AnimationEvent"},
    {kOptionalClass, "ZerozaEngine.Animations", "AimConstraint"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationClipPlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationHumanStream"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationLayerMixerPlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationMixerPlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationMotionXToDeltaPlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationOffsetPlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationPlayableOutput"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationPosePlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationRemoveScalePlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationScriptPlayable"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimationStream"},
    {kRequiredClass, "ZerozaEngine.Animations", "AnimatorControllerPlayable"},
    {kOptionalClass, "ZerozaEngine.Animations", "ConstraintSource"},
    {kRequiredClass, "ZerozaEngine.Animations", "DiscreteEvaluationAttribute"},
    {kOptionalClass, "ZerozaEngine.Animations", "LookAtConstraint"},
    {kRequiredClass, "ZerozaEngine.Animations", "NotKeyableAttribute"},
    {kOptionalClass, "ZerozaEngine.Animations", "ParentConstraint"},
    {kOptionalClass, "ZerozaEngine.Animations", "PositionConstraint"},
    {kOptionalClass, "ZerozaEngine.Animations", "RotationConstraint"},
    {kOptionalClass, "ZerozaEngine.Animations", "ScaleConstraint"},
    {kOptionalClass, "ZerozaEngine", "AnimationState"},
    {kOptionalClass, "ZerozaEngine", "Animator"},
    {kOptionalClass, "ZerozaEngine", "AnimatorClipInfo"},
    {kOptionalClass, "ZerozaEngine", "AnimatorControllerParameter"},
    {kOptionalClass, "ZerozaEngine", "AnimatorOverrideController"},
    {kRequiredMethod, "ZerozaEngine", "AnimatorOverrideController", "OnInvalidateOverrideController"},
    {kRequiredClass, "ZerozaEngine", "AnimatorStateInfo"},
    {kRequiredClass, "ZerozaEngine", "AnimatorTransitionInfo"},
    {kOptionalClass, "ZerozaEngine", "Avatar"},
    {kOptionalClass, "ZerozaEngine", "AvatarMask"},
    {kRequiredClass, "ZerozaEngine", "HumanBone"},
    {kOptionalClass, "ZerozaEngine", "RuntimeAnimatorController"},
    {kRequiredClass, "ZerozaEngine", "SharedBetweenAnimatorsAttribute"},
    {kRequiredClass, "ZerozaEngine", "SkeletonBone"},
    {kRequiredClass, "ZerozaEngine", "StateMachineBehaviour"},
};
ScriptingClassesTableInfo gAnimationTable{"ZerozaEngine.AnimationModule.dll", kAnimationSlots, std::size(kAnimationSlots), nullptr};

const ScriptingClassesSlot kXRSlots[] = {
    {kRequiredClass, "ZerozaEngine.XR", "Bone"},
    {kRequiredClass, "ZerozaEngine.XR", "Eyes"},
    {kRequiredClass, "ZerozaEngine.XR", "Hand"},
    {kOptionalClass, "ZerozaEngine.XR", "InputDevice"},
    {kOptionalClass, "ZerozaEngine.XR", "InputDevices"},
    {kRequiredMethod, "ZerozaEngine.XR", "InputDevices", "InvokeConnectionEvent"},
    {kRequiredClass, "ZerozaEngine.XR", "InputFeatureUsage"},
    {kRequiredClass, "ZerozaEngine.XR", "InputTracking"},
    {kRequiredMethod, "ZerozaEngine.XR", "InputTracking", "InvokeTrackingEvent"},
    {kOptionalClass, "ZerozaEngine.XR", "MeshChangeState"},
    {kOptionalClass, "ZerozaEngine.XR", "MeshGenerationOptions"},
    {kRequiredClass, "ZerozaEngine.XR", "MeshGenerationResult"},
    {kRequiredClass, "ZerozaEngine.XR", "MeshGenerationStatus"},
    {kOptionalClass, "ZerozaEngine.XR", "MeshId"},
    {kOptionalClass, "ZerozaEngine.XR", "MeshInfo"},
    {kOptionalClass, "ZerozaEngine.XR", "MeshTransform"},
    {kOptionalClass, "ZerozaEngine.XR", "MeshVertexAttributes"},
    {kOptionalClass, "ZerozaEngine.XR", "XRDisplaySubsystem"},
    {kRequiredMethod, "ZerozaEngine.XR", "XRDisplaySubsystem", "InvokeDisplayFocusChanged"},
    {kOptionalClass, "ZerozaEngine.XR", "XRDisplaySubsystemDescriptor"},
    {kOptionalClass, "ZerozaEngine.XR", "XRInputSubsystem"},
    {kRequiredMethod, "ZerozaEngine.XR", "XRInputSubsystem", "InvokeBoundaryChangedEvent"},
    {kRequiredMethod, "ZerozaEngine.XR", "XRInputSubsystem", "InvokeTrackingOriginUpdatedEvent"},
    {kOptionalClass, "ZerozaEngine.XR", "XRInputSubsystemDescriptor"},
    {kOptionalClass, "ZerozaEngine.XR", "XRMeshSubsystem"},
    {kRequiredMethod, "ZerozaEngine.XR", "XRMeshSubsystem", "InvokeMeshReadyDelegate"},
    {kOptionalClass, "ZerozaEngine.XR", "XRMeshSubsystemDescriptor"},
    {kOptionalClass, "ZerozaEngine.XR", "XRNodeState"},
};
ScriptingClassesTableInfo gXRTable{"ZerozaEngine.XRModule.dll", kXRSlots, std::size(kXRSlots), nullptr};

template<typename Table>
Table* AccessTable(ScriptingClassesTableInfo& table, void (*build)(), void (*free)())
{
    if (table.block == nullptr)
    {
        build();
        RegisterScriptingClassesTable(build, free);
    }
    return reinterpret_cast<Table*>(table.block);
}
}

#define MODULE_SCRIPTING_CLASSES_BUILD_AND_FREE(Name)                                \
    void Build##Name##ScriptingClasses() { BuildScriptingClassesTable(g##Name##Table); } \
    void Free##Name##ScriptingClasses() { FreeScriptingClassesTable(g##Name##Table); }

#define MODULE_SCRIPTING_CLASSES(Name)                                                                            \
    MODULE_SCRIPTING_CLASSES_BUILD_AND_FREE(Name)                                                                 \
    Name##ScriptingClasses* Get##Name##ScriptingClasses()                                                         \
    {                                                                                                             \
        return AccessTable<Name##ScriptingClasses>(g##Name##Table, &Build##Name##ScriptingClasses, &Free##Name##ScriptingClasses); \
    }

MODULE_SCRIPTING_CLASSES(Audio)
MODULE_SCRIPTING_CLASSES(Subsystems)
MODULE_SCRIPTING_CLASSES(UI)
MODULE_SCRIPTING_CLASSES(IMGUI)
MODULE_SCRIPTING_CLASSES(Physics)
MODULE_SCRIPTING_CLASSES(TextRendering)
MODULE_SCRIPTING_CLASSES(AssetBundle)
MODULE_SCRIPTING_CLASSES(InputLegacy)
MODULE_SCRIPTING_CLASSES(Analytics)
MODULE_SCRIPTING_CLASSES(Animation)
MODULE_SCRIPTING_CLASSES(XR)
MODULE_SCRIPTING_CLASSES_BUILD_AND_FREE(WebRequest)

// Web requests run on several threads: the first use is serialised.
WebRequestScriptingClasses* GetWebRequestScriptingClasses()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return AccessTable<WebRequestScriptingClasses>(gWebRequestTable, &BuildWebRequestScriptingClasses, &FreeWebRequestScriptingClasses);
}

ScriptingObjectPtr InvokeMobileOnMuteStateChanged(bool muted, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetAudioScriptingClasses()->audioSettingsMobile_InvokeOnMuteStateChanged, exception);
    shim.call.arguments.AddBool(muted);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeSubsystemManagerClearSubsystems(ScriptingExceptionPtr* exception)
{
    return ShimCall(GetSubsystemsScriptingClasses()->subsystemManager_ClearSubsystems, exception).Invoke();
}

ScriptingObjectPtr InvokeSubsystemDescriptorStoreClearManagedDescriptors(ScriptingExceptionPtr* exception)
{
    return ShimCall(GetSubsystemsScriptingClasses()->subsystemDescriptorStore_ClearManagedDescriptors, exception).Invoke();
}

ScriptingObjectPtr InvokeCanvasBeginRenderExtraOverlays(int32_t displayIndex, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetUIScriptingClasses()->canvas_BeginRenderExtraOverlays, exception);
    shim.call.arguments.AddInt(displayIndex);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeCanvasEndRenderExtraOverlays(int32_t displayIndex, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetUIScriptingClasses()->canvas_EndRenderExtraOverlays, exception);
    shim.call.arguments.AddInt(displayIndex);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeCanvasRenderExtraOverlaysBefore(int32_t displayIndex, int32_t sortingOrder, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetUIScriptingClasses()->canvas_RenderExtraOverlaysBefore, exception);
    shim.call.arguments.AddInt(displayIndex);
    shim.call.arguments.AddInt(sortingOrder);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeEventMakeMasterEventCurrent(int32_t displayIndex, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetIMGUIScriptingClasses()->event_Internal_MakeMasterEventCurrent, exception);
    shim.call.arguments.AddInt(displayIndex);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeGUICallWindowDelegate(ScriptingObjectPtr callback, int32_t id, int32_t instanceID, ScriptingObjectPtr skin,
                                               int32_t forceRect, float width, float height, ScriptingObjectPtr style,
                                               ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetIMGUIScriptingClasses()->gui_CallWindowDelegate, exception);
    ScriptingCallArgs& arguments = shim.call.arguments;
    arguments.AddObject(callback);
    arguments.AddInt(id);
    arguments.AddInt(instanceID);
    arguments.AddObject(skin);
    arguments.AddInt(forceRect);
    arguments.AddFloat(width);
    arguments.AddFloat(height);
    arguments.AddObject(style);
    return shim.Invoke();
}

int32_t InvokeGUITargetAttributeGetGUITargetAttrValue(ScriptingObjectPtr type, const core::string& method, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetIMGUIScriptingClasses()->guiTargetAttribute_GetGUITargetAttrValue, exception);
    shim.call.arguments.AddObject(type);
    shim.call.arguments.AddString(method);
    return shim.InvokeInt();
}

bool InvokeGUIUtilityEndGUIFromException(ScriptingObjectPtr exceptionObject, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetIMGUIScriptingClasses()->guiUtility_EndGUIFromException, exception);
    shim.call.arguments.AddObject(exceptionObject);
    return shim.InvokeBool();
}

ScriptingObjectPtr InvokeGUIUtilityBeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetIMGUIScriptingClasses()->guiUtility_BeginGUI, exception);
    shim.call.arguments.AddInt(skinMode);
    shim.call.arguments.AddInt(instanceID);
    shim.call.arguments.AddInt(useGUILayout);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeGUIUtilityEndGUI(int32_t layoutType, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetIMGUIScriptingClasses()->guiUtility_EndGUI, exception);
    shim.call.arguments.AddInt(layoutType);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeGUIUtilityMarkGUIChanged(ScriptingExceptionPtr* exception)
{
    return ShimCall(GetIMGUIScriptingClasses()->guiUtility_MarkGUIChanged, exception).Invoke();
}

ScriptingObjectPtr InvokeSendMouseEventsDoSendMouseEvents(int32_t skipRTCameras, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetInputLegacyScriptingClasses()->sendMouseEvents_DoSendMouseEvents, exception);
    shim.call.arguments.AddInt(skipRTCameras);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeSendMouseEventsSetMouseMoved(ScriptingExceptionPtr* exception)
{
    return ShimCall(GetInputLegacyScriptingClasses()->sendMouseEvents_SetMouseMoved, exception).Invoke();
}

ScriptingObjectPtr InvokeAnalyticsSessionInfoCallIdentityTokenChanged(const core::string& token, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetAnalyticsScriptingClasses()->analyticsSessionInfo_CallIdentityTokenChanged, exception);
    shim.call.arguments.AddString(token);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeAnalyticsSessionInfoCallSessionStateChanged(int32_t state, int64_t sessionId, int64_t sessionElapsedTime,
                                                                     bool sessionChanged, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetAnalyticsScriptingClasses()->analyticsSessionInfo_CallSessionStateChanged, exception);
    shim.call.arguments.AddEnum(state);
    shim.call.arguments.AddLong(sessionId);
    shim.call.arguments.AddLong(sessionElapsedTime);
    shim.call.arguments.AddBool(sessionChanged);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeRemoteSettingsBeforeFetchFromServer(ScriptingExceptionPtr* exception)
{
    return ShimCall(GetAnalyticsScriptingClasses()->remoteSettings_RemoteSettingsBeforeFetchFromServer, exception).Invoke();
}

ScriptingObjectPtr InvokeRemoteSettingsUpdateCompleted(bool wasUpdatedFromServer, bool settingsChanged, int32_t serverResponse,
                                                       ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetAnalyticsScriptingClasses()->remoteSettings_RemoteSettingsUpdateCompleted, exception);
    shim.call.arguments.AddBool(wasUpdatedFromServer);
    shim.call.arguments.AddBool(settingsChanged);
    shim.call.arguments.AddInt(serverResponse);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeRemoteSettingsUpdated(bool wasLastUpdatedFromServer, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetAnalyticsScriptingClasses()->remoteSettings_RemoteSettingsUpdated, exception);
    shim.call.arguments.AddBool(wasLastUpdatedFromServer);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeInputDevicesConnectionEvent(uint64_t deviceId, int32_t change, ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetXRScriptingClasses()->inputDevices_InvokeConnectionEvent, exception);
    shim.call.arguments.AddULong(deviceId);
    shim.call.arguments.AddEnum(change);
    return shim.Invoke();
}

ScriptingObjectPtr InvokeInputTrackingTrackingEvent(int32_t eventType, int32_t nodeType, int64_t uniqueId, bool tracked,
                                                    ScriptingExceptionPtr* exception)
{
    ShimCall shim(GetXRScriptingClasses()->inputTracking_InvokeTrackingEvent, exception);
    shim.call.arguments.AddEnum(eventType);
    shim.call.arguments.AddEnum(nodeType);
    shim.call.arguments.AddLong(uniqueId);
    shim.call.arguments.AddBool(tracked);
    return shim.Invoke();
}
