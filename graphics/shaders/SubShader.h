#pragma once

#include <cstdint>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "core/strings/StringRef.h"
#include "graphics/shaders/PerDrawLayout.h"
#include "graphics/shaders/ShaderPass.h"

class LocalKeywordSpace;
class Shader;
struct RuntimeShader;
struct SerializedSubShader;

struct SubShaderPassEntry
{
    ShaderPass* pass = nullptr;
    // -1: the pass uses this shader's own keyword space; else a remap table of
    // the runtime shader.
    int32_t keywordRemapIndex = -1;
};

// A use-pass still to resolve: its stored pass index and where its passes go.
struct PendingUsePass
{
    uint16_t serializedIndex;
    uint16_t insertPosition;
};

struct SubShader
{
    explicit SubShader(MemLabelId label);
    ~SubShader();
    SubShader(const SubShader&) = delete;
    SubShader& operator=(const SubShader&) = delete;

    // 0 compatible with batching, else the first incompatibility and the name that caused it.
    int32_t batchingCode = 1;
    core::string batchingName;
    PerDrawLayout perDrawLayout;
    dynamic_array<SubShaderPassEntry> passes;
    // Each light mode present, and the lowest pass index using it. Light modes
    // are tag ids, which outgrow 16 bits once enough tag texts were named.
    dynamic_array<int32_t> lightModeValues;
    dynamic_array<int16_t> lightModeFirstPass;
    int32_t passCount = 0;
    SortedShaderTags tags;
    int32_t lod = 0;
    int32_t pathMask = 0;
    bool hasForwardAdd = false;
    bool forwardBaseOnlyDirectional = false;
    bool forwardAddShadows = false;
    bool hasClassicLightingPass = false;
    bool castsShadows = true;
    int32_t shadowCasterPass = -1;
    int32_t queue = -1;
    dynamic_array<PendingUsePass> pendingUsePasses;
    MemLabelId label;

    // The first pass drawn in a light mode (a tag value id); -1 when none or for ids of 0 or less.
    int32_t FindPassByLightMode(int32_t lightMode) const;
    // Every pass entry whose upper-case name is `upperName`, in pass order.
    void FindPassesByName(core::string_ref upperName, dynamic_array<SubShaderPassEntry>& found) const;
};

SubShader* CreateSubShader(const SerializedSubShader& stored, Shader& shader);
// Replaces the pending use-passes by the named passes of other shaders; null
// (the subshader destroyed) when one names no pass. Then tags, LOD, light modes.
SubShader* ResolveUsePasses(SubShader* subShader, const SerializedSubShader& stored, std::vector<int32_t>& shaderIDs,
                            bool searchGivenShadersOnly, Shader& shader, RuntimeShader& runtime);
// Puts the passes each pending use-pass found (`found[i]` for pending use-pass
// i) at its place among the subshader's passes, and clears the pending list.
void InsertUsedPasses(SubShader& subShader, const dynamic_array<SubShaderPassEntry>* const* found, size_t count);
// Unknown light modes (id 0 or less) are logged and left out.
void BuildLightModePassMap(SubShader& subShader);
void DestroySubShader(SubShader* subShader);
// Appends a table mapping this shader's keywords to the other shader's (the
// space the taken pass selects its variants in) and returns its index; the
// table is empty when either space is unknown.
int32_t AppendKeywordRemap(RuntimeShader& runtime, const LocalKeywordSpace* otherSpace, const Shader& shader);

// The tables for passes taken in one go, with no lookup of other shaders in
// between (which may refill a space): passes numbered in one space share one
// table rather than each building its own.
class KeywordRemapSharing
{
public:
    KeywordRemapSharing(RuntimeShader& runtime, const Shader& shader);
    ~KeywordRemapSharing();
    KeywordRemapSharing(const KeywordRemapSharing&) = delete;
    KeywordRemapSharing& operator=(const KeywordRemapSharing&) = delete;

    // As AppendKeywordRemap, reusing the table built here for the same space.
    int32_t IndexFor(const LocalKeywordSpace* otherSpace);

private:
    struct Built;
    Built* m_Built;
    RuntimeShader& m_Runtime;
    const Shader& m_Shader;
};
// The space a pass's variants are numbered in: the one it was made in (its
// shader may have been read again or destroyed since); `unnumbered` for a
// pass made without one and without a shader.
const LocalKeywordSpace* PassKeywordSpace(const ShaderPass& pass, const LocalKeywordSpace* unnumbered);
