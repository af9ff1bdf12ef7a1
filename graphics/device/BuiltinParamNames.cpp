/*
 * Maps builtin shader parameter names to indices and back, separately for per-draw matrices,
 * vectors, matrices and textures. A parameter's index is its position in its kind's fixed name
 * table; aliases and array names are extra spellings that resolve to those same positions.
 * Creation merges the three tables of a kind into one sorted lookup, which the Find functions
 * search by bisection. Index-to-name and array-size queries read the fixed tables directly, so
 * they work before creation and after destruction, while Find then reports every name as unknown.
 */
#include "graphics/device/BuiltinParamNames.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/memory/MemoryManager.h"

namespace
{
    // Returned for an index outside the table, so callers get a printable string and not null.
    constexpr const char* kUninitializedName = "<noninit>";

    // A name and the index it resolves to; serves both as an alias table row and as a lookup
    // entry.
    struct NamedIndex
    {
        // Points at a string literal, so entries can be copied and sorted without owning any text.
        const char* name;
        int32_t index;
    };

    // A run of consecutive parameters that a shader can also name as one array. The bare name
    // resolves to firstIndex, and elementCount is reported as the array size of that index.
    struct NamedArray
    {
        const char* name;
        int32_t firstIndex;
        int32_t elementCount;
    };

    // Order is the contract here: the position is the index handed to callers, and the alias and
    // array tables below repeat positions as plain numbers. Inserting a name in the middle shifts
    // everything after it, so those numbers must change too. An array's elements must also stay
    // adjacent.
    constexpr const char* kVectorNames[kBuiltinVectorParamCount] = {
        "zeroza_LightColor0", "zeroza_LightColor1", "zeroza_LightColor2", "zeroza_LightColor3",
        "zeroza_LightColor4", "zeroza_LightColor5", "zeroza_LightColor6", "zeroza_LightColor7",
        "zeroza_LightPosition0", "zeroza_LightPosition1", "zeroza_LightPosition2", "zeroza_LightPosition3",
        "zeroza_LightPosition4", "zeroza_LightPosition5", "zeroza_LightPosition6", "zeroza_LightPosition7",
        "zeroza_SpotDirection0", "zeroza_SpotDirection1", "zeroza_SpotDirection2", "zeroza_SpotDirection3",
        "zeroza_SpotDirection4", "zeroza_SpotDirection5", "zeroza_SpotDirection6", "zeroza_SpotDirection7",
        "zeroza_LightAtten0", "zeroza_LightAtten1", "zeroza_LightAtten2", "zeroza_LightAtten3",
        "zeroza_LightAtten4", "zeroza_LightAtten5", "zeroza_LightAtten6", "zeroza_LightAtten7",
        "zeroza_VertexLightParams", "glstate_lightmodel_ambient", "_WorldSpaceLightPos0", "_LightColor0",
        "_WorldSpaceCameraPos", "zeroza_WorldTransformParams", "_ProjectionParams", "_ScreenParams",
        "_ZBufferParams", "zeroza_OrthoParams", "_LightPositionRange", "_LightProjectionParams",
        "zeroza_Ambient", "zeroza_LightmapFade", "zeroza_OcclusionMaskSelector", "zeroza_ProbesOcclusion",
        "_ShadowOffsets0", "_ShadowOffsets1", "_ShadowOffsets2", "_ShadowOffsets3",
        "_LightShadowData", "zeroza_LightShadowBias", "_LightSplitsNear", "_LightSplitsFar",
        "zeroza_ShadowSplitSpheres0", "zeroza_ShadowSplitSpheres1", "zeroza_ShadowSplitSpheres2", "zeroza_ShadowSplitSpheres3",
        "zeroza_ShadowSplitSqRadii", "zeroza_ShadowCascadeScales", "zeroza_ShadowFadeCenterAndType", "zeroza_ShadowColor",
        "zeroza_LODFade", "zeroza_RenderingLayer", "zeroza_LightmapST", "zeroza_DynamicLightmapST",
        "zeroza_SHAr", "zeroza_SHAg", "zeroza_SHAb", "zeroza_SHBr", "zeroza_SHBg", "zeroza_SHBb", "zeroza_SHC",
        "_Time", "_LastTime", "_SinTime", "_CosTime", "_PiTime", "zeroza_DeltaTime",
        "zeroza_4LightPosX0", "zeroza_4LightPosY0", "zeroza_4LightPosZ0", "zeroza_4LightAtten0",
        "zeroza_FogStart", "zeroza_FogEnd", "zeroza_FogDensity", "zeroza_FogColor", "zeroza_FogParams",
        "zeroza_CameraWorldClipPlanes0", "zeroza_CameraWorldClipPlanes1", "zeroza_CameraWorldClipPlanes2",
        "zeroza_CameraWorldClipPlanes3", "zeroza_CameraWorldClipPlanes4", "zeroza_CameraWorldClipPlanes5",
        "zeroza_AmbientSky", "zeroza_AmbientEquator", "zeroza_AmbientGround", "zeroza_IndirectSpecColor",
        "zeroza_SpecCube0_HDR", "zeroza_SpecCube0_BoxMax", "zeroza_SpecCube0_BoxMin", "zeroza_SpecCube0_ProbePosition",
        "zeroza_SpecCube1_HDR", "zeroza_SpecCube1_BoxMax", "zeroza_SpecCube1_BoxMin", "zeroza_SpecCube1_ProbePosition",
        "zeroza_BillboardNormal", "zeroza_BillboardTangent", "zeroza_BillboardCameraParams",
        "zeroza_ProbeVolumeMin", "zeroza_ProbeVolumeSizeInv", "zeroza_ProbeVolumeParams",
        "zeroza_StereoEyeIndex", "zeroza_LightData", "zeroza_LightIndices0", "zeroza_LightIndices1",
        "zeroza_ReflectionProbeData", "zeroza_MotionVectorsParams", "zeroza_HalfStereoSeparation",
    };

    // Names from before the light arrays, still used by older shaders.
    constexpr NamedIndex kVectorAliases[] = {
        { "glstate_light0_diffuse", 0 }, { "glstate_light1_diffuse", 1 },
        { "glstate_light2_diffuse", 2 }, { "glstate_light3_diffuse", 3 },
        { "glstate_light0_position", 8 }, { "glstate_light1_position", 9 },
        { "glstate_light2_position", 10 }, { "glstate_light3_position", 11 },
        { "glstate_light0_spotDirection", 16 }, { "glstate_light1_spotDirection", 17 },
        { "glstate_light2_spotDirection", 18 }, { "glstate_light3_spotDirection", 19 },
        { "glstate_light0_attenuation", 24 }, { "glstate_light1_attenuation", 25 },
        { "glstate_light2_attenuation", 26 }, { "glstate_light3_attenuation", 27 },
    };

    // Each first index must be the position of the element with suffix 0. For example,
    // zeroza_CameraWorldClipPlanes0 is at 90 in the vector names, and its six planes fill 90 to
    // 95.
    constexpr NamedArray kVectorArrays[] = {
        { "zeroza_LightColor", 0, 8 },
        { "zeroza_LightPosition", 8, 8 },
        { "zeroza_SpotDirection", 16, 8 },
        { "zeroza_LightAtten", 24, 8 },
        { "_ShadowOffsets", 48, 4 },
        { "zeroza_ShadowSplitSpheres", 56, 4 },
        { "zeroza_CameraWorldClipPlanes", 90, 6 },
        { "zeroza_LightIndices", 116, 2 },
    };

    // Positions 6 to 9 must stay the four shadow matrices, as both the aliases and the array table
    // refer to them by number.
    constexpr const char* kMatrixNames[kBuiltinMatrixParamCount] = {
        "glstate_matrix_projection", "zeroza_MatrixV", "zeroza_MatrixInvV", "zeroza_MatrixVP",
        "zeroza_WorldToCamera", "zeroza_CameraToWorld",
        "zeroza_WorldToShadow0", "zeroza_WorldToShadow1", "zeroza_WorldToShadow2", "zeroza_WorldToShadow3",
        "zeroza_LightmapMatrix", "zeroza_Projector", "zeroza_ProjectorDistance", "zeroza_ProjectorClip",
        "zeroza_GUIClipTextureMatrix", "zeroza_WorldToLight", "zeroza_CameraProjection", "zeroza_CameraInvProjection",
        "zeroza_ProbeVolumeWorldToObject", "zeroza_MatrixPreviousM", "zeroza_MatrixPreviousMI",
    };

    // Older spellings of the matrices above. Several may share an index: _World2Shadow,
    // _World2Shadow0 and zeroza_World2Shadow all give 6, whose table name is
    // zeroza_WorldToShadow0.
    constexpr NamedIndex kMatrixAliases[] = {
        { "_World2Shadow", 6 },
        { "_World2Shadow0", 6 }, { "_World2Shadow1", 7 }, { "_World2Shadow2", 8 }, { "_World2Shadow3", 9 },
        { "zeroza_World2Shadow", 6 },
        { "zeroza_World2Shadow0", 6 }, { "zeroza_World2Shadow1", 7 },
        { "zeroza_World2Shadow2", 8 }, { "zeroza_World2Shadow3", 9 },
        { "_WorldToCamera", 4 }, { "_CameraToWorld", 5 }, { "_GUIClipTextureMatrix", 14 },
        { "_LightMatrix0", 15 }, { "_Projector", 11 }, { "_ProjectorDistance", 12 }, { "_ProjectorClip", 13 },
    };

    // The size belongs to the index, not to the spelling, so a shader that found 6 through any
    // alias also gets 4 elements.
    constexpr NamedArray kMatrixArrays[] = {
        { "zeroza_WorldToShadow", 6, 4 },
    };

    // Spelling variants here are entries of their own, not aliases: gray is 3 and grey is 4, so
    // code that handles one index must handle the other as well.
    constexpr const char* kTextureNames[kBuiltinTextureParamCount] = {
        "white", "black", "red", "gray", "grey", "linearGray", "linearGrey", "grayscaleRamp", "greyscaleRamp",
        "bump", "blackCube", "lightmap", "zeroza_Lightmap", "zeroza_LightmapInd", "zeroza_ShadowMask",
        "zeroza_DynamicLightmap", "zeroza_DynamicDirectionality", "zeroza_DynamicNormal", "zeroza_DitherMask",
        "_DitherMaskLOD", "_DitherMaskLOD2D", "zeroza_RandomRotation16", "zeroza_NHxRoughness",
        "zeroza_SpecCube0", "zeroza_SpecCube1", "zeroza_ProbeVolumeSH",
    };

    // Some names also occur in the general matrix table with different indices: zeroza_MatrixV is
    // 2 here but 1 there. An index therefore means nothing without its kind.
    constexpr const char* kPerDrawMatrixNames[kBuiltinPerDrawMatrixCount] = {
        "zeroza_ObjectToWorld", "zeroza_WorldToObject", "zeroza_MatrixV",
        "zeroza_MatrixInvV", "glstate_matrix_projection", "zeroza_MatrixVP",
    };

    // One kind of builtin parameter: its fixed names and the lookup built from them.
    class BuiltinParamKind
    {
    public:
        // Keeps views of the tables, not copies, so they must outlive the object. Being constexpr,
        // it lets the file's instances be initialized at compile time, with no allocation until
        // Build.
        constexpr BuiltinParamKind(std::span<const char* const> names, std::span<const NamedIndex> aliases,
                         std::span<const NamedArray> arrays)
            : m_Names(names), m_Aliases(aliases), m_Arrays(arrays)
        {
        }

        // Fills the lookup from names, aliases and arrays, then sorts it. It takes no lock, so it
        // must finish before other threads call Find.
        void Build()
        {
            // A repeated call keeps the existing lookup; without this the earlier allocation would
            // leak.
            if (m_Lookup != nullptr)
                return;
            m_LookupSize = m_Names.size() + m_Aliases.size() + m_Arrays.size();
            m_Lookup = static_cast<NamedIndex*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Shader, m_LookupSize * sizeof(NamedIndex), alignof(NamedIndex)));
            NamedIndex* out = m_Lookup;
            for (size_t i = 0; i < m_Names.size(); ++i)
                *out++ = { m_Names[i], static_cast<int32_t>(i) };
            for (const NamedIndex& alias : m_Aliases)
                *out++ = alias;
            for (const NamedArray& array : m_Arrays)
                *out++ = { array.name, array.firstIndex };
            // Find's binary search depends on this order. Names within a kind should be unique, as
            // the sort does not define which of two equal names comes first.
            std::sort(m_Lookup, out, NameLess);
        }

        void Release()
        {
            if (m_Lookup != nullptr)
                VISTREL_FREE(MemLabelId::Shader, m_Lookup);
            // Clearing both fields makes Find see an empty range again and lets a later Build
            // start afresh.
            m_Lookup = nullptr;
            m_LookupSize = 0;
        }

        // Empty until built.
        bool Find(const char* name, int32_t* index) const
        {
            const NamedIndex* begin = m_Lookup;
            const NamedIndex* end = begin + m_LookupSize;
            // Finds the first entry not less than the name; the index 0 in the probe is a filler
            // the comparison ignores.
            const NamedIndex* found = std::lower_bound(begin, end, NamedIndex{ name, 0 }, NameLess);
            // The search also stops at a neighbour when the name is absent, so equality must be
            // checked, and the end must be ruled out before reading the entry.
            if (found == end || std::strcmp(found->name, name) != 0)
                return false;
            // A null index pointer turns the call into a plain existence test. On failure the
            // caller's value is left untouched.
            if (index != nullptr)
                *index = found->index;
            return true;
        }

        const char* Name(int32_t index) const
        {
            // Gives the table name even if the index came from an alias: glstate_light0_position
            // finds 8, which reads back as zeroza_LightPosition0. The sign is tested before the
            // cast, which would turn a negative index into a huge one.
            return index >= 0 && static_cast<size_t>(index) < m_Names.size() ? m_Names[index] : kUninitializedName;
        }

        uint16_t ArraySize(int32_t index) const
        {
            for (const NamedArray& array : m_Arrays)
            {
                // Only an array's first index matches: vector 48 gives 4, while 49, inside the
                // same array, gives 1 like any single parameter.
                if (array.firstIndex == index)
                    return array.elementCount;
            }
            return 1;
        }

    private:
        // Shared by the sort and the search, which must agree on the order; byte-wise and
        // case-sensitive.
        static bool NameLess(const NamedIndex& a, const NamedIndex& b) { return std::strcmp(a.name, b.name) < 0; }

        std::span<const char* const> m_Names;
        std::span<const NamedIndex> m_Aliases;
        std::span<const NamedArray> m_Arrays;
        // Every name of the kind, sorted by strcmp for binary search.
        NamedIndex* m_Lookup = nullptr;
        // Zero whenever the lookup is null, which is what keeps Find valid before Build.
        size_t m_LookupSize = 0;
    };

    // With constinit these are ready before any dynamic initializer runs. They have no destructor
    // to free the lookups, so that is left to DestroyBuiltinParamNames.
    constinit BuiltinParamKind s_PerDrawMatrices(kPerDrawMatrixNames, {}, {});
    constinit BuiltinParamKind s_Vectors(kVectorNames, kVectorAliases, kVectorArrays);
    constinit BuiltinParamKind s_Matrices(kMatrixNames, kMatrixAliases, kMatrixArrays);
    constinit BuiltinParamKind s_Textures(kTextureNames, {}, {});
}

// Must run before the first Find that is meant to succeed; calling it again is harmless.
void CreateBuiltinParamNames()
{
    s_PerDrawMatrices.Build();
    s_Vectors.Build();
    s_Matrices.Build();
    s_Textures.Build();
}

// Frees the lookups but leaves the name tables usable. Creation may follow again.
void DestroyBuiltinParamNames()
{
    s_PerDrawMatrices.Release();
    s_Vectors.Release();
    s_Matrices.Release();
    s_Textures.Release();
}

// The name must not be null, since it goes straight to strcmp.
bool FindBuiltinPerDrawMatrix(const char* name, int32_t* index) { return s_PerDrawMatrices.Find(name, index); }
bool FindBuiltinVector(const char* name, int32_t* index) { return s_Vectors.Find(name, index); }
bool FindBuiltinMatrix(const char* name, int32_t* index) { return s_Matrices.Find(name, index); }
bool FindBuiltinTexture(const char* name, int32_t* index) { return s_Textures.Find(name, index); }

const char* GetBuiltinPerDrawMatrixName(int32_t index) { return s_PerDrawMatrices.Name(index); }
const char* GetBuiltinVectorName(int32_t index) { return s_Vectors.Name(index); }
const char* GetBuiltinMatrixName(int32_t index) { return s_Matrices.Name(index); }
const char* GetBuiltinTextureName(int32_t index) { return s_Textures.Name(index); }

// Only vectors and matrices have array tables, so the other two kinds offer no size query.
uint16_t GetBuiltinVectorArraySize(int32_t index) { return s_Vectors.ArraySize(index); }
uint16_t GetBuiltinMatrixArraySize(int32_t index) { return s_Matrices.ArraySize(index); }
