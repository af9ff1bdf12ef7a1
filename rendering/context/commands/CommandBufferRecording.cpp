// Recording: every call appends one record holding its arguments by value.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/GPUFenceManager.h"
#include "objects/types/Object.h"
#include "rendering/context/commands/CommandKinds.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/renderers/intermediate/InstanceSheets.h"

namespace
{
// A null object becomes ID 0, so callers can pass optional materials, meshes or shaders without a
// check of their own. The stream and the side lists hold IDs, not object pointers.
int32_t InstanceIDOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Built-in types 1 and 2: the active target and the camera target.
bool IsCameraTargetType(int32_t type)
{
    return type == 1 || type == 2;
}

// Maps a depth size in bits to a depth format value by rounding up to the next step: 0 or less
// gives no depth format, 1 to 16 gives 90, 17 to 24 gives 92, and anything larger gives 94. A
// request for 20 bits therefore yields 92.
GraphicsFormat DepthFormatForBits(int32_t bits)
{
    if (bits <= 0)
        return kGraphicsFormatNone;
    if (bits <= 16)
        return 90;
    return bits <= 24 ? 92 : 94;
}

// Sub-mesh and pass indices are 16-bit in the stream. Saturating keeps an
// index past that range out of range; wrapping would turn 65535 into -1 (every
// pass) or 65536 into sub-mesh 0.
int16_t StreamIndex(int32_t index)
{
    // Negative arguments down to INT16_MIN pass through unchanged, so -1 keeps its meaning. An
    // index of 70000 is stored as 32767.
    return int16_t(std::clamp<int32_t>(index, INT16_MIN, INT16_MAX));
}

// Pairs a position in one of the target lists with the identifier's type and name. The instance ID
// is left out because AddTarget has already put it in the list at that position.
RecordedTarget RecordedTargetFor(int32_t listIndex, const RenderTargetIdentifier& identifier)
{
    return RecordedTarget{ listIndex, identifier.type, identifier.nameID };
}
}

// Appends without looking for an earlier entry, so the same material used by two draws takes two
// slots. A null material also takes a slot, holding 0, which means the returned index is valid in
// every case. With three materials already listed, the next call returns 3.
int32_t RenderingCommandBuffer::AddMaterial(const Object* material)
{
    m_Materials.push_back(InstanceIDOf(material));
    return int32_t(m_Materials.size() - 1);
}

// The index in the result is relative to the list passed in: m_RenderTargets for targets that are
// bound or written, m_Textures for sources that are read. Whoever reads the record must use the
// same list, as the record does not say which one it was.
RecordedTarget RenderingCommandBuffer::AddTarget(dynamic_array<int32_t>& list, const RenderTargetIdentifier& identifier)
{
    list.push_back(identifier.instanceID);
    return RecordedTargetFor(int32_t(list.size() - 1), identifier);
}

int32_t RenderingCommandBuffer::AddPropertySheet(const ShaderPropertySheet* properties)
{
    // An absent sheet is encoded as index -1 and adds nothing to m_PropertySheets, unlike a null
    // material, which still gets a slot.
    if (properties == nullptr)
        return -1;
    // A new sheet is constructed from the caller's, so the buffer never stores the caller's
    // pointer. The allocation uses the buffer's own memory label, and its pointer is kept in
    // m_PropertySheets.
    m_PropertySheets.push_back(VISTREL_NEW(ShaderPropertySheet, m_Label)(m_Label, *properties));
    return int32_t(m_PropertySheets.size() - 1);
}

// Keeps a side list of renderer, mesh and instanced draws next to the stream. Callers fill in
// either the renderer ID or the mesh ID and pass 0 for the other. The list's length also serves as
// a position marker for view changes in SetViewProjectionMatrices, so entries must be added in
// recording order.
int32_t RenderingCommandBuffer::AddDrawReference(int32_t rendererID, int32_t meshID, int32_t material, int32_t instanced)
{
    m_DrawReferences.push_back(CommandDrawReference{ rendererID, meshID, material, instanced });
    return int32_t(m_DrawReferences.size() - 1);
}

// The flag is sticky: this method raises it and never lowers it, so a later read of an ordinary
// texture does not hide an earlier read of the camera target. Blit calls it for its source and
// SetGlobalTexture for its texture; binding a target for output does not count as a read.
void RenderingCommandBuffer::NoteCameraTargetRead(int32_t type)
{
    if (IsCameraTargetType(type))
        m_ReadsCameraTarget = 1;
}

void RenderingCommandBuffer::DrawRenderer(const Object* renderer, const Object* material, int32_t subMesh, int32_t pass)
{
    // The material goes into its list first because both the draw reference and the payload need
    // its index.
    const int32_t materialIndex = AddMaterial(material);
    const int32_t reference = AddDrawReference(InstanceIDOf(renderer), 0, materialIndex, 0);
    Record<DrawRendererPayload>(kCommandDrawRenderer) = DrawRendererPayload{ materialIndex, StreamIndex(subMesh), StreamIndex(pass), reference };
}

void RenderingCommandBuffer::DrawMesh(const Object* mesh, const Matrix4x4f& matrix, const Object* material, int32_t subMesh, int32_t pass,
                                      const ShaderPropertySheet* properties)
{
    const int32_t materialIndex = AddMaterial(material);
    const int32_t sheet = AddPropertySheet(properties);
    const int32_t reference = AddDrawReference(0, InstanceIDOf(mesh), materialIndex, 0);
    Record<DrawMeshPayload>(kCommandDrawMesh) = DrawMeshPayload{ matrix, materialIndex, StreamIndex(subMesh), StreamIndex(pass), sheet, reference };
}

// Unlike the mesh draws, this keeps the pass as a full 32-bit value, so StreamIndex is not
// applied, and it adds no entry to the draw references.
void RenderingCommandBuffer::DrawProcedural(const Matrix4x4f& matrix, const Object* material, int32_t pass, int32_t topology,
                                            int32_t vertexCount, int32_t instanceCount, const ShaderPropertySheet* properties)
{
    const int32_t materialIndex = AddMaterial(material);
    const int32_t sheet = AddPropertySheet(properties);
    Record<DrawProceduralPayload>(kCommandDrawProcedural) =
        DrawProceduralPayload{ matrix, materialIndex, pass, topology, vertexCount, instanceCount, sheet };
}

void RenderingCommandBuffer::DrawMeshInstanced(const Object* mesh, int32_t subMesh, const Object* material, int32_t pass,
                                               const Matrix4x4f* matrices, int32_t count, const ShaderPropertySheet* properties)
{
    const int32_t materialIndex = AddMaterial(material);
    // A sheet is created here even when the caller passes no properties, because the instance
    // matrices travel in it. The index in this payload is therefore never -1, as it can be for
    // DrawMesh.
    ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, m_Label)(m_Label);
    // The matrices, their count and the optional properties are all folded into the sheet now. The
    // payload itself carries neither the matrix pointer nor the count.
    BuildInstanceMatrixSheet(*sheet, matrices, count, properties);
    m_PropertySheets.push_back(sheet);
    const int32_t sheetIndex = int32_t(m_PropertySheets.size() - 1);
    const int32_t reference = AddDrawReference(0, InstanceIDOf(mesh), materialIndex, 1);
    Record<DrawMeshInstancedPayload>(kCommandDrawMeshInstanced) =
        DrawMeshInstancedPayload{ materialIndex, StreamIndex(subMesh), StreamIndex(pass), sheetIndex, reference };
}

void RenderingCommandBuffer::DrawOcclusionMesh(const RectInt& rect)
{
    Record<RectIntPayload>(kCommandDrawOcclusionMesh) = RectIntPayload{ rect.x, rect.y, rect.width, rect.height };
}

void RenderingCommandBuffer::SetComputeTextureParam(const Object* computeShader, int32_t kernel, int32_t nameID,
                                                    const RenderTargetIdentifier& texture, int32_t mipLevel, int32_t subElement)
{
    // The texture's instance ID, type and name are written straight into the payload, so this
    // command does not go through m_Textures or m_RenderTargets.
    Record<SetComputeTextureParamPayload>(kCommandSetComputeTextureParam) = SetComputeTextureParamPayload{
        InstanceIDOf(computeShader), kernel, nameID, texture.instanceID, texture.type, texture.nameID, mipLevel, subElement
    };
}

void RenderingCommandBuffer::SetComputeConstantBufferParam(const Object* computeShader, int32_t nameID, int32_t bufferHandle,
                                                           int32_t offset, int32_t size)
{
    Record<SetComputeConstantBufferParamPayload>(kCommandSetComputeConstantBufferParam) =
        SetComputeConstantBufferParamPayload{ InstanceIDOf(computeShader), nameID, bufferHandle, offset, size };
}

void RenderingCommandBuffer::SetGraphicsBufferData(int32_t bufferHandle, const void* data, uint64_t byteCount, uint64_t destinationOffset)
{
    // With no buffer, no data or no bytes, the call leaves the stream untouched instead of
    // appending an empty record.
    if (bufferHandle == 0 || data == nullptr || byteCount == 0)
        return;
    // Reserves one record large enough for the fixed payload plus the caller's bytes. An upload of
    // 48 bytes takes sizeof(SetGraphicsBufferDataPayload) + 48 bytes of payload space.
    SetGraphicsBufferDataPayload& payload = Record<SetGraphicsBufferDataPayload>(kCommandSetGraphicsBufferData, size_t(byteCount));
    payload = SetGraphicsBufferDataPayload{ bufferHandle, 0, byteCount, destinationOffset };
    // The bytes start directly after the fixed payload, and byteCount in that payload tells a
    // reader where they end. Copying them here means the caller's memory is not needed once the
    // call returns.
    std::memcpy(&payload + 1, data, size_t(byteCount));
}

void RenderingCommandBuffer::DispatchCompute(const Object* computeShader, int32_t kernel, int32_t x, int32_t y, int32_t z)
{
    Record<DispatchComputePayload>(kCommandDispatchCompute) = DispatchComputePayload{ InstanceIDOf(computeShader), kernel, x, y, z, { 0, 0 } };
}

void RenderingCommandBuffer::SetRenderTarget(const RenderTargetIdentifier& target, uint8_t colorLoad, uint8_t colorStore, uint8_t depthLoad,
                                             uint8_t depthStore, int32_t mipLevel, int32_t cubeFace, int32_t depthSlice)
{
    const RecordedTarget recorded = AddTarget(m_RenderTargets, target);
    Record<SetRenderTargetPayload>(kCommandSetRenderTarget) =
        SetRenderTargetPayload{ recorded, mipLevel, cubeFace, depthSlice, colorLoad, colorStore, depthLoad, depthStore, 0 };
}

void RenderingCommandBuffer::SetRenderTargetColorDepth(const RenderTargetIdentifier& color, const RenderTargetIdentifier& depth,
                                                       uint8_t colorLoad, uint8_t colorStore, uint8_t depthLoad, uint8_t depthStore,
                                                       int32_t flags)
{
    // The multi-target form takes arrays of load and store actions, so the single colour's actions
    // are wrapped in arrays of one element.
    const uint8_t loads[1] = { colorLoad };
    const uint8_t stores[1] = { colorStore };
    // Mip level, cube face and depth slice come from the colour identifier; those of the depth
    // identifier are not consulted. A count of 1 is always within the limit, so the call does
    // append a record, which the patch below depends on.
    SetRenderTargetMultiSubtarget(&color, 1, loads, 1, stores, 1, depth, depthLoad, depthStore, color.mipLevel, color.cubeFace,
                                  color.depthSlice);
    // The colour-depth form keeps its flags; the multi-target form records 0.
    SetRTBuffersPayload* payload = reinterpret_cast<SetRTBuffersPayload*>(m_Stream + m_StreamSize - sizeof(SetRTBuffersPayload));
    // The pointer is found by stepping back one payload from the end of the stream. That works
    // only while the SetRTBuffers payload is the last thing written, so nothing may be recorded
    // between the call above and this line.
    payload->flags = flags;
}

// Returns false before touching the target list or the stream, so a rejected call leaves no
// partial state. A colour count of 0 is accepted and records a depth target alone.
bool RenderingCommandBuffer::SetRenderTargetMultiSubtarget(const RenderTargetIdentifier* colors, int32_t colorCount, const uint8_t* colorLoads,
                                                           int32_t colorLoadCount, const uint8_t* colorStores, int32_t colorStoreCount,
                                                           const RenderTargetIdentifier& depth, uint8_t depthLoad, uint8_t depthStore,
                                                           int32_t mipLevel, int32_t cubeFace, int32_t depthSlice)
{
    // The payload has eight colour slots: more would write past it.
    if (colorCount < 0 || colorCount > SetRTBuffersPayload::kMaxColors)
        return false;
    // Value-initialising clears every slot and the flags field, so slots beyond colorCount hold
    // zeros rather than stale stack bytes.
    SetRTBuffersPayload recorded{};
    recorded.colorCount = colorCount;
    // Zero is not used to mark an empty name, so all eight slots are set to -1 first and the loop
    // below overwrites those in use. With two colours, slots 2 to 7 keep -1.
    for (int32_t i = 0; i < SetRTBuffersPayload::kMaxColors; ++i)
        recorded.colorName[i] = -1;
    for (int32_t i = 0; i < colorCount; ++i)
    {
        const RecordedTarget target = AddTarget(m_RenderTargets, colors[i]);
        recorded.colorList[i] = target.listIndex;
        recorded.colorType[i] = target.type;
        recorded.colorName[i] = target.nameID;
        // The action arrays may be null or shorter than the colour list; a colour without an entry
        // gets 0. With three colours and two load actions, the third colour records load 0. The
        // store actions follow the same rule with their own count.
        recorded.colorLoad[i] = colorLoads != nullptr && i < colorLoadCount ? colorLoads[i] : 0;
        recorded.colorStore[i] = colorStores != nullptr && i < colorStoreCount ? colorStores[i] : 0;
    }
    // Depth is appended after the colours in the same list. Starting from an empty list, three
    // colours take indices 0 to 2 and depth takes 3.
    const RecordedTarget depthTarget = AddTarget(m_RenderTargets, depth);
    recorded.depthList = depthTarget.listIndex;
    recorded.depthType = depthTarget.type;
    recorded.depthName = depthTarget.nameID;
    // One mip level, cube face and slice is stored for the whole set, taken from the parameters
    // and not from the individual identifiers.
    recorded.mipLevel = mipLevel;
    recorded.cubeFace = cubeFace;
    recorded.depthSlice = depthSlice;
    recorded.depthLoad = depthLoad;
    recorded.depthStore = depthStore;
    Record<SetRTBuffersPayload>(kCommandSetRTBuffers) = recorded;
    return true;
}

void RenderingCommandBuffer::SetViewport(const Rectf& rect)
{
    Record<RectPayload>(kCommandSetViewport) = RectPayload{ rect.x, rect.y, rect.width, rect.height };
}

void RenderingCommandBuffer::EnableScissor(const Rectf& rect)
{
    Record<RectPayload>(kCommandEnableScissor) = RectPayload{ rect.x, rect.y, rect.width, rect.height };
}

void RenderingCommandBuffer::DisableScissor()
{
    // This command has no arguments, so it is appended with a payload size of 0 and its kind alone
    // carries the meaning.
    Append(kCommandDisableScissor, 0);
}

void RenderingCommandBuffer::Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& destination, const Object* material,
                                  int32_t pass, const float scale[2], const float offset[2], int32_t sourceSlice, int32_t destinationSlice)
{
    // Source and destination go into different lists, so their two indices are unrelated and may
    // well be equal.
    const RecordedTarget from = AddTarget(m_Textures, source);
    const RecordedTarget to = AddTarget(m_RenderTargets, destination);
    // A null material still produces a valid index whose entry is 0. The record has no separate
    // field for a blit without a material.
    const int32_t materialIndex = AddMaterial(material);
    NoteCameraTargetRead(source.type);
    BlitPayload& payload = Record<BlitPayload>(kCommandBlit);
    // Two floats are read from each of scale and offset with no null check, so callers must pass
    // both arrays.
    payload = BlitPayload{ from, to, materialIndex, StreamIndex(pass), { scale[0], scale[1] }, { offset[0], offset[1] }, sourceSlice, destinationSlice };
}

void RenderingCommandBuffer::ClearRenderTarget(int32_t clearFlags, const ColorRGBA& color, float depth, uint32_t stencil)
{
    Record<ClearRenderTargetPayload>(kCommandClearRenderTarget) =
        ClearRenderTargetPayload{ { color.r, color.g, color.b, color.a }, clearFlags, depth, stencil };
}

// Recording only describes the texture under its name; nothing is allocated here. This overload
// leaves parameterForm at 0, which distinguishes it from the one that takes separate parameters.
void RenderingCommandBuffer::GetTemporaryRT(int32_t nameID, const RenderTextureDescriptor& descriptor, int32_t filterMode)
{
    GetTemporaryRTPayload payload{ nameID, descriptor, filterMode, 0 };
    // The flag is set on the copy inside the payload, so the caller's descriptor stays as it was.
    payload.descriptor.SetFlag(kRTFlagCreatedFromScript, true);
    Record<GetTemporaryRTPayload>(kCommandGetTemporaryRT) = payload;
}

void RenderingCommandBuffer::GetTemporaryRT(int32_t nameID, int32_t width, int32_t height, int32_t depthBits, int32_t filterMode,
                                            GraphicsFormat format, int32_t antiAliasing, bool randomWrite, uint32_t memorylessMode,
                                            bool dynamicScale)
{
    GetTemporaryRTPayload payload{};
    payload.nameID = nameID;
    RenderTextureDescriptor& descriptor = payload.descriptor;
    // The defaults must be written first, since the assignments that follow replace only some of
    // the descriptor's fields.
    InitRenderTextureDesc(descriptor);
    descriptor.width = width;
    descriptor.height = height;
    descriptor.antiAliasing = antiAliasing;
    descriptor.mipCount = -1;
    descriptor.graphicsFormat = format;
    descriptor.depthStencilFormat = DepthFormatForBits(depthBits);
    descriptor.memorylessMode = memorylessMode;
    // The sRGB flag is derived from the format instead of being a parameter, so the two cannot
    // disagree in the recorded descriptor.
    descriptor.SetFlag(kRTFlagSRGB, IsSRGBFormat(format));
    descriptor.SetFlag(kRTFlagRandomWrite, randomWrite);
    descriptor.SetFlag(kRTFlagDynamicallyScalable, dynamicScale);
    descriptor.SetFlag(kRTFlagCreatedFromScript, true);
    payload.filterMode = filterMode;
    // Marks the record as built from separate parameters, so a reader can tell it from one that
    // stores a caller's descriptor.
    payload.parameterForm = 1;
    Record<GetTemporaryRTPayload>(kCommandGetTemporaryRT) = payload;
}

void RenderingCommandBuffer::ReleaseTemporaryRT(int32_t nameID)
{
    Record<int32_t>(kCommandReleaseTemporaryRT) = nameID;
}

// Records a true integer under its own command kind. SetGlobalInt, despite the similar name, takes
// the float path.
void RenderingCommandBuffer::SetGlobalInteger(int32_t nameID, int32_t value)
{
    Record<NamedIntPayload>(kCommandSetGlobalInt) = NamedIntPayload{ nameID, value };
}

void RenderingCommandBuffer::SetGlobalInt(int32_t nameID, int32_t value)
{
    // The value is stored as a float, so integers beyond 2^24 may be rounded: 16777217 becomes
    // 16777216. Use SetGlobalInteger where the exact value matters.
    SetGlobalFloat(nameID, float(value));
}

void RenderingCommandBuffer::SetGlobalFloat(int32_t nameID, float value)
{
    Record<NamedFloatPayload>(kCommandSetGlobalFloat) = NamedFloatPayload{ nameID, value };
}

void RenderingCommandBuffer::SetGlobalVector(int32_t nameID, const Vector4f& value)
{
    Record<NamedVectorPayload>(kCommandSetGlobalVector) = NamedVectorPayload{ nameID, { value.x, value.y, value.z, value.w } };
}

void RenderingCommandBuffer::SetGlobalMatrix(int32_t nameID, const Matrix4x4f& value)
{
    Record<NamedMatrixPayload>(kCommandSetGlobalMatrix) = NamedMatrixPayload{ nameID, value };
}

void RenderingCommandBuffer::SetGlobalTexture(int32_t nameID, const RenderTargetIdentifier& texture, int32_t subElement)
{
    const RecordedTarget recorded = AddTarget(m_Textures, texture);
    // A global texture can be sampled by later draws, so naming the camera target here counts as
    // reading it, just as it does for a blit source.
    NoteCameraTargetRead(texture.type);
    Record<SetGlobalTexturePayload>(kCommandSetGlobalTexture) = SetGlobalTexturePayload{ nameID, recorded, subElement };
}

void RenderingCommandBuffer::SetGlobalBuffer(int32_t nameID, int32_t bufferHandle)
{
    Record<NamedIntPayload>(kCommandSetGlobalBuffer) = NamedIntPayload{ nameID, bufferHandle };
}

// Shared by the float, vector and matrix array setters. The elements are copied as raw bytes after
// the payload, so Element must be trivially copyable. The payload stores the element count, not
// the byte size; the command kind implies the element type.
template<class Element>
void RenderingCommandBuffer::RecordArray(int32_t kind, int32_t nameID, const Element* values, int32_t count)
{
    // A null pointer or a count of 0 or less is recorded as an empty array. The record is still
    // appended, unlike in SetGraphicsBufferData, which drops empty input.
    const int32_t n = values != nullptr && count > 0 ? count : 0;
    // The count is widened to size_t before multiplying, so the byte size is not computed in
    // 32-bit signed arithmetic. Three floats reserve 12 bytes after the payload.
    NamedArrayPayload& payload = Record<NamedArrayPayload>(kind, size_t(n) * sizeof(Element));
    payload = NamedArrayPayload{ nameID, n };
    if (n != 0)
        std::memcpy(&payload + 1, values, size_t(n) * sizeof(Element));
}

void RenderingCommandBuffer::SetGlobalFloatArray(int32_t nameID, const float* values, int32_t count)
{
    RecordArray(kCommandSetGlobalFloatArray, nameID, values, count);
}

void RenderingCommandBuffer::SetGlobalVectorArray(int32_t nameID, const Vector4f* values, int32_t count)
{
    RecordArray(kCommandSetGlobalVectorArray, nameID, values, count);
}

void RenderingCommandBuffer::SetGlobalMatrixArray(int32_t nameID, const Matrix4x4f* values, int32_t count)
{
    RecordArray(kCommandSetGlobalMatrixArray, nameID, values, count);
}

void RenderingCommandBuffer::SetGlobalConstantBuffer(int32_t bufferHandle, int32_t nameID, int32_t offset, int32_t size)
{
    Record<SetGlobalConstantBufferPayload>(kCommandSetGlobalConstantBuffer) = SetGlobalConstantBufferPayload{ bufferHandle, nameID, offset, size };
}

void RenderingCommandBuffer::SetShaderKeyword(int32_t keyword, bool enable)
{
    Record<SetShaderKeywordPayload>(kCommandSetShaderKeyword) = SetShaderKeywordPayload{ keyword, enable ? 1 : 0 };
}

void RenderingCommandBuffer::EnableShaderKeyword(core::string_ref name)
{
    GlobalShaderState* state = GetGlobalShaderState();
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    if (state == nullptr || space == nullptr)
        return;
    // The name is resolved while recording and only the resulting index enters the stream, so the
    // text need not outlive the call. If the global state or the keyword space is absent, the
    // check above returns and nothing is recorded.
    SetShaderKeyword(int32_t(CreateGlobalKeyword(name, state->GetKeywords())), true);
}

void RenderingCommandBuffer::DisableShaderKeyword(core::string_ref name)
{
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    if (space == nullptr)
        return;
    // Looks the name up in the keyword space instead of calling CreateGlobalKeyword, which is why
    // this method does not need the global shader state.
    SetShaderKeyword(int32_t(space->FindKeyword(name)), false);
}

void RenderingCommandBuffer::SetViewProjectionMatrices(const Matrix4x4f* view, const Matrix4x4f* projection)
{
    SetViewProjectionMatricesPayload payload{};
    // Either matrix may be null. It is then stored as identity with its flag at 0, so a reader can
    // tell a matrix that was left out from an identity the caller supplied.
    payload.projection.SetIdentity();
    payload.view.SetIdentity();
    if (projection != nullptr)
        payload.projection = *projection;
    if (view != nullptr)
        payload.view = *view;
    payload.hasProjection = projection != nullptr ? 1 : 0;
    payload.hasView = view != nullptr ? 1 : 0;
    Record<SetViewProjectionMatricesPayload>(kCommandSetViewProjectionMatrices) = payload;
    // Only calls that supply a view are noted here; a change of projection alone appears in the
    // stream but not in this list. The draw reference count marks the position: with five
    // references recorded, the entry stores 5, placing the change after references 0 to 4 and
    // before the next one.
    if (view != nullptr)
        m_ViewProjectionChanges.push_back(ViewProjectionChange{ int32_t(m_DrawReferences.size()), payload });
}

void RenderingCommandBuffer::SetGlobalDepthBias(float bias, float slopeBias)
{
    Record<DepthBiasPayload>(kCommandSetGlobalDepthBias) = DepthBiasPayload{ bias, slopeBias };
}

GPUFenceRecord* RenderingCommandBuffer::CreateGPUFence(int32_t fenceType, int32_t stage)
{
    // The leading :: selects the free function; without it the name would resolve to this member.
    // The fence exists as soon as this returns, so it can be handed back to the caller before the
    // buffer has run.
    GPUFenceRecord* fence = ::CreateGPUFence(fenceType);
    if (fence == nullptr)
        return nullptr;
    Record<FencePayload>(kCommandCreateGPUFence) = FencePayload{ fence, fenceType, stage };
    // The stream holds a raw pointer to the fence, so the buffer takes a reference of its own and
    // lists the fence in m_Fences. The retain and the list entry belong together: one reference
    // per entry.
    RetainGPUFence(*fence);
    m_Fences.push_back(fence);
    return fence;
}

void RenderingCommandBuffer::WaitOnGPUFence(GPUFenceRecord* fence, int32_t stage)
{
    // Waiting on no fence records nothing.
    if (fence == nullptr)
        return;
    Record<FencePayload>(kCommandWaitOnGPUFence) = FencePayload{ fence, 0, stage };
    // Each wait takes its own reference, even for a fence this buffer created or already waits on.
    // Creating a fence and waiting on it once in the same buffer gives two retains and two entries
    // in m_Fences, which keeps the counts matched.
    RetainGPUFence(*fence);
    m_Fences.push_back(fence);
}

void RenderingCommandBuffer::SwitchIntoFastMemory(const RenderTargetIdentifier& target, int32_t flags, float residency, bool copyContents)
{
    // The target shares m_RenderTargets with the binding commands, so the recorded index refers to
    // that list.
    const RecordedTarget recorded = AddTarget(m_RenderTargets, target);
    Record<SwitchIntoFastMemoryPayload>(kCommandSwitchIntoFastMemory) =
        SwitchIntoFastMemoryPayload{ recorded, flags, residency, uint8_t(copyContents ? 1 : 0) };
}

void RenderingCommandBuffer::SwitchOutOfFastMemory(const RenderTargetIdentifier& target, bool copyContents)
{
    const RecordedTarget recorded = AddTarget(m_RenderTargets, target);
    Record<SwitchOutOfFastMemoryPayload>(kCommandSwitchOutOfFastMemory) = SwitchOutOfFastMemoryPayload{ recorded, uint8_t(copyContents ? 1 : 0) };
}

void RenderingCommandBuffer::DrawRendererList(const RendererListHandle& list)
{
    // Copies the handle's three fields without resolving the list, so recording does not check
    // whether the handle still refers to a live list.
    Record<DrawRendererListPayload>(kCommandDrawRendererList) = DrawRendererListPayload{ list.context, list.index, list.generation };
}
