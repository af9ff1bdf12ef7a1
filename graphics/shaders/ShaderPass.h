#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ShaderPassState.h"

class Shader;
class ShaderProgram;
class LocalKeywordSpace;
struct RuntimeShader;
struct SerializedPass;
struct SerializedProgram;

// {tag id, value id} pairs sorted by tag id, with "sorted" tracked while tags
// are appended.
struct SortedShaderTags
{
    explicit SortedShaderTags(MemLabelId label) : tags(label) {}

    dynamic_array<std::pair<int32_t, int32_t>> tags;
    bool sorted = true;

    // Appends `more`, then sorts by tag id; of entries with the same id the last
    // one appended wins.
    void AppendAndSort(const dynamic_array<std::pair<int32_t, int32_t>>& more);
    // The value id of `key`; 0 when absent.
    int32_t ValueOf(int32_t key) const;
};

// The position of the entry with `key`, or tags.size().
size_t FindSortedTag(const dynamic_array<std::pair<int32_t, int32_t>>& tags, int32_t key);
// The value of the entry with `key`, inserting {key, 0} in sorted place when absent.
int32_t& FindOrInsertSortedTag(dynamic_array<std::pair<int32_t, int32_t>>& tags, int32_t key);

enum ShaderPassKind : int32_t
{
    kShaderPassKindNormal = 0,
    kShaderPassKindGrab = 2,
};

// A pass of a runtime shader; shared by the subshaders that take it through
// use-passes (share count), released with ReleaseShaderPass.
struct alignas(64) ShaderPass
{
    ShaderPass(MemLabelId label, int32_t kind);
    ShaderPass(const ShaderPass&) = delete;
    ShaderPass& operator=(const ShaderPass&) = delete;

    LocalKeywordState keywords;
    ShaderPassState state;
    core::string name;
    // `name` with a-z upper-cased, for use-pass lookups.
    core::string upperName;
    int32_t kind;
    int32_t shareCount = 1;
    int32_t passFlags = 0;
    SortedShaderTags tags;
    FastPropertyName grabTexture;
    // Non-builtin property names the pass and its programs read.
    GpuProgramNameSet referencedNames;
    Shader* shader = nullptr;
    // The space the pass's keywords and variants are numbered in, held by the
    // pass: the shader may be read again or destroyed while others share it.
    const LocalKeywordSpace* keywordSpace = nullptr;
    MemLabelId label;
    bool hasInstancingVariant = false;
    bool hasProceduralInstancingVariant = false;
};

// Pass names compare with a-z upper-cased.
core::string UpperCasedAscii(core::string_ref text, MemLabelId label);

// Null when the device cannot run the pass ("DEFERRED" passes without deferred
// rendering).
ShaderPass* CreateShaderPass(const SerializedPass& stored, Shader& shader, int32_t passIndex);
ShaderPass* CreateGrabPass(const SerializedPass& stored, MemLabelId label);
// Drops one share; the last destroys the pass and its programs.
void ReleaseShaderPass(ShaderPass* pass);

// What runtime shaders need of the stage program builder and of the shader
// object; every slot starts with the real one (tests swap them). Empty slots:
// no stage is excluded, no program is made (the pass is marked incomplete),
// and other shaders have no runtime shader nor keyword space; each is logged once.
struct RuntimeShaderSources
{
    bool (*isStageExcluded)(uint32_t platform, uint32_t stage) = nullptr;
    // A stage program with one reference, owned by the caller from then on.
    ShaderProgram* (*createShaderProgram)(const SerializedProgram& stored, int32_t stage, int32_t programID,
                                          GpuProgramNameSet* referencedNames, Shader& shader) = nullptr;
    const RuntimeShader* (*getRuntimeShader)(const Shader& shader) = nullptr;
    const LocalKeywordSpace* (*getKeywordSpace)(const Shader& shader) = nullptr;
    // Whether the device can draw a pass. Empty: every pass counts as supported.
    bool (*isPassSupported)(const ShaderPass& pass, const Shader* shader) = nullptr;
};
void SetRuntimeShaderSources(const RuntimeShaderSources& sources);
// Back to the real stage program builder and shader object.
void ResetRuntimeShaderSources();
const RuntimeShaderSources& GetRuntimeShaderSources();
// Logs once per slot that an empty slot's step was skipped.
void ReportEmptyRuntimeShaderSource(const char* slotName);
