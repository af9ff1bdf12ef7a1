/*
 * Gives the builtin shader keywords compile-time indices and declares the lookup from index to
 * name. Code can name a keyword by its constant without searching for its text, which works only
 * while the enumerators and the name array keep the same order.
 */
#pragma once

#include <cstdint>

#include "core/strings/StringRef.h"

// The keywords every global keyword space starts with, at these fixed indices.
// Hot paths (instancing, stereo, lighting set-up) use the indices directly.
enum BuiltinShaderKeyword : uint32_t
{
    // Only the first value is written out; the others count up from it. Inserting or removing an
    // enumerator shifts all the later ones, so the name array needs the same change in the same
    // place.
    kKeywordSpot = 0,
    kKeywordDirectional,
    kKeywordDirectionalCookie,
    kKeywordPoint,
    kKeywordPointCookie,
    kKeywordShadowsDepth,
    kKeywordShadowsScreen,
    kKeywordShadowsCube,
    kKeywordShadowsSoft,
    kKeywordShadowsSplitSpheres,
    kKeywordShadowsSingleCascade,
    kKeywordLightmapOn,
    kKeywordDirLightmapCombined,
    kKeywordDynamicLightmapOn,
    kKeywordLightmapShadowMixing,
    kKeywordShadowsShadowmask,
    kKeywordLightprobeSH,
    kKeywordFogLinear,
    kKeywordFogExp,
    kKeywordFogExp2,
    kKeywordEmission,
    kKeywordVertexLightOn,
    kKeywordSoftParticlesOn,
    kKeywordHDROn,
    kKeywordLODFadeCrossfade,
    kKeywordInstancingOn,
    kKeywordProceduralInstancingOn,
    kKeywordDOTSInstancingOn,
    kKeywordSinglePassStereo,
    kKeywordETC1ExternalAlpha,
    kKeywordStereoInstancingOn,
    kKeywordStereoMultiviewOn,
    kKeywordStereoCubemapRenderOn,
    kKeywordEditorVisualization,
    kKeywordGeomTypeLeaf,
    kKeywordGeomTypeFrond,
    kKeywordGeomTypeBranchDetail,
    kKeywordGeomTypeBranch,
    kKeywordGeomTypeMesh,
    kKeywordEffectBump,
    kKeywordEffectHueVariation,
    kKeywordEffectBillboard,
    kKeywordEffectExtraTex,
    kKeywordEffectSubsurface,
    kKeywordWindQualityNone,
    kKeywordWindQualityFastest,
    kKeywordWindQualityFast,
    kKeywordWindQualityBetter,
    kKeywordWindQualityBest,
    kKeywordWindQualityPalm,
    kKeywordBillboardFaceCameraPos,
    kKeywordVFXSortUseElementCountBuffer,
    // Not a keyword: it follows the last index, 51, and so equals the number of keywords, 52. It
    // has to stay last.
    kBuiltinKeywordCount
};

// The name of builtin keyword `index` (below kBuiltinKeywordCount).
core::string_ref GetBuiltinKeywordName(uint32_t index);
