#pragma once

#include "objects/types/MessageIdentifier.h"

// Messages of the rendering, mesh, animation, UI, 2D and terrain modules and of
// the application. They are declared in every build, senders or not, so that the
// full message set is always numbered the same way: the mask a script reports
// depends on those ids.
extern MessageIdentifier kOnDidReorderComponents;
extern MessageIdentifier kOnDidModifyAvatar;
extern MessageIdentifier kOnDidModifyAnimatorController;
extern MessageIdentifier kOnDidModifyOverrideClip;
extern MessageIdentifier kOnGridDimensionsChanged;
extern MessageIdentifier kOnMeshFilterChanged;
extern MessageIdentifier kOnDidModifyMotion;
extern MessageIdentifier kOnDidModifyMeshBounds;
extern MessageIdentifier kOnDidModifyMesh;
extern MessageIdentifier kOnDidDeleteMotion;
extern MessageIdentifier kOnDidChangeMotionEvents;
extern MessageIdentifier kOnDidModifyMeshDelete;
extern MessageIdentifier kOnSetPolygon2D;
extern MessageIdentifier kOnTilemapChanged;
extern MessageIdentifier kOnTilemapTilePreChange;
extern MessageIdentifier kOnTilemapTileChanged;
extern MessageIdentifier kOnSpriteTilingPropertyChange;
extern MessageIdentifier kOnBecameVisible;
extern MessageIdentifier kOnBecameInvisible;
extern MessageIdentifier kOnApplicationQuit;
extern MessageIdentifier kOnRectTransformRemoved;
extern MessageIdentifier kOnCanvasHierarchyChanged;
extern MessageIdentifier kOnCanvasGroupChanged;
extern MessageIdentifier kOnLevelWasLoaded;
extern MessageIdentifier kOnTerrainChanged;
extern MessageIdentifier kOnControllerColliderHit;
extern MessageIdentifier kOnPreCull;
extern MessageIdentifier kOnPostRender;
extern MessageIdentifier kOnPreRender;
extern MessageIdentifier kOnWillRenderObject;
