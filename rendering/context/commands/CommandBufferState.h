#pragma once

#include <cstdint>

#include "core/memory/ScratchPagePool.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/OpenHashTable.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/renderers/RenderNode.h"

class GlobalShaderState;
class Material;
class RenderingCommandBuffer;
class RenderTexture;
class Shader;
class SharedMaterialData;
class Texture;
struct MeshRenderNodeData;

using TemporaryRenderTextureList = dynamic_array<ContextTemporaryRenderTexture>;

// What one execution of a buffer works from: the recorded instance ids
// resolved once, a render node per draw reference, the built-in render
// textures and the temporary render textures obtained so far.
class CommandBufferState
{
public:
    static constexpr int32_t kBuiltinTextureCount = 20;

    CommandBufferState(const RenderingCommandBuffer& buffer, TemporaryRenderTextureList* shared, RenderTexture* const* cameraTarget);
    ~CommandBufferState();
    CommandBufferState(const CommandBufferState&) = delete;
    CommandBufferState& operator=(const CommandBufferState&) = delete;

    // Resolves the references and makes the render nodes.
    void Prepare();

    // `texture` arrives holding the recorded object (or null) and leaves holding the one to use.
    bool GetAndCheckRT(int32_t builtinType, const int32_t* nameID, const char* operation, RenderTexture*& texture) const;
    ContextTemporaryRenderTexture* FindTempRTPair(int32_t nameID) const;

    const RenderingCommandBuffer& GetBuffer() const { return m_Buffer; }
    TemporaryRenderTextureList& GetTemporaries() { return *m_Temporaries; }
    RenderTexture* GetRenderTarget(int32_t index) const { return InRange(m_RenderTargets, index) ? m_RenderTargets[index] : nullptr; }
    Texture* GetTexture(int32_t index) const { return InRange(m_Textures, index) ? m_Textures[index] : nullptr; }
    Material* GetMaterial(int32_t index) const { return InRange(m_Materials, index) ? m_Materials[index] : nullptr; }
    // The shader of material reference `index`, resolved with it.
    Shader* GetShader(int32_t index) const { return InRange(m_Shaders, index) ? m_Shaders[index] : nullptr; }
    // The renderer's node made for draw reference `index`; null when none was made.
    const RenderNode* GetRendererNode(int32_t drawReference) const;
    // The mesh record of a mesh draw reference; renderers draw from their node.
    const MeshRenderNodeData* GetMeshData(int32_t drawReference) const;

private:
    template<class T>
    static bool InRange(const dynamic_array<T>& array, int32_t index)
    {
        return index >= 0 && size_t(index) < array.size();
    }
    // What a draw reference draws from: a renderer's node or a mesh record.
    struct PreparedDraw
    {
        int32_t node = -1;
        const MeshRenderNodeData* mesh = nullptr;
    };
    void PrepareNodes();
    PreparedDraw AddRendererNode(int32_t rendererID);
    const MeshRenderNodeData* AddMeshRecord(int32_t meshID);
    const MeshRenderNodeData* MeshRecordOf(int32_t meshID);
    // The first entry of the material list with this id; `index` when there is none before it.
    size_t FirstEntryOf(int32_t materialID, size_t index);

    const RenderingCommandBuffer& m_Buffer;
    bool m_SetUp = false;
    TemporaryRenderTextureList* m_Temporaries;
    TemporaryRenderTextureList m_OwnTemporaries;
    RenderTexture* m_Builtins[kBuiltinTextureCount] = {};
    dynamic_array<RenderTexture*> m_RenderTargets;
    dynamic_array<Texture*> m_Textures;
    dynamic_array<Material*> m_Materials;
    dynamic_array<Shader*> m_Shaders;
    dynamic_array<SharedMaterialData*> m_SharedMaterials;
    dynamic_array<PreparedDraw> m_Draws;
    dynamic_array<RenderNode> m_Nodes;
    dynamic_array<MeshRenderNodeData*> m_MeshRecords;
    // Every id resolves once per execution: a material's first entry, a mesh's record.
    OpenHashTable<openhash::Int32Keys> m_FirstMaterialEntry;
    OpenHashTable<openhash::Int32Keys> m_MeshRecordOfID;
    ScratchPagePool m_NodePages;
    ScratchPageBuffer m_NodeData;
};

// Returns every texture of the list to the temporary pool and empties it.
void ReleaseTemporaryRenderTargetList(TemporaryRenderTextureList& list);
