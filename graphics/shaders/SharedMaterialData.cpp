/*
 * Builds, clones and retargets the reference-counted state behind a material. A writer goes
 * through Unshare first, which clones the block by the copy constructor if others hold it, and
 * then edits its own block. SetShader is such an edit: it swaps the shader and fits the keyword
 * bits to the new shader's keyword space.
 */
#include "graphics/shaders/SharedMaterialData.h"

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/Shader.h"

SharedMaterialData::SharedMaterialData(MemLabelId label)
    : ThreadSharedObject(label), keywordState(label), properties(label), disabledPasses(label), overrideTags(label)
{
    properties.SetFlag(1);
}

// The base gets only the label, so the source's reference count is not carried over.
SharedMaterialData::SharedMaterialData(const SharedMaterialData& source)
    : ThreadSharedObject(source.GetMemoryLabel())
    , shader(source.shader)
    , keywordState(source.keywordState)
    , properties(source.properties.GetMemoryLabel(), source.properties)
    , passState(source.passState)
    , passStateBufferHash(source.passStateBufferHash)
    , stateHash(source.stateHash)
    , keywordHash(source.keywordHash)
    , flags(static_cast<uint8_t>(source.flags & kCopiedFlagsMask))
    , owner(source.owner)
    , disabledPasses(source.disabledPasses.get_memory_label())
    , overrideTags(source.GetMemoryLabel())
    , hasBufferProperty(source.hasBufferProperty)
{
    properties.SetFlag(source.properties.GetFlag());
    disabledPasses.reserve(source.disabledPasses.size());
    for (int32_t pass : source.disabledPasses)
        disabledPasses.push_back(pass);
    overrideTags.reserve(source.overrideTags.size());
    for (const OverrideTag& tag : source.overrideTags)
        overrideTags.push_back(tag);
}

SharedMaterialData::~SharedMaterialData()
{
    ReleaseConstantBuffer();
}

void SharedMaterialData::Unshare(SharedMaterialData*& data)
{
    if (data->GetReferenceCount() == 1)
        return;
    SharedMaterialData* copy = VISTREL_NEW(SharedMaterialData, data->GetMemoryLabel())(*data);
    // Released only once the copy is complete: if the other holders let go meanwhile, this drops
    // the last reference.
    data->Release();
    data = copy;
}

void SharedMaterialData::SetShader(Shader* newShader, bool convert)
{
    // Setting the same shader again leaves the keywords and the dirty flag alone.
    if (newShader == shader)
        return;
    if (convert && shader != nullptr && newShader != nullptr)
    {
        // The bits are named by the space that numbered them: a state left from
        // before its shader was read again would name other keywords in the current one.
        dynamic_array<core::string> names(MemLabelId::TempAlloc);
        const LocalKeywordSpace* numbered = keywordState.GetSpace();
        if (numbered == &shader->GetKeywordSpace() || shader->IsRetiredKeywordSpace(numbered))
            numbered->GetEnabledKeywordStrings(keywordState, false, names);
        // If the state's space was not recognised, the name list is empty and no keyword carries
        // over.
        newShader->GetKeywordSpace().StateFromNames(names, keywordState);
    }
    else if (newShader != nullptr)
        keywordState.Rebind(&newShader->GetKeywordSpace());
    // A null shader skips both branches, so the keyword state stays as it was.
    shader = newShader;
    SetFlag(kPassStateDirty, true);
}
