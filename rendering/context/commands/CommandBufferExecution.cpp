// The walk over a buffer's stream: device state saved first and restored
// after, every record performed in order from the ids resolved in preparation.
#include "rendering/context/commands/CommandBufferExecution.h"

#include <cstring>
#include <iterator>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/GPUFenceManager.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraClipPlanes.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/context/commands/CommandBufferDraws.h"
#include "rendering/context/commands/CommandKinds.h"
#include "rendering/context/commands/RendererLists.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/renderers/BillboardCameraParams.h"

namespace
{
// Identifier type recorded for a plain texture object. SetGlobalTexture binds such a texture as it
// was resolved, without the render target check.
constexpr int32_t kIdentifierObject = -1;

template<class Payload>
Payload Read(const uint8_t* payload)
{
    // Copied out byte by byte, since the stream is plain bytes and nothing here promises that a
    // payload starts at an address aligned for its type. Payload has to be trivially copyable and
    // the same type the command was recorded with.
    Payload value;
    std::memcpy(&value, payload, sizeof(Payload));
    return value;
}

FastPropertyName NameOf(int32_t nameID)
{
    // The stream keeps a property name as its index, so the name is rebuilt without any string.
    FastPropertyName name;
    name.index = nameID;
    return name;
}

// Commands whose systems come through hook slots that may still be empty.
enum class HookedCommand
{
    kBlit,
    kSetComputeTextureParam,
    kSetComputeConstantBufferParam,
    kDispatchCompute,
    // Sizes the log sites and checks the name table, so it has to stay last.
    kCount
};

bool IsAvailable(bool filled, HookedCommand command)
{
    // Indexed by HookedCommand and therefore in its order. The assert compares the counts alone,
    // so a new command needs its name at the matching place.
    static const char* const kNames[] = {"Blit", "SetComputeTextureParam", "SetComputeConstantBufferParam", "DispatchCompute"};
    static_assert(std::size(kNames) == size_t(HookedCommand::kCount));
    // Asked for every such command executed: the message is built only when it is not remembered.
    static LogMessageOnceSite s_Sites[size_t(HookedCommand::kCount)];
    return ReportEmptySlotOnce(s_Sites[size_t(command)], filled, "CommandBuffer", kNames[size_t(command)], "command");
}

// What the walk changes on the device and puts back afterwards.
struct SavedDeviceState
{
    float depthBias = 0, slopeBias = 0;
    bool scissorEnabled = false;
    RectInt scissor{};
    Matrix4x4f view, world, projection;
    int32_t colorCount = 0;
    // Borrowed pointers: holding them here does not keep the surfaces alive.
    RenderSurfaceBase* colors[kMaxColorRenderTargets] = {};
    RenderSurfaceBase* depth = nullptr;
    int32_t mip = 0, face = -1, slice = 0;
    Vector4f billboard[3];
    float transformSign = 0;

    // Runs before the first record. Besides feeding the restore, the saved targets serve Blit as a
    // source.
    void Save(GfxDevice& device)
    {
        const BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
        // Of this vector the walk's draws change the sign in w, so w is all that is kept and put
        // back.
        transformSign = builtins.vectors[kPerDrawWorldTransformParams].w;
        billboard[0] = builtins.vectors[kBuiltinVectorBillboardNormal];
        billboard[1] = builtins.vectors[kBuiltinVectorBillboardTangent];
        billboard[2] = builtins.vectors[kBuiltinVectorBillboardCameraParams];
        device.GetGlobalDepthBias(depthBias, slopeBias);
        scissorEnabled = device.IsScissorEnabled();
        scissor = device.GetScissorRect();
        // The matrices are copied, not pointed at: the device's own values change during the walk,
        // and a kept pointer would then show the buffer's matrices.
        view = *device.GetViewMatrix();
        world = *device.GetWorldMatrix();
        projection = *device.GetProjectionMatrix();
        colorCount = device.GetActiveRenderTargetCount();
        // Entries past the count stay null, so with a depth-only target colors[0] is null.
        for (int32_t i = 0; i < colorCount && i < kMaxColorRenderTargets; ++i)
            colors[i] = device.GetActiveRenderColorSurface(i);
        depth = device.GetActiveRenderDepthSurface();
        mip = device.GetActiveMipLevel();
        face = device.GetActiveCubeFace();
        slice = device.GetActiveDepthSlice();
    }
};

class Walk
{
public:
    // Keeps references only, so the device, the shader state and the prepared command state must
    // outlive the walk.
    Walk(GfxDevice& device, GlobalShaderState& passContext, CommandBufferState& state)
        : m_Device(device), m_Context(passContext), m_State(state), m_Buffer(state.GetBuffer())
    {
    }

    // The kind must already be checked against kCommandKindCount, and the payload must point at
    // the bytes recorded for that kind.
    void Perform(int32_t kind, const uint8_t* payload);
    bool TargetsChanged() const { return m_TargetsChanged; }
    bool ScissorTouched() const { return m_ScissorTouched; }
    bool ViewTouched() const { return m_ViewTouched; }
    const SavedDeviceState& Saved() const { return m_Saved; }
    // Lets ExecuteCommandBuffer fill the saved state before the first record is performed.
    SavedDeviceState& Saved() { return m_Saved; }

private:
    void SetRenderTarget(const SetRenderTargetPayload& payload);
    void SetRTBuffers(const SetRTBuffersPayload& payload);
    static void ApplyActions(uint8_t& setupLoad, uint8_t& setupStore, uint8_t load, uint8_t store);
    void Blit(const BlitPayload& payload);
    void GetTemporaryRT(const GetTemporaryRTPayload& payload);
    void ReleaseTemporaryRT(int32_t nameID);
    void SetGlobalVector(const NamedVectorPayload& payload);
    void SetGlobalMatrix(const NamedMatrixPayload& payload);
    void SetGlobalTexture(const SetGlobalTexturePayload& payload);
    void SetArray(int32_t type, const uint8_t* payload, size_t elementSize);
    void SetViewProjection(const SetViewProjectionMatricesPayload& payload);
    void SetComputeTexture(const SetComputeTextureParamPayload& payload);
    RenderTexture* ResolveTarget(const RecordedTarget& target, const char* operation, bool& ok) const;

    GfxDevice& m_Device;
    GlobalShaderState& m_Context;
    CommandBufferState& m_State;
    const RenderingCommandBuffer& m_Buffer;
    SavedDeviceState m_Saved;
    // Set once a target command or a blit has passed its checks. A rejected one leaves it alone,
    // and the restore then has no targets to bind again.
    bool m_TargetsChanged = false;
    bool m_ScissorTouched = false;
    // Set when a view matrix was given, since that is what rewrites the billboard vectors. A
    // projection alone leaves it false.
    bool m_ViewTouched = false;
};

// Starts from the texture that preparation found for the list index, then lets GetAndCheckRT
// settle it by identifier type. Failure is told by `ok`, not by a null result: null with `ok` true
// is a valid answer, which SetRTBuffers takes as the back buffer.
RenderTexture* Walk::ResolveTarget(const RecordedTarget& target, const char* operation, bool& ok) const
{
    RenderTexture* texture = m_State.GetRenderTarget(target.listIndex);
    ok = m_State.GetAndCheckRT(target.type, &target.nameID, operation, texture);
    return texture;
}

// Lays the recorded actions over those the setup was built with. For loading, only "don't care" is
// taken over; any other value leaves the setup's own action. For storing, a plain store and the
// values above store-and-resolve are taken over as they are, while the remaining ones need the
// device's resolve store capability. Without it the setup's own store action stays.
void Walk::ApplyActions(uint8_t& setupLoad, uint8_t& setupStore, uint8_t load, uint8_t store)
{
    const bool storeApplies = store == kRenderStoreStore || store > kRenderStoreStoreAndResolve || GetGraphicsCaps().hasResolveStoreAction;
    if (load == kRenderLoadDontCare)
        setupLoad = load;
    if (storeApplies)
        setupStore = store;
}

void Walk::SetRenderTarget(const SetRenderTargetPayload& payload)
{
    bool ok = false;
    RenderTexture* texture = ResolveTarget(payload.target, "SetRenderTarget", ok);
    // A target that fails its check changes nothing, so the draws that follow go on into the
    // target bound before.
    if (!ok)
        return;
    RenderTargetSetup setup = BuildRenderTargetSetupFor(texture, payload.mipLevel, payload.cubeFace, payload.depthSlice, 0);
    for (int32_t i = 0; i < setup.colorCount && i < kMaxColorRenderTargets; ++i)
        ApplyActions(setup.colorLoadAction[i], setup.colorStoreAction[i], payload.colorLoad, payload.colorStore);
    ApplyActions(setup.depthLoadAction, setup.depthStoreAction, payload.depthLoad, payload.depthStore);
    ApplyRenderTargetSetup(setup, texture, 0);
    m_TargetsChanged = true;
}

void Walk::SetRTBuffers(const SetRTBuffersPayload& payload)
{
    RenderSurfaceBase* colors[kMaxColorRenderTargets] = {};
    const int32_t count = payload.colorCount < kMaxColorRenderTargets ? payload.colorCount : kMaxColorRenderTargets;
    // All identifiers are resolved before the function gives up, so several bad ones are each
    // checked in one pass. The targets are then bound together or not at all; a half-valid set
    // never reaches the device.
    bool allFound = true;
    RenderTexture* first = nullptr;
    for (int32_t i = 0; i < count; ++i)
    {
        bool ok = false;
        RenderTexture* texture = ResolveTarget(RecordedTarget{ payload.colorList[i], payload.colorType[i], payload.colorName[i] },
                                               "SetRenderTarget color buffer", ok);
        allFound = allFound && ok;
        // A texture recorded before its surfaces existed gets them now, because the next step asks
        // for its colour surface.
        if (texture != nullptr && !texture->IsCreated())
            texture->Create();
        colors[i] = texture != nullptr ? texture->GetColorSurface() : m_Device.GetBackBufferColorSurface();
        // Remembers the first real texture among the colours. It stands for the whole set when the
        // setup is applied; if all colours are back buffers, the depth texture takes that part.
        first = first != nullptr ? first : texture;
    }
    bool depthOk = false;
    RenderTexture* depthTexture = ResolveTarget(RecordedTarget{ payload.depthList, payload.depthType, payload.depthName }, "SetRenderTarget depth buffer",
                                                depthOk);
    if (depthTexture != nullptr && !depthTexture->IsCreated())
        depthTexture->Create();
    RenderSurfaceBase* depth = depthTexture != nullptr ? depthTexture->GetDepthSurface() : m_Device.GetBackBufferDepthSurface();
    if (!allFound || !depthOk)
        return;
    // The two low bits of the recorded flags move up to bits 6 and 7 of the setup's flags: 1
    // becomes 64, 2 becomes 128 and 3 becomes 192. Higher recorded bits are masked off.
    RenderTargetSetup setup = MakeRenderTargetSetup(count, colors, depth, payload.mipLevel, payload.cubeFace, payload.depthSlice,
                                                    uint32_t(payload.flags & 3) << 6);
    for (int32_t i = 0; i < count; ++i)
        ApplyActions(setup.colorLoadAction[i], setup.colorStoreAction[i], payload.colorLoad[i], payload.colorStore[i]);
    ApplyActions(setup.depthLoadAction, setup.depthStoreAction, payload.depthLoad, payload.depthStore);
    ApplyRenderTargetSetup(setup, first != nullptr ? first : depthTexture, 0);
    m_TargetsChanged = true;
}

// A single-pass stereo texture holds both eyes in the slices of one array.
constexpr int32_t kStereoTwoEyes = 2;

bool IsStereoArrayPair(const Texture* source, const RenderTexture* destination)
{
    // Takes the base type so that it can judge both sides. Null gives false, so a blit to or from
    // the back buffer is never such a pair.
    const auto stereoArray = [](const Texture* texture) {
        return texture != nullptr && texture->GetDimension() == kTexDim2DArray && texture->GetVRUsage() == kStereoTwoEyes;
    };
    return stereoArray(source) && stereoArray(destination);
}

// Finds a source in up to four steps, each tried only while it is still null: the texture from
// preparation, the checked identifier, the target saved at the start, and the target active now.
// Only then is the destination resolved and the work handed to the blit hook.
void Walk::Blit(const BlitPayload& payload)
{
    Material* material = m_State.GetMaterial(payload.material);
    Texture* source = m_State.GetTexture(payload.source.listIndex);
    bool sourceOk = true;
    // Type 1 skips this check and is settled by the fallbacks below. For other types a failed
    // check is remembered, so that the destination is still checked before the blit is given up.
    if (source == nullptr && payload.source.type != 1)
    {
        RenderTexture* resolved = nullptr;
        sourceOk = m_State.GetAndCheckRT(payload.source.type, &payload.source.nameID, "Blit source", resolved);
        source = resolved;
    }
    if (source == nullptr && material != nullptr)
    {
        // The target that was active when execution began.
        RenderSurfaceBase* surface = m_Saved.colorCount > 0 ? m_Saved.colors[0] : m_Saved.depth;
        source = RenderTexture::FindBySurface(surface);
    }
    // Reached without a material, or when no texture was found for the saved surface. Unlike the
    // step before, this reads the target active at this point of the buffer, which earlier records
    // may have changed.
    if (source == nullptr && payload.source.type == 1)
        source = RenderTexture::GetActive(0);
    bool destinationOk = false;
    RenderTexture* destination = ResolveTarget(payload.destination, "Blit destination", destinationOk);
    if (!sourceOk || !destinationOk)
        return;
    // Bit 0 is set unless the destination is of type 1, and bit 1 when there is a source and the
    // material has a _MainTex to receive it. A destination of another type with such a material
    // gives 1 | 2 = 3; a type 1 destination without a material gives 0.
    uint32_t flags = payload.destination.type != 1 ? 1u : 0u;
    static const FastPropertyName kMainTex("_MainTex");
    if (material != nullptr && source != nullptr && material->HasProperty(kMainTex))
        flags |= 2u;
    // A type 1 destination keeps the slice the device has active. Between two stereo arrays the
    // recorded slice is set aside and -1 is passed; in the other cases the recorded slice is used.
    const int32_t destinationSlice = payload.destination.type == 1           ? m_Device.GetActiveDepthSlice()
                                     : IsStereoArrayPair(source, destination) ? -1
                                                                              : payload.destinationSlice;
    CommandBufferExecutionHooks& hooks = GetCommandBufferExecutionHooks();
    if (IsAvailable(hooks.blit != nullptr, HookedCommand::kBlit))
        hooks.blit(source, destination, material, payload.pass, payload.scale, payload.offset, payload.sourceSlice, destinationSlice, flags);
    if (destination != nullptr)
        destination->IncrementUpdateCount();
    // Set without asking whether the hook bound anything, so the restore binds the saved targets
    // again after any blit that passed its checks.
    m_TargetsChanged = true;
}

// Sizes of 0 or less follow the current camera: -1 its size, -n a 1/n of it.
int32_t RelativeSize(int32_t requested, float cameraSize)
{
    if (requested > 0)
        return requested;
    // Widened: a script may ask for the most negative int, whose negation overflows.
    const int64_t divisor = requested < 0 ? -int64_t(requested) : 1;
    // Both steps cut off fractions: for a camera 1921 wide, -2 gives 960. A camera 3 wide asked
    // for -4 gives 0, which is raised to 1 so that the texture always has a size. A request of 0
    // divides by 1, like -1.
    const int32_t size = int32_t(int64_t(cameraSize) / divisor);
    return size > 0 ? size : 1;
}

void Walk::GetTemporaryRT(const GetTemporaryRTPayload& payload)
{
    RenderBufferManager* pool = GetRenderBufferManager();
    if (pool == nullptr)
        return;
    RenderTextureDescriptor descriptor = payload.descriptor;
    if (payload.parameterForm != 0)
        descriptor.vrUsage = 0;
    // One size that is not positive is enough to look up the camera, but RelativeSize returns a
    // positive size unchanged. With a 1920 by 1080 camera, a request of 256 by -1 becomes 256 by
    // 1080.
    if (descriptor.width <= 0 || descriptor.height <= 0)
    {
        CameraManager* cameras = GetCameraManagerPtr();
        Camera* camera = cameras != nullptr ? cameras->GetCurrentCamera() : nullptr;
        RenderSurfaceBase* backBuffer = m_Device.GetBackBufferColorSurface();
        // Without a current camera the back buffer gives the size, and without a back buffer it is
        // 1 by 1, so the descriptor ends up with usable sizes in every case.
        const Rectf rect = camera != nullptr ? camera->GetPixelRect(true)
                                             : Rectf{ 0, 0, float(backBuffer != nullptr ? backBuffer->width : 1),
                                                      float(backBuffer != nullptr ? backBuffer->height : 1) };
        descriptor.width = RelativeSize(descriptor.width, rect.width);
        descriptor.height = RelativeSize(descriptor.height, rect.height);
    }
    RenderTexture* texture = pool->GetTempBuffer(descriptor);
    if (texture == nullptr)
        return;
    // On failure the texture goes back to the pool and the name is not recorded, so the global
    // property keeps whatever it held before this command.
    if (!texture->IsCreated() && !texture->Create())
    {
        pool->ReleaseTempBuffer(texture);
        return;
    }
    texture->SetFilterMode(payload.filterMode);
    // The list keeps the instance ID, not the pointer; ReleaseTemporaryRT gets the texture from
    // the pair again.
    m_State.GetTemporaries().push_back(ContextTemporaryRenderTexture{ payload.nameID, texture->GetInstanceID() });
    // Also sets the texture as a global property of that name, so shaders can sample it without a
    // separate SetGlobalTexture.
    RenderTexture::SetAsTextureProperty(*texture, NameOf(payload.nameID), m_Context);
}

void Walk::ReleaseTemporaryRT(int32_t nameID)
{
    TemporaryRenderTextureList& list = m_State.GetTemporaries();
    ContextTemporaryRenderTexture* pair = m_State.FindTempRTPair(nameID);
    // A name that is not in the list, such as one released before, is passed over without a
    // message.
    if (pair == nullptr)
        return;
    // Has to come before the pair is overwritten, because the pair is what leads to the texture.
    if (RenderBufferManager* pool = GetRenderBufferManager())
        pool->ReleaseTempBuffer(pair->GetTexture());
    *pair = list.back();
    // The last pair has just taken the place of the released one, so removal moves a single entry
    // and does not keep the order: releasing A from A, B, C leaves C, B. `pair` no longer stands
    // for the released name after this.
    list.pop_back();
}

void Walk::SetGlobalVector(const NamedVectorPayload& payload)
{
    const FastPropertyName name = NameOf(payload.nameID);
    // Built-in vectors live in the device's parameter block, not in the global shader state, so
    // the name decides where the value goes.
    if (name.IsBuiltinVector())
    {
        BuiltinShaderParamValues& builtins = m_Device.GetTransformState().builtins;
        // A built-in index without an entry drops the value; it does not fall through to the
        // shader state.
        if (Vector4f* entry = FindBuiltinVectorEntry(builtins, uint32_t(name.BuiltinIndex())))
        {
            std::memcpy(entry, payload.value, sizeof(payload.value));
            // The value was written straight into the block, past any setter of the device, so the
            // change has to be marked by hand.
            builtins.paramsDirty = true;
        }
    }
    else
        m_Context.SetVector(name, payload.value, 0);
}

void Walk::SetGlobalMatrix(const NamedMatrixPayload& payload)
{
    const FastPropertyName name = NameOf(payload.nameID);
    // Same split as for vectors: built-in matrices go into the device's block and need the dirty
    // mark, other names go to the shader state.
    if (name.IsBuiltinMatrix())
    {
        BuiltinShaderParamValues& builtins = m_Device.GetTransformState().builtins;
        if (Matrix4x4f* entry = FindBuiltinMatrixEntry(builtins, uint32_t(name.BuiltinIndex())))
        {
            *entry = payload.value;
            builtins.paramsDirty = true;
        }
    }
    else
        m_Context.SetMatrix(name, payload.value, 0);
}

void Walk::SetGlobalTexture(const SetGlobalTexturePayload& payload)
{
    const FastPropertyName name = NameOf(payload.nameID);
    Texture* texture = m_State.GetTexture(payload.texture.listIndex);
    // An object identifier needs no target check. The texture is passed on even when it is null.
    if (payload.texture.type == kIdentifierObject)
    {
        TextureNameSet names{ name, FastPropertyName(), FastPropertyName(), FastPropertyName() };
        m_Context.SetTexture(names, texture);
        return;
    }
    // A texture that is not a render texture must not be cast, so the check starts from null for
    // it. If the check passes without filling in a target, the plain texture is bound by the last
    // branch.
    RenderTexture* target = texture != nullptr && texture->IsRenderTexture() ? static_cast<RenderTexture*>(texture) : nullptr;
    if (!m_State.GetAndCheckRT(payload.texture.type, &payload.texture.nameID, "SetGlobalTexture", target))
        return;
    // The sub-element is passed for render textures alone. If there is neither a target nor a
    // texture, nothing is set and the property keeps its earlier value.
    if (target != nullptr)
    {
        TextureNameSet names{ name, FastPropertyName(), FastPropertyName(), FastPropertyName() };
        m_Context.SetRenderTexture(names, target, payload.subElement);
    }
    else if (texture != nullptr)
    {
        TextureNameSet names{ name, FastPropertyName(), FastPropertyName(), FastPropertyName() };
        m_Context.SetTexture(names, texture);
    }
}

void Walk::SetArray(int32_t type, const uint8_t* payload, size_t elementSize)
{
    const NamedArrayPayload header = Read<NamedArrayPayload>(payload);
    (void)elementSize;
    // The elements lie right behind the header in the stream, so they are handed over as a pointer
    // into it, without a copy here.
    m_Context.SetArray(NameOf(header.nameID), type, payload + sizeof(NamedArrayPayload), header.count, 0);
}

void Walk::SetViewProjection(const SetViewProjectionMatricesPayload& payload)
{
    // The projection goes first because setting the view is relied on to bring the combined matrix
    // up to date with both. When no view is given, the update has to be asked for explicitly.
    if (payload.hasProjection)
        m_Device.SetProjectionMatrix(payload.projection);
    if (payload.hasView)
        m_Device.SetViewMatrix(payload.view);
    else if (payload.hasProjection)
        m_Device.UpdateViewProjectionMatrix();
    // The clip planes follow from both matrices, so this must come after they are set.
    SetCameraWorldClipPlanes(m_Device);
    if (!payload.hasView)
        return;
    // Billboards of the buffer's later draws face its view, from where that view stands.
    Matrix4x4f cameraToWorld;
    // The view matrix takes world space to camera space, so the position in its inverse is where
    // the camera stands: a view that only moves by (0, 0, -5) gives (0, 0, 5).
    InvertMatrixGeneral(payload.view, cameraToWorld);
    ShaderKeywordSet& keywords = m_Context.GetKeywords();
    // Passes in whether the face-camera-position keyword is on at this moment, so billboards keep
    // the facing mode in force and only follow the new view.
    SetBillboardCameraParams(keywords, m_Device.GetTransformState().builtins, keywords.IsEnabled(kKeywordBillboardFaceCameraPos), payload.view,
                             cameraToWorld.GetPosition());
    m_ViewTouched = true;
}

void Walk::SetComputeTexture(const SetComputeTextureParamPayload& payload)
{
    CommandBufferExecutionHooks& hooks = GetCommandBufferExecutionHooks();
    // Tested before anything is resolved, so no render texture is created for a hook that cannot
    // take it.
    if (!IsAvailable(hooks.setComputeTexture != nullptr, HookedCommand::kSetComputeTextureParam))
        return;
    Texture* texture = payload.textureInstanceID != 0 ? dynamic_instanceID_cast<Texture>(payload.textureInstanceID) : nullptr;
    // An ID of 0, or one that no longer leads to a texture, falls back to the recorded identifier.
    if (texture == nullptr)
    {
        RenderTexture* target = nullptr;
        if (m_State.GetAndCheckRT(payload.identifierType, &payload.identifierNameID, "SetComputeTextureParam", target) && target != nullptr &&
            !target->IsCreated())
            target->Create();
        // May still be null after a failed check; the hook is called with it all the same.
        texture = target;
    }
    hooks.setComputeTexture(payload.computeShader, payload.kernel, payload.nameID, texture, payload.mipLevel, payload.subElement);
}

// Each case reads the payload type its command was recorded with. The two have to change together,
// since the stream carries no type that could reveal a mismatch here.
void Walk::Perform(int32_t kind, const uint8_t* p)
{
    switch (kind)
    {
        case kCommandDrawRenderer: DrawRendererCommand(m_Device, m_Context, m_State, Read<DrawRendererPayload>(p)); break;
        case kCommandDrawMesh: DrawMeshCommand(m_Device, m_Context, m_State, Read<DrawMeshPayload>(p)); break;
        case kCommandDrawProcedural: DrawProceduralCommand(m_Device, m_Context, m_State, Read<DrawProceduralPayload>(p)); break;
        case kCommandDrawMeshInstanced: DrawMeshInstancedCommand(m_Device, m_Context, m_State, Read<DrawMeshInstancedPayload>(p)); break;
        case kCommandDrawOcclusionMesh: break; // No XR display here.
        case kCommandSetComputeTextureParam: SetComputeTexture(Read<SetComputeTextureParamPayload>(p)); break;
        case kCommandSetComputeConstantBufferParam:
        {
            const SetComputeConstantBufferParamPayload payload = Read<SetComputeConstantBufferParamPayload>(p);
            CommandBufferExecutionHooks& hooks = GetCommandBufferExecutionHooks();
            if (IsAvailable(hooks.setComputeConstantBuffer != nullptr, HookedCommand::kSetComputeConstantBufferParam))
                hooks.setComputeConstantBuffer(payload.computeShader, payload.nameID, payload.buffer, payload.offset, payload.size);
            break;
        }
        case kCommandSetGraphicsBufferData:
        {
            const SetGraphicsBufferDataPayload payload = Read<SetGraphicsBufferDataPayload>(p);
            // The new contents follow the fixed payload directly in the stream. A buffer ID of 0
            // or an empty upload is skipped.
            if (payload.buffer != 0 && payload.byteCount != 0)
                m_Device.UpdateBufferById(GfxBufferID(payload.buffer), p + sizeof(payload), size_t(payload.destinationOffset), size_t(payload.byteCount));
            break;
        }
        case kCommandDispatchCompute:
        {
            const DispatchComputePayload payload = Read<DispatchComputePayload>(p);
            CommandBufferExecutionHooks& hooks = GetCommandBufferExecutionHooks();
            if (IsAvailable(hooks.dispatchCompute != nullptr, HookedCommand::kDispatchCompute))
                hooks.dispatchCompute(payload.computeShader, payload.kernel, payload.groupsX, payload.groupsY, payload.groupsZ, m_Context);
            break;
        }
        case kCommandSetRenderTarget: SetRenderTarget(Read<SetRenderTargetPayload>(p)); break;
        case kCommandSetRTBuffers: SetRTBuffers(Read<SetRTBuffersPayload>(p)); break;
        case kCommandSetViewport:
        {
            const RectPayload r = Read<RectPayload>(p);
            // Recorded rectangles are floats, while the device wants whole pixels.
            m_Device.SetViewport(RoundRectfToRectInt(Rectf{ r.x, r.y, r.width, r.height }));
            break;
        }
        case kCommandEnableScissor:
        {
            const RectPayload r = Read<RectPayload>(p);
            m_Device.SetScissorRect(RoundRectfToRectInt(Rectf{ r.x, r.y, r.width, r.height }));
            m_ScissorTouched = true;
            break;
        }
        case kCommandDisableScissor:
            m_Device.DisableScissor();
            // Switching the scissor off counts as touching it too, so that the restore can switch
            // it on again with the saved rectangle.
            m_ScissorTouched = true;
            break;
        case kCommandBlit: Blit(Read<BlitPayload>(p)); break;
        case kCommandClearRenderTarget:
        {
            const ClearRenderTargetPayload payload = Read<ClearRenderTargetPayload>(p);
            const ColorRGBA color(payload.color[0], payload.color[1], payload.color[2], payload.color[3]);
            ClearRenderTarget(uint32_t(payload.flags), color, payload.depth, int32_t(payload.stencil), &m_Context);
            break;
        }
        case kCommandGetTemporaryRT: GetTemporaryRT(Read<GetTemporaryRTPayload>(p)); break;
        // This payload is nothing but the name's ID, so it is read as a bare integer.
        case kCommandReleaseTemporaryRT: ReleaseTemporaryRT(Read<int32_t>(p)); break;
        case kCommandSetGlobalInt:
        {
            const NamedIntPayload payload = Read<NamedIntPayload>(p);
            m_Context.SetInt(NameOf(payload.nameID), payload.value, 0);
            break;
        }
        case kCommandSetGlobalFloat:
        {
            const NamedFloatPayload payload = Read<NamedFloatPayload>(p);
            // Here the value comes last, after the 0, unlike in SetInt and SetBuffer.
            m_Context.SetFloat(NameOf(payload.nameID), 0, payload.value);
            break;
        }
        case kCommandSetGlobalVector: SetGlobalVector(Read<NamedVectorPayload>(p)); break;
        case kCommandSetGlobalMatrix: SetGlobalMatrix(Read<NamedMatrixPayload>(p)); break;
        case kCommandSetGlobalTexture: SetGlobalTexture(Read<SetGlobalTexturePayload>(p)); break;
        case kCommandSetGlobalBuffer:
        {
            const NamedIntPayload payload = Read<NamedIntPayload>(p);
            m_Context.SetBuffer(NameOf(payload.nameID), payload.value, 0);
            break;
        }
        case kCommandSetGlobalFloatArray: SetArray(kShaderPropertyFloat, p, 4); break;
        case kCommandSetGlobalVectorArray: SetArray(kShaderPropertyVector, p, 16); break;
        case kCommandSetGlobalMatrixArray: SetArray(kShaderPropertyMatrix, p, 64); break;
        case kCommandSetShaderKeyword:
        {
            const SetShaderKeywordPayload payload = Read<SetShaderKeywordPayload>(p);
            ShaderKeywordSet& keywords = m_Context.GetKeywords();
            // A keyword index that is negative or past the end of the set is ignored, as it would
            // name no bit. The sign is tested first because the cast would turn -1 into a huge
            // number.
            if (payload.keyword >= 0 && uint64_t(payload.keyword) < keywords.GetBitCount())
                keywords.Set(uint64_t(payload.keyword), payload.enable != 0);
            break;
        }
        case kCommandSetViewProjectionMatrices: SetViewProjection(Read<SetViewProjectionMatricesPayload>(p)); break;
        case kCommandSetGlobalDepthBias:
        {
            const DepthBiasPayload payload = Read<DepthBiasPayload>(p);
            m_Device.SetGlobalDepthBias(payload.bias, payload.slopeBias);
            break;
        }
        case kCommandCreateGPUFence:
        case kCommandWaitOnGPUFence:
        {
            const FencePayload payload = Read<FencePayload>(p);
            // A record without a fence is passed over, since both calls below dereference it.
            if (payload.fence == nullptr)
                break;
            if (kind == kCommandCreateGPUFence)
                InsertGPUFence(m_Device, *payload.fence);
            else
                WaitOnGPUFence(m_Device, *payload.fence);
            break;
        }
        case kCommandSetGlobalConstantBuffer:
        {
            const SetGlobalConstantBufferPayload payload = Read<SetGlobalConstantBufferPayload>(p);
            m_Context.SetConstantBuffer(NameOf(payload.nameID), payload.buffer, payload.offset, payload.size, 0);
            break;
        }
        case kCommandSwitchIntoFastMemory:
        case kCommandSwitchOutOfFastMemory:
        {
            // Resolved for its messages; the platform's targets have no fast memory to move into.
            const RecordedTarget target = Read<RecordedTarget>(p);
            bool ok = false;
            ResolveTarget(target, kind == kCommandSwitchIntoFastMemory ? "SwitchIntoFastMemory" : "SwitchOutOfFastMemory", ok);
            break;
        }
        case kCommandDrawRendererList:
        {
            const DrawRendererListPayload payload = Read<DrawRendererListPayload>(p);
            // The handle is put together again from its recorded parts; without a context there is
            // no list to draw.
            if (payload.context != nullptr)
                DrawRendererList(RendererListHandle{ payload.context, payload.index, payload.generation });
            break;
        }
        default: break; // Reserved kinds: nothing in this system records them.
    }
}

void RestoreDeviceState(GfxDevice& device, GlobalShaderState& passContext, const Walk& walk)
{
    (void)passContext;
    // The steps below depend on their order: targets before the viewport, projection before view,
    // and the matrices before the clip planes drawn from them.
    const SavedDeviceState& saved = walk.Saved();
    if (walk.TargetsChanged())
    {
        // Binding resets the viewport; the buffer's viewport is left as it set it.
        const RectInt viewport = device.GetViewport();
        // colors[0] is null when no colour target was saved, and the surface lookup is then made
        // with null.
        RenderTexture::SetActiveMultiple(saved.colorCount, saved.colors, saved.depth, RenderTexture::FindBySurface(saved.colors[0]), saved.mip,
                                         saved.face, saved.slice, 0);
        device.SetViewport(viewport);
    }
    // The walk keeps no flag for the depth bias, so it is put back whether or not the buffer
    // changed it.
    device.SetGlobalDepthBias(saved.depthBias, saved.slopeBias);
    if (walk.ScissorTouched())
    {
        if (saved.scissorEnabled)
            device.SetScissorRect(saved.scissor);
        else
            device.DisableScissor();
    }
    // Put back without a flag as well: draws replace the world matrix, and a projection can change
    // without ViewTouched being set.
    device.SetProjectionMatrix(saved.projection);
    device.SetViewMatrix(saved.view);
    device.SetWorldMatrix(saved.world);
    // A mirrored draw of the buffer flipped the winding and the transform sign; what draws next sets only its matrix.
    device.SetFrontFaceFlip(false);
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    builtins.vectors[kPerDrawWorldTransformParams].w = saved.transformSign;
    builtins.paramsDirty = true;
    SetCameraWorldClipPlanes(device);
    if (walk.ViewTouched())
    {
        builtins.vectors[kBuiltinVectorBillboardNormal] = saved.billboard[0];
        builtins.vectors[kBuiltinVectorBillboardTangent] = saved.billboard[1];
        builtins.vectors[kBuiltinVectorBillboardCameraParams] = saved.billboard[2];
    }
}

void CheckAsyncSuitability(const RenderingCommandBuffer& buffer, int32_t kind, int32_t previous, int32_t queueType)
{
    // Reports and nothing more: the walk has already performed the command when it asks. On the
    // graphics queue every kind is accepted.
    if (queueType == RenderingCommandBuffer::kGraphicsQueue || GetCommandKindInfo(kind).asyncSuitable)
        return;
    LogMessageOnce(FormatToString("Command buffer %s contains at least one command (command type: %s) that is not suitable to be executed in async compute: (previous command: %s)",
                                  buffer.GetName().c_str(), GetCommandKindName(kind), GetCommandKindName(previous))
                       .c_str(),
                   kLogError, 0);
}
}

CommandBufferExecutionHooks& GetCommandBufferExecutionHooks()
{
    // Built on the first call, so code that fills the slots during static initialization works
    // whatever order the files are initialized in.
    static CommandBufferExecutionHooks hooks;
    return hooks;
}

void ExecuteCommandBuffer(const RenderingCommandBuffer& buffer, GlobalShaderState& passContext, bool keepState,
                          TemporaryRenderTextureList* sharedTemporaries, int32_t queueType, RenderTexture* const* cameraTarget)
{
    // Without a device nothing runs. Otherwise the ids are prepared, the device state is saved,
    // the records are performed in stream order and, unless keepState is set, the saved state is
    // put back. With keepState, as the render context uses it, the next buffer starts from what
    // this one left behind.
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    CommandBufferState state(buffer, sharedTemporaries, cameraTarget);
    // Must run before the walk, because the commands look up their materials, textures and meshes
    // in what it resolves.
    state.Prepare();
    const size_t size = buffer.GetStreamSize();
    if (size == 0)
        return;

    Walk walk(*device, passContext, state);
    // Done even with keepState, because Blit may take the saved targets as its source.
    walk.Saved().Save(*device);
    // A missing async flag is logged as an error, but the buffer is still executed.
    if (queueType != RenderingCommandBuffer::kGraphicsQueue && (buffer.GetExecutionFlags() & RenderingCommandBuffer::kExecutionFlagAsyncCompute) == 0)
    {
        LogMessageOnce(FormatToString("CommandBuffer '%s' is being executed on an async compute queue but does not have the CommandBufferExecutionFlag AsyncCompute. Use CommandBuffer.SetExecutionFlags() to fix this.",
                                      buffer.GetName().c_str())
                           .c_str(),
                       kLogError, 0);
    }
    const uint8_t* stream = buffer.GetStreamData();
    // Stays -1 until one record is done, so GetCommandKindName has to cope with -1 in the
    // messages.
    int32_t previous = -1;
    // Has no step of its own: records differ in length, and the next position comes from
    // ReadCommandRecord.
    for (size_t position = 0; position < size;)
    {
        size_t next = 0;
        const CommandRecord record = ReadCommandRecord(stream, position, next);
        // An unknown kind ends the walk, since neither its payload nor the bytes behind it can be
        // made sense of. Leaving by break, not return, still reaches the restore below.
        if (record.kind < 0 || record.kind >= kCommandKindCount)
        {
            LogMessageOnce(FormatToString("Unknown RenderingCommandBuffer command: %d (previous command: %s) in %s", record.kind,
                                          GetCommandKindName(previous), buffer.GetName().c_str())
                               .c_str(),
                           kLogError, 0);
            break;
        }
        walk.Perform(record.kind, record.payload);
        CheckAsyncSuitability(buffer, record.kind, previous, queueType);
        previous = record.kind;
        position = next;
    }
    if (!keepState)
        RestoreDeviceState(*device, passContext, walk);
}

void ExecuteCommandBufferImmediately(const RenderingCommandBuffer& buffer, int32_t queueType)
{
    // For running a buffer outside a render context: the device state is put back afterwards, and
    // neither a shared list of temporaries nor a camera target is given. Without global shader
    // state nothing is executed.
    if (GlobalShaderState* global = GetGlobalShaderState())
        ExecuteCommandBuffer(buffer, *global, false, nullptr, queueType, nullptr);
}

bool ReportRenderPassRestrictions(const RenderingCommandBuffer& buffer)
{
    if (buffer.GetStreamSize() == 0)
        return false;
    bool restricted = false;
    // Goes on after the first hit, so each restricted kind in the buffer gets its own warning and
    // the caller still gets a single answer. Kind 0 is not asked about.
    for (int32_t kind = kCommandKindCount - 1; kind >= 1; --kind)
    {
        if (!buffer.IsRestrictedInRenderPass(kind))
            continue;
        restricted = true;
        LogMessageOnce(FormatToString("The rendering command %s is not supported inside a renderpass (CommandBuffer %s)", GetCommandKindName(kind),
                                      buffer.GetName().c_str())
                           .c_str(),
                       kLogScriptingWarning, 0);
    }
    return restricted;
}
