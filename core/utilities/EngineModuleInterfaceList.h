// The optional engine modules' interface slots.
//
// MODULE_INTERFACE(Interface, Slot): a slot the module fills at its
//     initialisation; GetSlot and SetSlot.
// UNFILLED_INTERFACE(Interface, Slot): a slot that no module of this player
//     fills; GetSlot always answers null.
// The includer defines both macros; this file undefines them.

MODULE_INTERFACE(IMGUIModule, IMGUIModuleInterface)
MODULE_INTERFACE(IPhysics, PhysicsModuleInterface)
MODULE_INTERFACE(TextRenderingModule, TextRenderingModuleInterface)
MODULE_INTERFACE(IUISystem, UISystemInterface)
MODULE_INTERFACE(IAnimation, KinetraAnimationInterface)
MODULE_INTERFACE(IWind, WindInterface)
MODULE_INTERFACE(IXRDisplay, XRDisplayInterface)
MODULE_INTERFACE(IParticleSystem, ParticleSystemInterface)
MODULE_INTERFACE(IRaycast, RaycastInterface)
MODULE_INTERFACE(IXRPreInit, XRPreInitInterface)

UNFILLED_INTERFACE(IPhysicsHook, PhysicsHookInterface)
UNFILLED_INTERFACE(IPauseHook, PauseHookInterface)
UNFILLED_INTERFACE(IAssetChangeHook, AssetChangeHookInterface)
UNFILLED_INTERFACE(ICameraCullingExtension, CameraCullingExtensionInterface)
UNFILLED_INTERFACE(ICullingHook, CullingHookInterface)
UNFILLED_INTERFACE(IFrameTiming, FrameTimingInterface)
UNFILLED_INTERFACE(IJobsHook, JobsHookInterface)
UNFILLED_INTERFACE(IPhysicsScripting, PhysicsScriptingInterface)
UNFILLED_INTERFACE(ICullingSystem, CullingSystemInterface)

#undef MODULE_INTERFACE
#undef UNFILLED_INTERFACE
