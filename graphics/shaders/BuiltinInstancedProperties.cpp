/*
 * Keeps the builtin per-instance properties as constant text and converts them to property names
 * the first time the table is asked for. Three further names used by instanced and indirect draws
 * are separate globals, built during static initialisation.
 */
#include "graphics/shaders/BuiltinInstancedProperties.h"

namespace
{
struct PropertyText
{
    const char* baseName;
    const char* arrayName;
    uint16_t valueDescription;
    uint8_t groupSize;
    const char* shaderType;
};

// Set on the sprite, spherical-harmonics and occlusion records.
constexpr uint16_t kDescriptionFlag = 0x100;

// Row order is the builtin's number, and the members of a group must directly follow its head.
// "zeroza_SHAr" with group size 3 covers itself, "zeroza_SHAg" and "zeroza_SHAb"; "zeroza_SHBr"
// with 4 runs on to "zeroza_SHC". A row inserted between them would be taken into the group. The
// flag sits above the low byte, so kDescriptionFlag | 4 still gives a float count of 4.
constexpr PropertyText kProperties[kBuiltinInstancedPropertyCount] = {
    {"zeroza_RenderingLayer", "zeroza_RenderingLayerArray", 1, 0, "float"},
    {"zeroza_LODFade", "zeroza_LODFadeArray", 2, 0, "float2"},
    {"zeroza_SpriteFlipArray", "zeroza_SpriteFlipArray", kDescriptionFlag | 2, 2, "float2"},
    {"zeroza_SpriteRendererColorArray", "zeroza_SpriteRendererColorArray", kDescriptionFlag | 4, 0, "float4"},
    {"zeroza_SHAr", "zeroza_SHArArray", kDescriptionFlag | 4, 3, "float4"},
    {"zeroza_SHAg", "zeroza_SHAgArray", kDescriptionFlag | 4, 0, "float4"},
    {"zeroza_SHAb", "zeroza_SHAbArray", kDescriptionFlag | 4, 0, "float4"},
    {"zeroza_SHBr", "zeroza_SHBrArray", kDescriptionFlag | 4, 4, "float4"},
    {"zeroza_SHBg", "zeroza_SHBgArray", kDescriptionFlag | 4, 0, "float4"},
    {"zeroza_SHBb", "zeroza_SHBbArray", kDescriptionFlag | 4, 0, "float4"},
    {"zeroza_SHC", "zeroza_SHCArray", kDescriptionFlag | 4, 0, "float4"},
    {"zeroza_ProbesOcclusion", "zeroza_ProbesOcclusionArray", kDescriptionFlag | 4, 0, "float4"},
    {"zeroza_LightmapST", "zeroza_LightmapSTArray", 4, 2, "float4"},
    {"zeroza_DynamicLightmapST", "zeroza_DynamicLightmapSTArray", 4, 0, "float4"},
    {"zeroza_ObjectToWorldArray", "zeroza_ObjectToWorldArray", 16, 2, "float4x4"},
    {"zeroza_WorldToObjectArray", "zeroza_WorldToObjectArray", 16, 0, "float4x4"},
    {"zeroza_PrevObjectToWorldArray", "zeroza_PrevObjectToWorldArray", 16, 2, "float4x4"},
    {"zeroza_PrevWorldToObjectArray", "zeroza_PrevWorldToObjectArray", 16, 0, "float4x4"},
};
}  // namespace

const BuiltinInstancedProperty* GetBuiltinInstancedProperties()
{
    // A function-local static is built once, on the first call, even when threads race for it.
    // Later calls return the same array, so callers may keep the pointer.
    static const struct Table
    {
        BuiltinInstancedProperty records[kBuiltinInstancedPropertyCount];
        Table()
        {
            for (int32_t i = 0; i < kBuiltinInstancedPropertyCount; ++i)
            {
                const PropertyText& text = kProperties[i];
                records[i] = {FastPropertyName(text.baseName), FastPropertyName(text.arrayName), text.valueDescription, text.groupSize,
                              text.shaderType};
            }
        }
    } table;
    return table.records;
}

FastPropertyName g_BaseInstanceIDName("zeroza_BaseInstanceID");
FastPropertyName g_IndirectDrawArgsName("zeroza_IndirectDrawArgs");
FastPropertyName g_BaseCommandIDName("zeroza_BaseCommandID");
