/*
 * Maps a builtin keyword's fixed index to its name through a constant array. The array and the
 * BuiltinShaderKeyword enum describe the same list and have to be edited together.
 */
#include "graphics/shaders/BuiltinShaderKeywords.h"

#include <string_view>

namespace
{
    using namespace std::string_view_literals;

    // Position is the keyword's index: "SPOT" is 0 and "INSTANCING_ON" is 25, equal to
    // kKeywordInstancingOn. A new name goes at the same place as its enumerator.
    constexpr core::string_ref kBuiltinKeywordNames[] = {
        "SPOT"sv,
        "DIRECTIONAL"sv,
        "DIRECTIONAL_COOKIE"sv,
        "POINT"sv,
        "POINT_COOKIE"sv,
        "SHADOWS_DEPTH"sv,
        "SHADOWS_SCREEN"sv,
        "SHADOWS_CUBE"sv,
        "SHADOWS_SOFT"sv,
        "SHADOWS_SPLIT_SPHERES"sv,
        "SHADOWS_SINGLE_CASCADE"sv,
        "LIGHTMAP_ON"sv,
        "DIRLIGHTMAP_COMBINED"sv,
        "DYNAMICLIGHTMAP_ON"sv,
        "LIGHTMAP_SHADOW_MIXING"sv,
        "SHADOWS_SHADOWMASK"sv,
        "LIGHTPROBE_SH"sv,
        "FOG_LINEAR"sv,
        "FOG_EXP"sv,
        "FOG_EXP2"sv,
        "_EMISSION"sv,
        "VERTEXLIGHT_ON"sv,
        "SOFTPARTICLES_ON"sv,
        "ZEROZA_HDR_ON"sv,
        "LOD_FADE_CROSSFADE"sv,
        "INSTANCING_ON"sv,
        "PROCEDURAL_INSTANCING_ON"sv,
        "DOTS_INSTANCING_ON"sv,
        "ZEROZA_SINGLE_PASS_STEREO"sv,
        "ETC1_EXTERNAL_ALPHA"sv,
        "STEREO_INSTANCING_ON"sv,
        "STEREO_MULTIVIEW_ON"sv,
        "STEREO_CUBEMAP_RENDER_ON"sv,
        "EDITOR_VISUALIZATION"sv,
        "GEOM_TYPE_LEAF"sv,
        "GEOM_TYPE_FROND"sv,
        "GEOM_TYPE_BRANCH_DETAIL"sv,
        "GEOM_TYPE_BRANCH"sv,
        "GEOM_TYPE_MESH"sv,
        "EFFECT_BUMP"sv,
        "EFFECT_HUE_VARIATION"sv,
        "EFFECT_BILLBOARD"sv,
        "EFFECT_EXTRA_TEX"sv,
        "EFFECT_SUBSURFACE"sv,
        "_WINDQUALITY_NONE"sv,
        "_WINDQUALITY_FASTEST"sv,
        "_WINDQUALITY_FAST"sv,
        "_WINDQUALITY_BETTER"sv,
        "_WINDQUALITY_BEST"sv,
        "_WINDQUALITY_PALM"sv,
        "BILLBOARD_FACE_CAMERA_POS"sv,
        "VFX_SORT_USE_ELEMENT_COUNT_BUFFER"sv,
    };
    // Catches a name or enumerator added on one side only. It compares counts, not order, so two
    // swapped names would still compile and give each index the other's name.
    static_assert(sizeof(kBuiltinKeywordNames) / sizeof(kBuiltinKeywordNames[0]) == kBuiltinKeywordCount);
}

// The index is used as it comes, so kBuiltinKeywordCount and above must not be passed. The view
// points at a string literal and stays valid for the whole run.
core::string_ref GetBuiltinKeywordName(uint32_t index)
{
    return kBuiltinKeywordNames[index];
}
