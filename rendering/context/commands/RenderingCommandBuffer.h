#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/utilities/ThreadSharedObject.h"
#include "rendering/context/commands/CommandPayloads.h"

class Object;
class ShaderPropertySheet;
struct GPUFenceRecord;
struct ColorRGBA;
struct Rectf;
struct RectInt;
struct Vector4f;

// One per DrawRenderer, DrawMesh and DrawMeshInstanced, in recording order;
// execution makes one render node of each before it walks the stream.
struct CommandDrawReference
{
    int32_t rendererID;
    int32_t meshID;
    int32_t material;
    int32_t instanced;
};

struct ViewProjectionChange
{
    int32_t drawReferencesBefore;
    SetViewProjectionMatricesPayload matrices;
};

// A recorded list of rendering commands, built once by managed code and
// executed any number of times. Every argument is captured by value at the
// call: objects by instance id, so that executing again after objects changed
// or were destroyed replays what was recorded or skips what is gone.
class RenderingCommandBuffer : public ThreadSharedObject<RenderingCommandBuffer>
{
public:
    static constexpr int32_t kGraphicsQueue = 3;
    static constexpr int32_t kExecutionFlagAsyncCompute = 2;
    static constexpr int32_t kRenderPassRestrictionBytes = 10;

    // A new buffer under the "Renderer" label with one reference.
    static RenderingCommandBuffer* Create();
    // A private copy with one reference: same stream, lists and sheets (shared), queue type 3.
    static RenderingCommandBuffer* CreateCopy(const RenderingCommandBuffer& source);

    explicit RenderingCommandBuffer(MemLabelId label);
    RenderingCommandBuffer(MemLabelId label, const RenderingCommandBuffer& source);
    ~RenderingCommandBuffer();

    // Empties the stream and every list; keeps the name, label, queue type and camera-target flag.
    void Clear();
    void SetName(core::string_ref name);
    const core::string& GetName() const { return m_Name; }
    // False (flags unchanged) when the stream is not empty.
    bool SetExecutionFlags(int32_t flags);
    int32_t GetExecutionFlags() const { return m_ExecutionFlags; }
    int32_t GetQueueType() const { return m_QueueType; }
    void SetQueueType(int32_t queueType) { m_QueueType = queueType; }
    bool ReadsCameraTarget() const { return m_ReadsCameraTarget != 0; }

    // Recording. Objects may be null (instance id 0); the problem, if any, shows at execution.
    void DrawRenderer(const Object* renderer, const Object* material, int32_t subMesh, int32_t pass);
    void DrawMesh(const Object* mesh, const Matrix4x4f& matrix, const Object* material, int32_t subMesh, int32_t pass,
                  const ShaderPropertySheet* properties);
    void DrawProcedural(const Matrix4x4f& matrix, const Object* material, int32_t pass, int32_t topology, int32_t vertexCount,
                        int32_t instanceCount, const ShaderPropertySheet* properties);
    void DrawMeshInstanced(const Object* mesh, int32_t subMesh, const Object* material, int32_t pass, const Matrix4x4f* matrices,
                           int32_t count, const ShaderPropertySheet* properties);
    void DrawOcclusionMesh(const RectInt& rect);
    void SetComputeTextureParam(const Object* computeShader, int32_t kernel, int32_t nameID, const RenderTargetIdentifier& texture,
                                int32_t mipLevel, int32_t subElement);
    void SetComputeConstantBufferParam(const Object* computeShader, int32_t nameID, int32_t bufferHandle, int32_t offset, int32_t size);
    // Records nothing for a zero handle, no data or no bytes.
    void SetGraphicsBufferData(int32_t bufferHandle, const void* data, uint64_t byteCount, uint64_t destinationOffset);
    void DispatchCompute(const Object* computeShader, int32_t kernel, int32_t x, int32_t y, int32_t z);
    void SetRenderTarget(const RenderTargetIdentifier& target, uint8_t colorLoad, uint8_t colorStore, uint8_t depthLoad,
                         uint8_t depthStore, int32_t mipLevel, int32_t cubeFace, int32_t depthSlice);
    void SetRenderTargetColorDepth(const RenderTargetIdentifier& color, const RenderTargetIdentifier& depth, uint8_t colorLoad,
                                   uint8_t colorStore, uint8_t depthLoad, uint8_t depthStore, int32_t flags);
    // False, recording nothing, for more than eight colour targets. Null action arrays give 0 actions.
    bool SetRenderTargetMultiSubtarget(const RenderTargetIdentifier* colors, int32_t colorCount, const uint8_t* colorLoads,
                                       int32_t colorLoadCount, const uint8_t* colorStores, int32_t colorStoreCount,
                                       const RenderTargetIdentifier& depth, uint8_t depthLoad, uint8_t depthStore, int32_t mipLevel,
                                       int32_t cubeFace, int32_t depthSlice);
    void SetViewport(const Rectf& rect);
    void EnableScissor(const Rectf& rect);
    void DisableScissor();
    void Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& destination, const Object* material, int32_t pass,
              const float scale[2], const float offset[2], int32_t sourceSlice, int32_t destinationSlice);
    void ClearRenderTarget(int32_t clearFlags, const ColorRGBA& color, float depth, uint32_t stencil);
    void GetTemporaryRT(int32_t nameID, const RenderTextureDescriptor& descriptor, int32_t filterMode);
    void GetTemporaryRT(int32_t nameID, int32_t width, int32_t height, int32_t depthBits, int32_t filterMode, GraphicsFormat format,
                        int32_t antiAliasing, bool randomWrite, uint32_t memorylessMode, bool dynamicScale);
    void ReleaseTemporaryRT(int32_t nameID);
    void SetGlobalInteger(int32_t nameID, int32_t value);
    // The integer is recorded as a float.
    void SetGlobalInt(int32_t nameID, int32_t value);
    void SetGlobalFloat(int32_t nameID, float value);
    void SetGlobalVector(int32_t nameID, const Vector4f& value);
    void SetGlobalMatrix(int32_t nameID, const Matrix4x4f& value);
    void SetGlobalTexture(int32_t nameID, const RenderTargetIdentifier& texture, int32_t subElement);
    void SetGlobalBuffer(int32_t nameID, int32_t bufferHandle);
    void SetGlobalFloatArray(int32_t nameID, const float* values, int32_t count);
    void SetGlobalVectorArray(int32_t nameID, const Vector4f* values, int32_t count);
    void SetGlobalMatrixArray(int32_t nameID, const Matrix4x4f* values, int32_t count);
    void SetGlobalConstantBuffer(int32_t bufferHandle, int32_t nameID, int32_t offset, int32_t size);
    // Enabling adds an unknown name to the global keywords; disabling only looks it up.
    void EnableShaderKeyword(core::string_ref name);
    void DisableShaderKeyword(core::string_ref name);
    void SetViewProjectionMatrices(const Matrix4x4f* view, const Matrix4x4f* projection);
    void SetGlobalDepthBias(float bias, float slopeBias);
    // Null, recording nothing, when no fence can be obtained. The buffer and
    // each copy of it hold a reference to every fence they record.
    GPUFenceRecord* CreateGPUFence(int32_t fenceType, int32_t stage);
    void WaitOnGPUFence(GPUFenceRecord* fence, int32_t stage);
    void SwitchIntoFastMemory(const RenderTargetIdentifier& target, int32_t flags, float residency, bool copyContents);
    void SwitchOutOfFastMemory(const RenderTargetIdentifier& target, bool copyContents);
    void DrawRendererList(const RendererListHandle& list);

    // What execution and the render context read.
    const uint8_t* GetStreamData() const { return m_Stream; }
    size_t GetStreamSize() const { return m_StreamSize; }
    const dynamic_array<int32_t>& GetRenderTargetReferences() const { return m_RenderTargets; }
    const dynamic_array<int32_t>& GetTextureReferences() const { return m_Textures; }
    const dynamic_array<int32_t>& GetMaterialReferences() const { return m_Materials; }
    const dynamic_array<CommandDrawReference>& GetDrawReferences() const { return m_DrawReferences; }
    const dynamic_array<ViewProjectionChange>& GetViewProjectionChanges() const { return m_ViewProjectionChanges; }
    const dynamic_array<ShaderPropertySheet*>& GetPropertySheets() const { return m_PropertySheets; }
    const dynamic_array<GPUFenceRecord*>& GetFences() const { return m_Fences; }
    const uint8_t* GetRenderPassRestrictions() const { return m_RenderPassRestrictions; }
    bool IsRestrictedInRenderPass(int32_t kind) const { return (m_RenderPassRestrictions[kind / 8] >> (kind % 8)) & 1; }

    // Raw stream access for tests of the executor's handling of foreign streams.
    void AppendRawRecord(int32_t kind, const void* payload, size_t size);

private:
    void* Append(int32_t kind, size_t trailingBytes);
    template<class Payload>
    Payload& Record(int32_t kind, size_t trailingBytes = 0)
    {
        return *static_cast<Payload*>(Append(kind, trailingBytes));
    }
    void Reserve(size_t end);
    int32_t AddMaterial(const Object* material);
    RecordedTarget AddTarget(dynamic_array<int32_t>& list, const RenderTargetIdentifier& identifier);
    int32_t AddPropertySheet(const ShaderPropertySheet* properties);
    int32_t AddDrawReference(int32_t rendererID, int32_t meshID, int32_t material, int32_t instanced);
    void NoteCameraTargetRead(int32_t type);
    template<class Element>
    void RecordArray(int32_t kind, int32_t nameID, const Element* values, int32_t count);
    void SetShaderKeyword(int32_t keyword, bool enable);

    MemLabelId m_Label;
    uint8_t* m_Stream = nullptr;
    size_t m_StreamCapacity = 0;
    size_t m_StreamSize = 0;
    dynamic_array<ShaderPropertySheet*> m_PropertySheets;
    dynamic_array<CommandDrawReference> m_DrawReferences;
    dynamic_array<ViewProjectionChange> m_ViewProjectionChanges;
    dynamic_array<int32_t> m_Textures;
    dynamic_array<int32_t> m_Materials;
    dynamic_array<int32_t> m_RenderTargets;
    uint8_t m_RenderPassRestrictions[kRenderPassRestrictionBytes] = {};
    core::string m_Name;
    dynamic_array<GPUFenceRecord*> m_Fences;
    int32_t m_QueueType = kGraphicsQueue;
    int32_t m_ExecutionFlags = 0;
    uint8_t m_ReadsCameraTarget = 0;
};

// Stream walking: the record at `position` (kind at the next 4-byte boundary,
// payload at its alignment); `next` receives the position after the payload
// and its trailing data.
struct CommandRecord
{
    int32_t kind;
    const uint8_t* payload;
};
CommandRecord ReadCommandRecord(const uint8_t* stream, size_t position, size_t& next);
