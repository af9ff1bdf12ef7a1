/*
 * Defines the messages of many engine modules as static objects, whose constructors register them
 * for the global message list. The options decide whether a handler for all messages may receive
 * one and whether it is numbered among the mask messages. Their order here does not affect ids,
 * because the names differ and numbering sorts by mask flag and name. Adding, renaming or
 * remasking a message can shift the ids of others.
 */
#include "objects/types/ModuleMessages.h"

#include "objects/types/MessageParameterTypes.h"

namespace
{
using M = MessageIdentifier;
// The three sets build on each other: 1, then 1 | 4 = 5, then 5 | 8 = 13.
constexpr int32_t kScripts = M::kSendToScripts;
constexpr int32_t kEnabledScripts = M::kSendToScripts | M::kDontSendToDisabled;
constexpr int32_t kEnabledScriptsMasked = kEnabledScripts | M::kUseMask;

// Parameter classes of modules this player does not build yet. A module that
// adds the class points its messages at the class's own record instead.
const TypeInfo kAnimationClip = kUnregisteredTypeInfo;
// These records start with equal contents but are separate objects, so comparing addresses still
// tells one parameter class from another.
const TypeInfo kMesh = kUnregisteredTypeInfo;
const TypeInfo kTilemap = kUnregisteredTypeInfo;
const TypeInfo kTileChange = kUnregisteredTypeInfo;
const TypeInfo kSpriteTiling = kUnregisteredTypeInfo;
const TypeInfo kControllerColliderHit = kUnregisteredTypeInfo;
}

// Without kSendToScripts, the messages of this group reach only classes that have, or inherit, a
// handler for that very message; a handler for all messages does not count.
MessageIdentifier kOnDidReorderComponents("OnDidReorderComponents", M::kNoOptions);
MessageIdentifier kOnDidModifyAvatar("OnDidModifyAvatar", M::kNoOptions);
MessageIdentifier kOnDidModifyAnimatorController("OnDidModifyAnimatorController", M::kNoOptions);
MessageIdentifier kOnDidModifyOverrideClip("OnDidModifyOverrideClip", M::kNoOptions);
MessageIdentifier kOnGridDimensionsChanged("OnGridDimensionsChanged", M::kNoOptions);
MessageIdentifier kOnMeshFilterChanged("OnMeshFilterChanged", M::kNoOptions);
MessageIdentifier kOnDidModifyMotion("OnDidModifyMotion", M::kNoOptions);
MessageIdentifier kOnDidModifyMeshBounds("OnDidModifyMeshBounds", M::kNoOptions);
MessageIdentifier kOnDidModifyMesh("OnDidModifyMesh", M::kNoOptions);
// A handler registered with a different non-null parameter type is reported at the resolve, and
// its class does not get the bit for this message.
MessageIdentifier kOnDidDeleteMotion("OnDidDeleteMotion", M::kNoOptions, &kAnimationClip);
MessageIdentifier kOnDidChangeMotionEvents("OnDidChangeMotionEvents", M::kNoOptions, &kAnimationClip);
MessageIdentifier kOnDidModifyMeshDelete("OnDidModifyMeshDelete", M::kNoOptions, &kMesh);
MessageIdentifier kOnSetPolygon2D("OnSetPolygon2D", M::kNoOptions, &MessageParameterType::Polygon2D);
MessageIdentifier kOnTilemapChanged("OnTilemapChanged", M::kNoOptions, &kTilemap);
// This text, prefix included, is the sort key. strcmp puts lowercase "k" after uppercase "O", so
// this message and the next are numbered after the unmasked "On..." names.
MessageIdentifier kOnTilemapTilePreChange("kOnTilemapTilePreChange", M::kNoOptions, &kTileChange);
MessageIdentifier kOnTilemapTileChanged("kOnTilemapTileChanged", M::kNoOptions, &kTileChange);
MessageIdentifier kOnSpriteTilingPropertyChange("OnSpriteTilingPropertyChange", M::kNoOptions, &kSpriteTiling);

// From here on, a class with a handler for all messages supports the message even without a
// specific one.
MessageIdentifier kOnBecameVisible("OnBecameVisible", kScripts);
MessageIdentifier kOnBecameInvisible("OnBecameInvisible", kScripts);
MessageIdentifier kOnApplicationQuit("OnApplicationQuit", kScripts);
MessageIdentifier kOnRectTransformRemoved("OnRectTransformRemoved", kScripts);
MessageIdentifier kOnCanvasHierarchyChanged("OnCanvasHierarchyChanged", kScripts);
MessageIdentifier kOnCanvasGroupChanged("OnCanvasGroupChanged", kScripts);
MessageIdentifier kOnLevelWasLoaded("OnLevelWasLoaded", kScripts, &MessageParameterType::Int);
// The value travels as Int, while the extra class name takes part in the conflict check: another
// definition of this message with a different name, or none, is logged.
MessageIdentifier kOnTerrainChanged("OnTerrainChanged", kScripts, &MessageParameterType::Int, "TerrainChangedFlags");
MessageIdentifier kOnControllerColliderHit("OnControllerColliderHit", kScripts, &kControllerColliderHit);

MessageIdentifier kOnPreCull("OnPreCull", kEnabledScripts);
MessageIdentifier kOnPostRender("OnPostRender", kEnabledScripts);
MessageIdentifier kOnPreRender("OnPreRender", kEnabledScripts);
// The only mask message in this group of definitions, so it gets a lower id than all the others
// here despite coming last.
MessageIdentifier kOnWillRenderObject("OnWillRenderObject", kEnabledScriptsMasked);
