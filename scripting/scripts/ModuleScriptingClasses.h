/*
 * Pairs each of the twelve modules with a plain struct of class and method handles and three
 * functions: an accessor that returns the table, a Build and a Free. Native code reads a slot
 * through the accessor, either to identify or create a managed type or to get the method for a
 * call. The shims at the end cover part of the method slots: they take native values in a fixed
 * order, with an optional exception slot last. Since a clean-up pass frees the tables, a table
 * pointer or a handle read from it belongs to the span between two passes and should be fetched
 * again after that.
 */
#pragma once

// The lazily built class and method tables of twelve engine modules, read by
// their native code, and the call shims that call the modules' managed
// callbacks with fixed argument lists. A table is built on first use of its
// accessor, freed by every clean-up pass and built again by the next set-up
// pass; a slot whose lookup found nothing is null.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"

// ZerozaEngine.AudioModule.dll.
struct AudioScriptingClasses
{
    // Class and method slots fail one by one: a null here says nothing about its neighbours, so a
    // reader has to test the very slot it is about to use.
    ScriptingClassPtr audioClipPlayable;
    ScriptingClassPtr audioMixerPlayable;
    ScriptingClassPtr audioPlayableOutput;
    // In a method slot's name the part before the first underscore is the managed class and the
    // rest is the method, so this one is InvokePCMReaderCallback_Internal on the audio clip class.
    ScriptingMethodPtr audioClip_InvokePCMReaderCallback_Internal;
    ScriptingMethodPtr audioClip_InvokePCMSetPositionCallback_Internal;
    ScriptingMethodPtr audioSettings_InvokeOnAudioConfigurationChanged;
    ScriptingMethodPtr audioSettings_InvokeOnAudioSystemShuttingDown;
    ScriptingMethodPtr audioSettings_InvokeOnAudioSystemStartedUp;
    // Called through InvokeMobileOnMuteStateChanged below; the other audio method slots have no
    // shim in this header, so their callers build the call themselves.
    ScriptingMethodPtr audioSettingsMobile_InvokeOnMuteStateChanged;
    ScriptingMethodPtr audioSampleProvider_InvokeSampleFramesAvailable;
    ScriptingMethodPtr audioSampleProvider_InvokeSampleFramesOverflow;
    // A class slot after the methods: the two kinds are mixed in these structs, so code can't
    // treat the classes as one leading block.
    ScriptingClassPtr webCamDevice;
};
// Twelve slots of pointer size, so 96 bytes on a 64-bit target and 48 on a 32-bit one. Adding or
// dropping a slot without changing the number stops the build, a reminder that the code filling
// the table must change with it.
static_assert(sizeof(AudioScriptingClasses) == 12 * sizeof(void*));
// The caller doesn't own the table. Keep no copy of the pointer across a clean-up pass: the table
// is freed there, and the next set-up pass builds another that may lie elsewhere.
AudioScriptingClasses* GetAudioScriptingClasses();
void BuildAudioScriptingClasses();
void FreeAudioScriptingClasses();

// ZerozaEngine.SubsystemsModule.dll.
struct SubsystemsScriptingClasses
{
    ScriptingClassPtr integratedSubsystem;
    // A class slot in spite of its underscore, which in most other names sets a method off from
    // its class; integratedSubsystemDescriptor_1 is the same.
    ScriptingClassPtr integratedSubsystem_1;
    ScriptingClassPtr integratedSubsystemDescriptor;
    ScriptingClassPtr integratedSubsystemDescriptor_1;
    ScriptingMethodPtr internal_SubsystemDescriptors_Internal_AddDescriptor;
    // This slot and subsystemDescriptorStore_ClearManagedDescriptors are the two of this table
    // that have shims below; both methods are called without arguments.
    ScriptingMethodPtr subsystemManager_ClearSubsystems;
    ScriptingMethodPtr subsystemManager_InitializeIntegratedSubsystem;
    ScriptingMethodPtr subsystemManager_ReloadSubsystemsCompleted;
    ScriptingMethodPtr subsystemManager_ReloadSubsystemsStarted;
    ScriptingClassPtr exampleSubsystem;
    ScriptingClassPtr exampleSubsystemDescriptor;
    ScriptingMethodPtr subsystemDescriptorStore_ClearManagedDescriptors;
    ScriptingMethodPtr subsystemDescriptorStore_InitializeManagedDescriptor;
};
static_assert(sizeof(SubsystemsScriptingClasses) == 13 * sizeof(void*));
SubsystemsScriptingClasses* GetSubsystemsScriptingClasses();
void BuildSubsystemsScriptingClasses();
void FreeSubsystemsScriptingClasses();

// ZerozaEngine.UIModule.dll.
struct UIScriptingClasses
{
    // The three overlay methods are called through shims with a display index. The two Send
    // methods after them have no shim in this header.
    ScriptingMethodPtr canvas_BeginRenderExtraOverlays;
    ScriptingMethodPtr canvas_EndRenderExtraOverlays;
    ScriptingMethodPtr canvas_RenderExtraOverlaysBefore;
    ScriptingMethodPtr canvas_SendPreWillRenderCanvases;
    ScriptingMethodPtr canvas_SendWillRenderCanvases;
};
static_assert(sizeof(UIScriptingClasses) == 5 * sizeof(void*));
UIScriptingClasses* GetUIScriptingClasses();
void BuildUIScriptingClasses();
void FreeUIScriptingClasses();

// ZerozaEngine.IMGUIModule.dll.
struct IMGUIScriptingClasses
{
    ScriptingMethodPtr event_Internal_MakeMasterEventCurrent;
    // Has the longest argument list of the shims below: eight values before the exception slot.
    ScriptingMethodPtr gui_CallWindowDelegate;
    ScriptingClassPtr guiContent;
    ScriptingClassPtr guiSkin;
    ScriptingClassPtr guiStyle;
    ScriptingMethodPtr guiTargetAttribute_GetGUITargetAttrValue;
    // Not the method behind InvokeGUIUtilityEndGUIFromException, which stands for the next slot;
    // the names differ only by "Container".
    ScriptingMethodPtr guiUtility_EndContainerGUIFromException;
    ScriptingMethodPtr guiUtility_EndGUIFromException;
    ScriptingMethodPtr guiUtility_BeginGUI;
    ScriptingMethodPtr guiUtility_EndGUI;
    ScriptingMethodPtr guiUtility_MarkGUIChanged;
    ScriptingMethodPtr guiUtility_ProcessEvent;
    ScriptingMethodPtr guiUtility_RemoveCapture;
    ScriptingMethodPtr guiUtility_TakeCapture;
};
static_assert(sizeof(IMGUIScriptingClasses) == 14 * sizeof(void*));
IMGUIScriptingClasses* GetIMGUIScriptingClasses();
void BuildIMGUIScriptingClasses();
void FreeIMGUIScriptingClasses();

// ZerozaEngine.PhysicsModule.dll.
struct PhysicsScriptingClasses
{
    ScriptingClassPtr boxCollider;
    ScriptingClassPtr capsuleCollider;
    ScriptingClassPtr collider;
    ScriptingClassPtr collision;
    ScriptingClassPtr contactPoint;
    ScriptingClassPtr controllerColliderHit;
    ScriptingClassPtr meshCollider;
    // The one method among this table's ten slots; the other nine are classes, so a change of
    // order here must keep the types with their names.
    ScriptingMethodPtr physics_OnSceneContactModify;
    ScriptingClassPtr raycastHit;
    ScriptingClassPtr sphereCollider;
};
static_assert(sizeof(PhysicsScriptingClasses) == 10 * sizeof(void*));
PhysicsScriptingClasses* GetPhysicsScriptingClasses();
void BuildPhysicsScriptingClasses();
void FreePhysicsScriptingClasses();

// ZerozaEngine.TextRenderingModule.dll.
struct TextRenderingScriptingClasses
{
    ScriptingClassPtr characterInfo;
    // The one method slot of this table; the five others are classes.
    ScriptingMethodPtr font_InvokeTextureRebuilt_Internal;
    ScriptingClassPtr textGenerator;
    ScriptingClassPtr uiCharInfo;
    ScriptingClassPtr uiLineInfo;
    ScriptingClassPtr uiVertex;
};
static_assert(sizeof(TextRenderingScriptingClasses) == 6 * sizeof(void*));
TextRenderingScriptingClasses* GetTextRenderingScriptingClasses();
void BuildTextRenderingScriptingClasses();
void FreeTextRenderingScriptingClasses();

// ZerozaEngine.ZerozaWebRequestModule.dll.
struct WebRequestScriptingClasses
{
    ScriptingMethodPtr certificateHandler_ValidateCertificateNative;
    ScriptingMethodPtr downloadHandler_ReceiveData;
    ScriptingMethodPtr downloadHandler_GetProgress;
    ScriptingMethodPtr downloadHandler_CompleteContent;
    ScriptingMethodPtr downloadHandler_ReceiveContentLengthHeader;
    // The one class among seven slots. The six methods have no shim in this header, so a caller
    // has to test the slot and build the argument list itself.
    ScriptingClassPtr zerozaWebRequestAsyncOperation;
    ScriptingMethodPtr webRequestUtils_RedirectTo;
};
static_assert(sizeof(WebRequestScriptingClasses) == 7 * sizeof(void*));
WebRequestScriptingClasses* GetWebRequestScriptingClasses();
void BuildWebRequestScriptingClasses();
void FreeWebRequestScriptingClasses();

// ZerozaEngine.AssetBundleModule.dll.
struct AssetBundleScriptingClasses
{
    // This table holds classes only, so nothing in it is called directly.
    ScriptingClassPtr assetBundleCreateRequest;
    ScriptingClassPtr assetBundleLoadingCache;
    ScriptingClassPtr assetBundleRecompressOperation;
    ScriptingClassPtr assetBundleRequest;
    ScriptingClassPtr buildCompression;
};
static_assert(sizeof(AssetBundleScriptingClasses) == 5 * sizeof(void*));
AssetBundleScriptingClasses* GetAssetBundleScriptingClasses();
void BuildAssetBundleScriptingClasses();
void FreeAssetBundleScriptingClasses();

// ZerozaEngine.InputLegacyModule.dll.
struct InputLegacyScriptingClasses
{
    // Both slots are methods and both have a shim below, so code that only sends mouse events
    // needn't touch the table.
    ScriptingMethodPtr sendMouseEvents_DoSendMouseEvents;
    ScriptingMethodPtr sendMouseEvents_SetMouseMoved;
};
static_assert(sizeof(InputLegacyScriptingClasses) == 2 * sizeof(void*));
InputLegacyScriptingClasses* GetInputLegacyScriptingClasses();
void BuildInputLegacyScriptingClasses();
void FreeInputLegacyScriptingClasses();

// ZerozaEngine.ZerozaAnalyticsModule.dll.
struct AnalyticsScriptingClasses
{
    ScriptingClassPtr analyticsSessionInfo;
    // The class has a slot of its own just above. The two lookups succeed or fail apart, so a
    // class that was found doesn't prove that this method was.
    ScriptingMethodPtr analyticsSessionInfo_CallIdentityTokenChanged;
    ScriptingMethodPtr analyticsSessionInfo_CallSessionStateChanged;
    // The managed type of the session state; the shim for CallSessionStateChanged takes the state
    // as a plain int32 instead.
    ScriptingClassPtr analyticsSessionState;
    ScriptingClassPtr continuousEvent;
    ScriptingMethodPtr remoteConfigSettings_RemoteConfigSettingsUpdated;
    ScriptingClassPtr remoteConfigSettingsHelperTag;
    ScriptingMethodPtr remoteSettings_RemoteSettingsBeforeFetchFromServer;
    ScriptingMethodPtr remoteSettings_RemoteSettingsUpdateCompleted;
    ScriptingMethodPtr remoteSettings_RemoteSettingsUpdated;
};
static_assert(sizeof(AnalyticsScriptingClasses) == 10 * sizeof(void*));
AnalyticsScriptingClasses* GetAnalyticsScriptingClasses();
void BuildAnalyticsScriptingClasses();
void FreeAnalyticsScriptingClasses();

// ZerozaEngine.AnimationModule.dll.
struct AnimationScriptingClasses
{
    ScriptingClassPtr animationEvent;
    ScriptingClassPtr aimConstraint;
    ScriptingClassPtr animationClipPlayable;
    ScriptingClassPtr animationHumanStream;
    ScriptingClassPtr animationLayerMixerPlayable;
    ScriptingClassPtr animationMixerPlayable;
    ScriptingClassPtr animationMotionXToDeltaPlayable;
    ScriptingClassPtr animationOffsetPlayable;
    ScriptingClassPtr animationPlayableOutput;
    ScriptingClassPtr animationPosePlayable;
    ScriptingClassPtr animationRemoveScalePlayable;
    ScriptingClassPtr animationScriptPlayable;
    ScriptingClassPtr animationStream;
    ScriptingClassPtr animatorControllerPlayable;
    ScriptingClassPtr constraintSource;
    ScriptingClassPtr discreteEvaluationAttribute;
    ScriptingClassPtr lookAtConstraint;
    ScriptingClassPtr notKeyableAttribute;
    ScriptingClassPtr parentConstraint;
    ScriptingClassPtr positionConstraint;
    ScriptingClassPtr rotationConstraint;
    ScriptingClassPtr scaleConstraint;
    ScriptingClassPtr animationState;
    ScriptingClassPtr animator;
    ScriptingClassPtr animatorClipInfo;
    ScriptingClassPtr animatorControllerParameter;
    ScriptingClassPtr animatorOverrideController;
    // The one method among the 37 slots of this table, in the middle of the classes.
    ScriptingMethodPtr animatorOverrideController_OnInvalidateOverrideController;
    ScriptingClassPtr animatorStateInfo;
    ScriptingClassPtr animatorTransitionInfo;
    ScriptingClassPtr avatar;
    ScriptingClassPtr avatarMask;
    ScriptingClassPtr humanBone;
    ScriptingClassPtr runtimeAnimatorController;
    ScriptingClassPtr sharedBetweenAnimatorsAttribute;
    ScriptingClassPtr skeletonBone;
    ScriptingClassPtr stateMachineBehaviour;
};
static_assert(sizeof(AnimationScriptingClasses) == 37 * sizeof(void*));
AnimationScriptingClasses* GetAnimationScriptingClasses();
void BuildAnimationScriptingClasses();
void FreeAnimationScriptingClasses();

// ZerozaEngine.XRModule.dll.
struct XRScriptingClasses
{
    ScriptingClassPtr bone;
    ScriptingClassPtr eyes;
    ScriptingClassPtr hand;
    ScriptingClassPtr inputDevice;
    ScriptingClassPtr inputDevices;
    // This slot and inputTracking_InvokeTrackingEvent have shims below. The four methods of the
    // display, input and mesh subsystems in this table don't.
    ScriptingMethodPtr inputDevices_InvokeConnectionEvent;
    ScriptingClassPtr inputFeatureUsage;
    ScriptingClassPtr inputTracking;
    ScriptingMethodPtr inputTracking_InvokeTrackingEvent;
    ScriptingClassPtr meshChangeState;
    ScriptingClassPtr meshGenerationOptions;
    ScriptingClassPtr meshGenerationResult;
    ScriptingClassPtr meshGenerationStatus;
    ScriptingClassPtr meshId;
    ScriptingClassPtr meshInfo;
    ScriptingClassPtr meshTransform;
    ScriptingClassPtr meshVertexAttributes;
    ScriptingClassPtr xrDisplaySubsystem;
    ScriptingMethodPtr xrDisplaySubsystem_InvokeDisplayFocusChanged;
    ScriptingClassPtr xrDisplaySubsystemDescriptor;
    ScriptingClassPtr xrInputSubsystem;
    ScriptingMethodPtr xrInputSubsystem_InvokeBoundaryChangedEvent;
    ScriptingMethodPtr xrInputSubsystem_InvokeTrackingOriginUpdatedEvent;
    ScriptingClassPtr xrInputSubsystemDescriptor;
    ScriptingClassPtr xrMeshSubsystem;
    ScriptingMethodPtr xrMeshSubsystem_InvokeMeshReadyDelegate;
    ScriptingClassPtr xrMeshSubsystemDescriptor;
    ScriptingClassPtr xrNodeState;
};
static_assert(sizeof(XRScriptingClasses) == 28 * sizeof(void*));
XRScriptingClasses* GetXRScriptingClasses();
void BuildXRScriptingClasses();
void FreeXRScriptingClasses();

// Call shims: the method of the named slot, called without a target. With an
// exception slot a thrown exception is left there unlogged; without one it is
// logged. The int32 and bool shims answer 0 and false after an exception.
ScriptingObjectPtr InvokeMobileOnMuteStateChanged(bool muted, ScriptingExceptionPtr* exception);
// Without arguments, the exception slot is the whole parameter list: null asks for a thrown
// exception to be logged, a pointer hands it to the caller, who then has to deal with it.
ScriptingObjectPtr InvokeSubsystemManagerClearSubsystems(ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeSubsystemDescriptorStoreClearManagedDescriptors(ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeCanvasBeginRenderExtraOverlays(int32_t displayIndex, ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeCanvasEndRenderExtraOverlays(int32_t displayIndex, ScriptingExceptionPtr* exception);
// Display first, sorting order second. Both are int32, so swapped arguments compile without a
// warning: display 1 with order 5 passed as (5, 1) would name display 5.
ScriptingObjectPtr InvokeCanvasRenderExtraOverlaysBefore(int32_t displayIndex, int32_t sortingOrder, ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeEventMakeMasterEventCurrent(int32_t displayIndex, ScriptingExceptionPtr* exception);
// The window id and the instance id are neighbours of the same type, as are width and height, so
// the compiler can't catch a swap. The forceRect flag travels as an int32, not as a bool.
ScriptingObjectPtr InvokeGUICallWindowDelegate(ScriptingObjectPtr callback, int32_t id, int32_t instanceID, ScriptingObjectPtr skin,
                                               int32_t forceRect, float width, float height, ScriptingObjectPtr style,
                                               ScriptingExceptionPtr* exception);
// A result of 0 has two meanings: the method returned 0 or it threw. A caller that must tell them
// apart passes an exception slot and looks there first.
int32_t InvokeGUITargetAttributeGetGUITargetAttrValue(ScriptingObjectPtr type, const core::string& method,
                                                      ScriptingExceptionPtr* exception);
// The two exceptions run in opposite directions: exceptionObject is handed to the managed method,
// while the last parameter receives one that the method itself throws. After such a throw the
// answer is false, the same as an ordinary false.
bool InvokeGUIUtilityEndGUIFromException(ScriptingObjectPtr exceptionObject, ScriptingExceptionPtr* exception);
// Three int32 values in a row, the last of them a flag; their order is the only thing that tells
// them apart.
ScriptingObjectPtr InvokeGUIUtilityBeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout, ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeGUIUtilityEndGUI(int32_t layoutType, ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeGUIUtilityMarkGUIChanged(ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeSendMouseEventsDoSendMouseEvents(int32_t skipRTCameras, ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeSendMouseEventsSetMouseMoved(ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeAnalyticsSessionInfoCallIdentityTokenChanged(const core::string& token, ScriptingExceptionPtr* exception);
// The session id comes before the elapsed time. Both are int64, so a swap compiles and reaches the
// managed callback unnoticed.
ScriptingObjectPtr InvokeAnalyticsSessionInfoCallSessionStateChanged(int32_t state, int64_t sessionId, int64_t sessionElapsedTime,
                                                                     bool sessionChanged, ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeRemoteSettingsBeforeFetchFromServer(ScriptingExceptionPtr* exception);
// The two leading flags share a type: whether the server was the source comes first, whether the
// settings changed comes second.
ScriptingObjectPtr InvokeRemoteSettingsUpdateCompleted(bool wasUpdatedFromServer, bool settingsChanged, int32_t serverResponse,
                                                       ScriptingExceptionPtr* exception);
ScriptingObjectPtr InvokeRemoteSettingsUpdated(bool wasLastUpdatedFromServer, ScriptingExceptionPtr* exception);
// The device id is an unsigned 64-bit value; narrowing it to 32 bits on the way here would make
// two devices that differ only in the upper half look alike.
ScriptingObjectPtr InvokeInputDevicesConnectionEvent(uint64_t deviceId, int32_t change, ScriptingExceptionPtr* exception);
// The event type precedes the node type, both as int32; unlike the device id above, the unique id
// here is signed.
ScriptingObjectPtr InvokeInputTrackingTrackingEvent(int32_t eventType, int32_t nodeType, int64_t uniqueId, bool tracked,
                                                    ScriptingExceptionPtr* exception);
