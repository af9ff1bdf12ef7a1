#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/utilities/ThreadSharedObject.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TagIdPairs.h"

class GfxBuffer;
class Shader;
struct ShaderBatchingData;

// Set by the scriptable render context before its batched draws.
bool IsSRPBatcherActive();
void SetSRPBatcherActive(bool active);
// IEEE half-precision bits, rounded to nearest (subnormals, infinity and NaN kept).
uint16_t FloatToHalfBits(float value);

// The built layer of a material: shader, keyword state, built properties and
// cached pass state. Drawing code holds references and reads it; the material
// writes it only while its own reference is the only one, copying it first
// otherwise, so every other holder keeps a consistent snapshot.
class SharedMaterialData : public ThreadSharedObject<SharedMaterialData>
{
public:
    static constexpr int kSRPBatcherTextureCount = 64;
    enum Flags : uint8_t
    {
        kBuilt = 1 << 0,
        kInstancingVariants = 1 << 1,
        kPassStateDirty = 1 << 2,
        kCopiedFlagsMask = kBuilt | kInstancingVariants | kPassStateDirty,
    };
    using OverrideTag = TagIdPair;

    explicit SharedMaterialData(MemLabelId label);
    // A snapshot for copy-on-write: everything but the SRP batcher texture ids
    // and the constant buffer, which belong to one object only.
    SharedMaterialData(const SharedMaterialData& source);
    SharedMaterialData& operator=(const SharedMaterialData&) = delete;
    virtual ~SharedMaterialData();

    // Makes `data` safe to write: kept when its holder is the only one,
    // otherwise replaced by a copy (the old object lives on for its other holders).
    static void Unshare(SharedMaterialData*& data);

    // Switches to `newShader` and marks the pass state dirty. With `convert`,
    // enabled keywords move by name from the old shader's space to the new
    // one (names it lacks are dropped); otherwise the state restarts empty.
    void SetShader(Shader* newShader, bool convert);

    bool HasFlag(uint8_t flag) const { return (flags & flag) != 0; }
    void SetFlag(uint8_t flag, bool on) { flags = on ? static_cast<uint8_t>(flags | flag) : static_cast<uint8_t>(flags & ~flag); }

    // The SRP batcher's copies (SRPBatcherMaterialData.cpp), from the shader's
    // batching data: the texture ids of its material texture table, and the
    // per-material constant buffer built from the properties and uploaded into
    // a pooled buffer. `shaderID` is the context of the warnings.
    void UpdateSRPBatcherTextures(const ShaderBatchingData& batching);
    void UploadSRPBatcherConstants(const ShaderBatchingData& batching, int32_t shaderID);
    // Gives the pooled buffer back and forgets it.
    void ReleaseConstantBuffer();

    // Override tags, sorted by tag id. Value id 0 for an absent tag.
    const OverrideTag* FindOverrideTag(int32_t tagId) const { return FindTagPair(overrideTags, tagId); }
    void SetOverrideTag(int32_t tagId, int32_t valueId) { SetTagPair(overrideTags, tagId, valueId); }
    bool RemoveOverrideTag(int32_t tagId) { return RemoveTagPair(overrideTags, tagId); }

    Shader* shader = nullptr;
    LocalKeywordState keywordState;
    ShaderPropertySheet properties;
    // The shadow-caster variant's hash, and that of its per-material constant buffer values.
    int32_t passState = 0;
    uint32_t passStateBufferHash = 0;
    uint32_t stateHash = 0;
    uint32_t keywordHash = 0;
    uint8_t flags = 0;
    int32_t owner = 0;
    dynamic_array<int32_t> disabledPasses;
    TagIdPairs overrideTags;
    int32_t srpBatcherTextureIds[kSRPBatcherTextureCount] = {};
    GfxBuffer* constantBuffer = nullptr;
    uint8_t hasBufferProperty = 0;
};
