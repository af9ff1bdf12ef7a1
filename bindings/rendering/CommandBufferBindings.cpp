// The internal calls of the managed CommandBuffer class: every member records
// into the native buffer held in the managed object's first field.
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "bindings/routines/BindingChecks.h"
#include "bindings/shaders/PropertyArrays.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "objects/types/Object.h"
#include "rendering/context/commands/CommandPayloads.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
using Self = ScriptingObjectPtr;
using Buffer = RenderingCommandBuffer;
// The managed Texture source of a blit is named by instance id under this kind.
constexpr int32_t kBlitTextureSourceType = 20;

// The common entry for recorders. The body receives the native buffer by reference and an
// exception slot. Calls that convert a string or an array before the buffer is resolved use
// RunWrapper with ResolvePointerHolderReceiver instead.
template<typename Body>
void Record(Self self, Body body)
{
    RunWithPointerHolder<Buffer>(self, body);
}

// A required engine-object argument of a recorder.
template<typename T = Object>
T* Required(ScriptingObjectArgument& argument, const char* name, ScriptingExceptionPtr& exception)
{
    // The pointer is first taken as an Object and only then as T, so that a derived class is
    // reached through its real base. There is no run-time type check: T must be the class the
    // argument is known to have. The callers here use the default, Object.
    return static_cast<T*>(static_cast<Object*>(ResolveRequiredArgument(argument, name, exception)));
}

// The address travels as an integer, the form in which the managed object can hold it. The buffer
// then lives until ReleaseBuffer is called for its holder.
intptr_t InitBuffer() { return reinterpret_cast<intptr_t>(RenderingCommandBuffer::Create()); }

void ReleaseBuffer(Self self)
{
    // The buffer is released while the wrapper still holds its pointer, since that pointer is how
    // it is found. Only then is the field cleared, so later calls through the same wrapper do not
    // reach the released buffer.
    Record(self, [](Buffer& buffer, ScriptingExceptionPtr&) { buffer.Release(); });
    // A null receiver has no field to clear, so the second step needs its own test outside the
    // recorder body.
    if (self != nullptr)
        SetCachedPtrOnScriptingWrapper(self, nullptr);
}

void Clear(Self self) { Record(self, [](Buffer& b, ScriptingExceptionPtr&) { b.Clear(); }); }

void set_name(Self self, ScriptingStringPtr name)
{
    // The string is held by an argument object and converted only once the buffer has resolved, as
    // in the keyword calls further down.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument text(name);
        if (auto* buffer = static_cast<Buffer*>(ResolvePointerHolderReceiver(self, exception)))
            buffer->SetName(text.EnsureConverted());
    });
}

void SetExecutionFlags(Self self, int32_t flags)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        // The buffer itself decides whether the change is allowed and answers false when it
        // already holds commands. Calling Clear first makes the change possible again, which is
        // what the message tells the script.
        if (!buffer.SetExecutionFlags(flags))
            exception = ScriptingCreateInvalidOperationException(
                "Cannot set execution flags on a command buffer that is not empty. Clear this command buffer before attempting to set new "
                "execution flags.");
    });
}

bool ValidateAgainstExecutionFlags(Self self, int32_t, int32_t)
{
    // Neither flags argument is examined: the answer is true for any buffer that resolves. The
    // call still goes through the receiver check, so a bad receiver is handled as elsewhere.
    return RunWithPointerHolder<Buffer>(self, [](Buffer&, ScriptingExceptionPtr&) { return true; });
}

intptr_t CreateGPUFence_Internal(Self self, int32_t fenceType, int32_t stage)
{
    return RunWithPointerHolder<Buffer>(self, [&](Buffer& buffer, ScriptingExceptionPtr&) {
        // The fence record is given to the managed side as an integer. WaitOnGPUFence_Internal
        // casts the same number back to a record pointer, so only values obtained from this call
        // may be passed there.
        return reinterpret_cast<intptr_t>(buffer.CreateGPUFence(fenceType, stage));
    });
}

void WaitOnGPUFence_Internal(Self self, intptr_t fence, int32_t stage)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) {
        // Zero stands for no fence: nothing is recorded and no exception is raised. Any other
        // value is cast to a record pointer without further checks.
        if (fence != 0)
            buffer.WaitOnGPUFence(reinterpret_cast<GPUFenceRecord*>(fence), stage);
    });
}

void Internal_SetComputeTextureParam(Self self, Self computeShader, int32_t kernel, int32_t nameID, const RenderTargetIdentifier* texture,
                                     int32_t mipLevel, int32_t subElement)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument shader(computeShader);
        // The shader is required, so without it the command is not recorded. The texture
        // identifier is read through its pointer with no null test.
        if (Object* native = Required(shader, "computeShader", exception))
            buffer.SetComputeTextureParam(native, kernel, nameID, *texture, mipLevel, subElement);
    });
}

void Internal_SetComputeConstantComputeBufferParam(Self self, Self computeShader, int32_t nameID, Self constantBuffer, int32_t offset,
                                                   int32_t size)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument shader(computeShader);
        // Only the shader is required. The constant buffer is reduced to a handle, and the command
        // is recorded with whatever handle that gives. Offset and size are passed on unchecked.
        if (Object* native = Required(shader, "computeShader", exception))
            buffer.SetComputeConstantBufferParam(native, nameID, GraphicsBufferHandleOf(constantBuffer), offset, size);
    });
}

void Internal_DispatchCompute(Self self, Self computeShader, int32_t kernel, int32_t x, int32_t y, int32_t z)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument shader(computeShader);
        // The shader check comes first and returns early, so a call with both a missing shader and
        // a negative kernel reports the shader and records nothing.
        Object* native = Required(shader, "computeShader", exception);
        if (native == nullptr)
            return;
        // Recorded anyway: execution refuses the out-of-range kernel with its own log.
        buffer.DispatchCompute(native, kernel, x, y, z);
        // Only a negative kernel raises an exception here. One that is too large depends on the
        // shader and is left to execution, so kernel -1 gives both a recorded command and an
        // exception, while kernel 50 gives just the command.
        if (kernel < 0)
            exception = ScriptingCreateArgumentException("kernelIndex is negative");
    });
}

void Internal_DrawMesh_Injected(Self self, Self mesh, const Matrix4x4f* matrix, Self material, int32_t subMesh, int32_t pass, Self properties)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument meshArgument(mesh);
        ScriptingObjectArgument materialArgument(material);
        // The mesh is the one required object. Material and property block are resolved without an
        // exception slot, so the recorder has to cope with null for either.
        if (Object* native = Required(meshArgument, "mesh", exception))
            buffer.DrawMesh(native, *matrix, materialArgument.Resolve<Object>(), subMesh, pass, PropertySheetOf(properties));
    });
}

void Internal_DrawRenderer(Self self, Self renderer, Self material, int32_t subMesh, int32_t pass)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument rendererArgument(renderer);
        ScriptingObjectArgument materialArgument(material);
        // The renderer must be present, while the material is resolved without a required check.
        // Submesh and pass are recorded as given, with no range check at this level.
        if (Object* native = Required(rendererArgument, "renderer", exception))
            buffer.DrawRenderer(native, materialArgument.Resolve<Object>(), subMesh, pass);
    });
}

void Internal_DrawProcedural_Injected(Self self, const Matrix4x4f* matrix, Self material, int32_t pass, int32_t topology,
                                      int32_t vertexCount, int32_t instanceCount, Self properties)
{
    // There is no mesh to require: the draw is described by topology and vertex count alone. The
    // body therefore raises no argument exception of its own.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) {
        ScriptingObjectArgument materialArgument(material);
        buffer.DrawProcedural(*matrix, materialArgument.Resolve<Object>(), pass, topology, vertexCount, instanceCount,
                              PropertySheetOf(properties));
    });
}

// The recorder copies `count` matrices from the managed array: a shorter one is refused.
void Internal_DrawMeshInstanced(Self self, Self mesh, int32_t subMesh, Self material, int32_t pass, ScriptingArrayPtr matrices,
                                int32_t count, Self properties)
{
    // Unlike Internal_DrawMesh_Injected, the mesh is resolved without Required, so a missing one
    // raises no exception here. The matrix array is the argument that decides whether anything is
    // recorded.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument meshArgument(mesh);
        ScriptingObjectArgument materialArgument(material);
        const void* first = nullptr;
        // The array must hold count elements of matrix size. For 10 matrices of sixteen floats
        // that is 640 bytes. The pointer looks straight into the managed array, so it is valid for
        // this call only and must not be kept.
        if (BorrowArrayElements(matrices, count, sizeof(Matrix4x4f), "matrices", first, exception))
            buffer.DrawMeshInstanced(meshArgument.Resolve<Object>(), subMesh, materialArgument.Resolve<Object>(), pass,
                                     static_cast<const Matrix4x4f*>(first), count, PropertySheetOf(properties));
    });
}

void Internal_DrawOcclusionMesh_Injected(Self self, const RectInt* rect)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.DrawOcclusionMesh(*rect); });
}

void Internal_DrawRendererList_Injected(Self self, const RendererListHandle* list)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.DrawRendererList(*list); });
}

void SetViewport_Injected(Self self, const Rectf* rect)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetViewport(*rect); });
}

void EnableScissorRect_Injected(Self self, const Rectf* rect)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.EnableScissor(*rect); });
}

void DisableScissorRect(Self self) { Record(self, [](Buffer& b, ScriptingExceptionPtr&) { b.DisableScissor(); }); }

void Blit_Texture_Injected(Self self, Self source, const RenderTargetIdentifier* destination, Self material, int32_t pass, const float* scale,
                           const float* offset, int32_t sourceSlice, int32_t destinationSlice)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) {
        ScriptingObjectArgument materialArgument(material);
        // The source identifier is assembled by hand because the script passed a Texture object
        // and not an identifier. Fields not set here keep the defaults from its constructor.
        RenderTargetIdentifier from;
        from.type = kBlitTextureSourceType;
        // The texture is named by its instance id, so the shader property name is filled with -1
        // and plays no part in finding it.
        from.nameID = -1;
        // The id is recorded instead of a pointer, so the command itself holds no direct reference
        // to the texture object.
        from.instanceID = GetInstanceIDFromScriptingWrapper(source);
        buffer.Blit(from, *destination, materialArgument.Resolve<Object>(), pass, scale, offset, sourceSlice, destinationSlice);
    });
}

void Blit_Identifier_Injected(Self self, const RenderTargetIdentifier* source, const RenderTargetIdentifier* destination, Self material,
                              int32_t pass, const float* scale, const float* offset, int32_t sourceSlice, int32_t destinationSlice)
{
    // The source already is an identifier and is passed as it came; from there on, both blit calls
    // use the same recorder with the same remaining arguments.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) {
        ScriptingObjectArgument materialArgument(material);
        buffer.Blit(*source, *destination, materialArgument.Resolve<Object>(), pass, scale, offset, sourceSlice, destinationSlice);
    });
}

void ClearRenderTarget_Injected(Self self, int32_t flags, const ColorRGBA* color, float depth, uint32_t stencil)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.ClearRenderTarget(flags, *color, depth, stencil); });
}

void GetTemporaryRT(Self self, int32_t nameID, int32_t width, int32_t height, int32_t depthBits, int32_t filter, GraphicsFormat format,
                    int32_t antiAliasing, bool randomWrite, uint32_t memoryless, bool dynamicScale)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) {
        // Ten loose values go to one overload, while the descriptor call below uses another. In
        // both, nameID is the key under which the target is later given back through
        // ReleaseTemporaryRT.
        buffer.GetTemporaryRT(nameID, width, height, depthBits, filter, format, antiAliasing, randomWrite, memoryless, dynamicScale);
    });
}

void GetTemporaryRTWithDescriptor_Injected(Self self, int32_t nameID, const RenderTextureDescriptor* descriptor, int32_t filter)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.GetTemporaryRT(nameID, *descriptor, filter); });
}

void ReleaseTemporaryRT(Self self, int32_t nameID)
{
    // Only the name is recorded, so it must be the same nameID that the matching GetTemporaryRT
    // call used.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.ReleaseTemporaryRT(nameID); });
}

// The managed actions are 32-bit enumerations; the recorder takes bytes.
bool NarrowActions(int32_t load, int32_t store, uint8_t& loadOut, uint8_t& storeOut, ScriptingExceptionPtr& exception)
{
    // The second value is looked at only if the first was accepted, so the exception describes the
    // first bad action. When false is returned, storeOut may be unwritten and neither output
    // should be used.
    return NarrowLoadAction(load, loadOut, exception) && NarrowStoreAction(store, storeOut, exception);
}

// An array of another element type is refused: it would be taken for no actions at all.
bool NarrowActions(ScriptingArrayPtr actions, const char* parameterName, bool (*narrow)(int32_t, uint8_t&, ScriptingExceptionPtr&),
                   dynamic_array<uint8_t>& out, ScriptingExceptionPtr& exception)
{
    // The element size must be checked before the copy below, which reads the array as 32-bit
    // integers.
    if (!CheckManagedArrayElementSize(actions, sizeof(int32_t), parameterName, exception))
        return false;
    dynamic_array<int32_t> borrowed(MemLabelId::TempAlloc);
    DynamicArrayFromManaged(borrowed, actions);
    // The output is sized without being filled, so until the loop completes it can hold unset
    // bytes. Callers must drop it when this returns false.
    out.resize_uninitialized(borrowed.size());
    // One bad element refuses the whole array, with the exception set by the narrowing function.
    // An array with no elements skips the loop and returns true with no actions.
    for (size_t i = 0; i < borrowed.size(); ++i)
        if (!narrow(borrowed[i], out[i], exception))
            return false;
    return true;
}

void SetRenderTargetSingle_Internal_Injected(Self self, const RenderTargetIdentifier* target, int32_t colorLoad, int32_t colorStore,
                                             int32_t depthLoad, int32_t depthStore)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        uint8_t actions[4];
        // The four slots are colour load, colour store, depth load and depth store, in the order
        // the recorder expects. Both pairs must narrow before anything is recorded, so a bad depth
        // action leaves no half-specified target behind.
        if (NarrowActions(colorLoad, colorStore, actions[0], actions[1], exception) &&
            NarrowActions(depthLoad, depthStore, actions[2], actions[3], exception))
            buffer.SetRenderTarget(*target, actions[0], actions[1], actions[2], actions[3], target->mipLevel, target->cubeFace, target->depthSlice);
    });
}

void SetRenderTargetColorDepth_Internal_Injected(Self self, const RenderTargetIdentifier* color, const RenderTargetIdentifier* depth,
                                                 int32_t colorLoad, int32_t colorStore, int32_t depthLoad, int32_t depthStore, int32_t flags)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        uint8_t actions[4];
        // This form passes no separate mip level, face or slice: the two identifiers are handed
        // over whole, together with the flags. The single-target form above unpacks those three
        // from its target.
        if (NarrowActions(colorLoad, colorStore, actions[0], actions[1], exception) &&
            NarrowActions(depthLoad, depthStore, actions[2], actions[3], exception))
            buffer.SetRenderTargetColorDepth(*color, *depth, actions[0], actions[1], actions[2], actions[3], flags);
    });
}

void SetRenderTargetMultiSubtarget_Injected(Self self, ScriptingArrayPtr colors, const RenderTargetIdentifier* depth, ScriptingArrayPtr colorLoads,
                                            ScriptingArrayPtr colorStores, int32_t depthLoad, int32_t depthStore, int32_t mipLevel,
                                            int32_t cubeFace, int32_t depthSlice)
{
    // Several arrays are converted here, so the call opens its own wrapper frame and resolves the
    // buffer by hand instead of going through Record.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        dynamic_array<RenderTargetIdentifier> targets(MemLabelId::TempAlloc);
        dynamic_array<uint8_t> loads(MemLabelId::TempAlloc);
        dynamic_array<uint8_t> stores(MemLabelId::TempAlloc);
        uint8_t depthLoadAction = 0, depthStoreAction = 0;
        // The colours are copied into a local array before the argument is validated. The copy is
        // used only if the checks below pass, so a wrong element type never gets as far as the
        // recorder.
        DynamicArrayFromManaged(targets, colors);
        // A failed receiver is tested first in the condition below, so its exception is the one
        // reported and the argument checks are then skipped.
        auto* buffer = static_cast<Buffer*>(ResolvePointerHolderReceiver(self, exception));
        // Colours of another element type would be taken for no colour targets at all,
        // and of another type of their size for targets with made-up surfaces.
        if (buffer == nullptr || !CheckManagedArrayElementSize(colors, sizeof(RenderTargetIdentifier), "colors", exception) ||
            !CheckManagedArrayOfCoreRecords(colors, "ZerozaEngine.Rendering", "RenderTargetIdentifier", "colors", exception) ||
            !NarrowActions(colorLoads, "colorLoadActions", &NarrowLoadAction, loads, exception) ||
            !NarrowActions(colorStores, "colorStoreActions", &NarrowStoreAction, stores, exception) ||
            !NarrowActions(depthLoad, depthStore, depthLoadAction, depthStoreAction, exception))
            return;
        // The recorder refuses more colour targets than a pass binds: that is said, never a silently missing command.
        if (!buffer->SetRenderTargetMultiSubtarget(targets.data(), int32_t(targets.size()), loads.data(), int32_t(loads.size()), stores.data(),
                                                   int32_t(stores.size()), *depth, depthLoadAction, depthStoreAction, mipLevel, cubeFace,
                                                   depthSlice))
            exception = ScriptingCreateArgumentException("SetRenderTarget: %d colour targets, but at most %d are bound.", int32_t(targets.size()),
                                                         int32_t(SetRTBuffersPayload::kMaxColors));
    });
}

void SetGlobalFloat(Self self, int32_t nameID, float value)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalFloat(nameID, value); });
}

void SetGlobalInt(Self self, int32_t nameID, int32_t value)
{
    // SetGlobalInt and SetGlobalInteger take the same arguments but record through different
    // buffer methods, so one must not be replaced by the other.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalInt(nameID, value); });
}

void SetGlobalInteger(Self self, int32_t nameID, int32_t value)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalInteger(nameID, value); });
}

// This function is also registered for SetGlobalColor_Injected. The colour is read as four floats
// in the vector's layout and recorded unchanged, so no colour conversion happens at this level.
void SetGlobalVector_Injected(Self self, int32_t nameID, const Vector4f* value)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalVector(nameID, *value); });
}

void SetGlobalMatrix_Injected(Self self, int32_t nameID, const Matrix4x4f* value)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalMatrix(nameID, *value); });
}

void SetViewProjectionMatrices_Injected(Self self, const Matrix4x4f* view, const Matrix4x4f* projection)
{
    // The matrices are passed on as pointers, where the other matrix calls dereference theirs
    // first. Any handling of null is thus up to the recorder.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetViewProjectionMatrices(view, projection); });
}

void SetGlobalDepthBias(Self self, float bias, float slopeBias)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalDepthBias(bias, slopeBias); });
}

void SetGlobalTexture_Impl(Self self, int32_t nameID, const RenderTargetIdentifier* texture, int32_t subElement)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalTexture(nameID, *texture, subElement); });
}

void SetGlobalBufferInternal(Self self, int32_t nameID, Self computeBuffer)
{
    // The compute buffer goes through GraphicsBufferHandleOf, not through a required-argument
    // check, so the body raises no exception about a missing one.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) { buffer.SetGlobalBuffer(nameID, GraphicsBufferHandleOf(computeBuffer)); });
}

void SetGlobalConstantBufferInternal(Self self, Self computeBuffer, int32_t nameID, int32_t offset, int32_t size)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr&) {
        // The recorder takes the buffer before the name, the reverse of SetGlobalBuffer. Offset
        // and size are passed through unchecked.
        buffer.SetGlobalConstantBuffer(GraphicsBufferHandleOf(computeBuffer), nameID, offset, size);
    });
}

// Value arrays are read in place; the recorder copies them.
template<typename Element>
void SetGlobalArray(Self self, int32_t nameID, ScriptingArrayPtr values,
                    void (Buffer::*record)(int32_t, const Element*, int32_t))
{
    // The order of tests matters: a null array has no length to read, and an empty one has no
    // first element to point at. The element size is compared last, so that the cast to Element is
    // made only on elements of that width.
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        if (values == nullptr)
            exception = ScriptingCreateArgumentNullException("values");
        else if (ScriptingArrayLength(values) == 0)
            exception = ScriptingCreateArgumentException("Zero-sized array is not allowed.");
        else if (CheckManagedArrayElementSize(values, sizeof(Element), "values", exception))
            (buffer.*record)(nameID, static_cast<const Element*>(ScriptingArrayElementPtr(values, sizeof(Element), 0)),
                             int32_t(ScriptingArrayLength(values)));
    });
}

void SetGlobalFloatArray(Self self, int32_t nameID, ScriptingArrayPtr values)
{
    // The template argument sets the element width the array must have: 4 bytes for a float here,
    // 16 for the four floats of a vector below. The member pointer must name a recorder for the
    // same element type.
    SetGlobalArray<float>(self, nameID, values, &Buffer::SetGlobalFloatArray);
}
void SetGlobalVectorArray(Self self, int32_t nameID, ScriptingArrayPtr values)
{
    SetGlobalArray<Vector4f>(self, nameID, values, &Buffer::SetGlobalVectorArray);
}
void SetGlobalMatrixArray(Self self, int32_t nameID, ScriptingArrayPtr values)
{
    SetGlobalArray<Matrix4x4f>(self, nameID, values, &Buffer::SetGlobalMatrixArray);
}

void EnableShaderKeyword(Self self, ScriptingStringPtr keyword)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument name(keyword);
        // The keyword is converted once the buffer is known to be there, and recorded as text, not
        // looked up here.
        if (auto* buffer = static_cast<Buffer*>(ResolvePointerHolderReceiver(self, exception)))
            buffer->EnableShaderKeyword(name.EnsureConverted());
    });
}

void DisableShaderKeyword(Self self, ScriptingStringPtr keyword)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument name(keyword);
        if (auto* buffer = static_cast<Buffer*>(ResolvePointerHolderReceiver(self, exception)))
            buffer->DisableShaderKeyword(name.EnsureConverted());
    });
}

// Profiler samples are not recorded into buffers in this player.
void Sample(Self self, ScriptingStringPtr name)
{
    // Registered for both BeginSample and EndSample. The receiver is still resolved, so a call on
    // a bad buffer is reported even though nothing is recorded; the result of the resolve is not
    // needed.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingStringArgument text(name);
        ResolvePointerHolderReceiver(self, exception);
    });
}

void Sample_CustomSampler(Self self, Self sampler)
{
    Record(self, [&](Buffer&, ScriptingExceptionPtr& exception) {
        // A sampler wrapper without a native object behind it is reported as a null argument. This
        // check is all the call does, and it serves the begin and the end entry alike.
        if (GetCachedPtrFromScriptingWrapper(sampler) == nullptr)
            exception = ScriptingCreateArgumentNullException("sampler");
    });
}

void InternalSetComputeBufferData(Self self, Self computeBuffer, ScriptingArrayPtr data, int32_t managedStart, int32_t bufferStart,
                                  int32_t count, int32_t elementSize)
{
    Record(self, [&](Buffer& buffer, ScriptingExceptionPtr& exception) {
        // The target buffer is a required argument and comes before any arithmetic, because its
        // count and stride are needed to judge the range.
        auto* target = static_cast<GraphicsBuffer*>(ResolvePointerHolderArgument(computeBuffer, "buffer", exception));
        if (target == nullptr)
            return;
        // Of all the target bits, only the index flag is passed to the range check; the others are
        // masked out so that they cannot be lost or misread in the narrowing to a byte.
        const ComputeBufferRangeDesc range{ target->GetCount(), target->GetStride(),
                                            uint8_t((target->GetTarget() & kComputeBufferIndexFlag) != 0 ? kComputeBufferIndexFlag : 0) };
        // The signed arguments are widened to 64 bits, which turns a negative one into a huge
        // number that no real buffer could contain. The result is the byte count of the copy, and
        // 0 means there is nothing to do or the range was refused.
        const uint64_t bytes = ComputeBufferValidateDataRange(range, uint64_t(bufferStart), uint64_t(count), uint64_t(elementSize),
                                                              "GraphicsBuffer.SetData()", exception);
        // The copy reads `elementSize`-byte elements from `managedStart` on: the
        // array's own elements, whatever their size, must hold those bytes.
        if (bytes == 0)
            return;
        // Elements before the array's first are not the script's data: refused, not dropped unseen.
        if (managedStart < 0)
        {
            exception = ScriptingCreateArgumentException("Array 'data' has no element at the start index %d.", managedStart);
            return;
        }
        // Null data has no class to ask for an element size, so 1 stands in. That also keeps the
        // division below from dividing by zero, and the length check is then given the null array
        // to judge.
        const uint64_t arrayElementSize =
            data != nullptr ? uint64_t(ScriptingArrayElementSize(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(data)))) : 1;
        // The total runs from the start of the array. A start of 2, a count of 3 and 16-byte
        // elements need (2 + 3) * 16 = 80 bytes.
        const uint64_t bytesRead = (uint64_t(managedStart) + uint64_t(count)) * uint64_t(elementSize);
        // Rounds up to whole elements of the array's own size. With 12-byte elements, 80 bytes
        // need (80 + 11) / 12 = 7, since six would hold only 72.
        if (!CheckManagedArrayLength(data, (bytesRead + arrayElementSize - 1) / arrayElementSize, "data", exception))
            return;
        // The start is stepped in elementSize units, not in the array's own element size, which
        // matches the byte count checked above: start 2 at 16 bytes begins at byte 32.
        const auto* source = static_cast<const uint8_t*>(ScriptingArrayElementPtr(data, elementSize, managedStart));
        // The destination offset is in bytes as well, so a buffer start of 4 with 16-byte elements
        // becomes 64. The buffer is recorded by id, while the source pointer refers to managed
        // memory and is good only during this call.
        buffer.SetGraphicsBufferData(int32_t(target->GetBufferID()), source, bytes, uint64_t(bufferStart) * uint64_t(elementSize));
    });
}

// The name string is made from the function's own identifier, so a renamed function would be
// registered under the new name.
#define COMMAND_BUFFER_CALL(name) {"ZerozaEngine.Rendering.CommandBuffer::" #name, Entry(&name)}
// Five entries are written out because their managed name differs from the function behind it:
// SetGlobalColor_Injected shares the vector setter, and the begin and end sample calls share one
// function per argument type. Changing a shared function affects each name that points at it.
ScriptingInternalCall s_Calls[] = {
    COMMAND_BUFFER_CALL(InitBuffer),
    COMMAND_BUFFER_CALL(ReleaseBuffer),
    COMMAND_BUFFER_CALL(Clear),
    COMMAND_BUFFER_CALL(set_name),
    COMMAND_BUFFER_CALL(SetExecutionFlags),
    COMMAND_BUFFER_CALL(ValidateAgainstExecutionFlags),
    COMMAND_BUFFER_CALL(CreateGPUFence_Internal),
    COMMAND_BUFFER_CALL(WaitOnGPUFence_Internal),
    COMMAND_BUFFER_CALL(Internal_SetComputeTextureParam),
    COMMAND_BUFFER_CALL(Internal_SetComputeConstantComputeBufferParam),
    COMMAND_BUFFER_CALL(Internal_DispatchCompute),
    COMMAND_BUFFER_CALL(Internal_DrawMesh_Injected),
    COMMAND_BUFFER_CALL(Internal_DrawRenderer),
    COMMAND_BUFFER_CALL(Internal_DrawProcedural_Injected),
    COMMAND_BUFFER_CALL(Internal_DrawMeshInstanced),
    COMMAND_BUFFER_CALL(Internal_DrawOcclusionMesh_Injected),
    COMMAND_BUFFER_CALL(Internal_DrawRendererList_Injected),
    COMMAND_BUFFER_CALL(SetViewport_Injected),
    COMMAND_BUFFER_CALL(EnableScissorRect_Injected),
    COMMAND_BUFFER_CALL(DisableScissorRect),
    COMMAND_BUFFER_CALL(Blit_Texture_Injected),
    COMMAND_BUFFER_CALL(Blit_Identifier_Injected),
    COMMAND_BUFFER_CALL(ClearRenderTarget_Injected),
    COMMAND_BUFFER_CALL(GetTemporaryRT),
    COMMAND_BUFFER_CALL(GetTemporaryRTWithDescriptor_Injected),
    COMMAND_BUFFER_CALL(ReleaseTemporaryRT),
    COMMAND_BUFFER_CALL(SetRenderTargetSingle_Internal_Injected),
    COMMAND_BUFFER_CALL(SetRenderTargetColorDepth_Internal_Injected),
    COMMAND_BUFFER_CALL(SetRenderTargetMultiSubtarget_Injected),
    COMMAND_BUFFER_CALL(SetGlobalFloat),
    COMMAND_BUFFER_CALL(SetGlobalInt),
    COMMAND_BUFFER_CALL(SetGlobalInteger),
    COMMAND_BUFFER_CALL(SetGlobalVector_Injected),
    {"ZerozaEngine.Rendering.CommandBuffer::SetGlobalColor_Injected", Entry(&SetGlobalVector_Injected)},
    COMMAND_BUFFER_CALL(SetGlobalMatrix_Injected),
    COMMAND_BUFFER_CALL(SetViewProjectionMatrices_Injected),
    COMMAND_BUFFER_CALL(SetGlobalDepthBias),
    COMMAND_BUFFER_CALL(SetGlobalTexture_Impl),
    COMMAND_BUFFER_CALL(SetGlobalBufferInternal),
    COMMAND_BUFFER_CALL(SetGlobalConstantBufferInternal),
    COMMAND_BUFFER_CALL(SetGlobalFloatArray),
    COMMAND_BUFFER_CALL(SetGlobalVectorArray),
    COMMAND_BUFFER_CALL(SetGlobalMatrixArray),
    COMMAND_BUFFER_CALL(EnableShaderKeyword),
    COMMAND_BUFFER_CALL(DisableShaderKeyword),
    {"ZerozaEngine.Rendering.CommandBuffer::BeginSample", Entry(&Sample)},
    {"ZerozaEngine.Rendering.CommandBuffer::EndSample", Entry(&Sample)},
    {"ZerozaEngine.Rendering.CommandBuffer::BeginSample_CustomSampler", Entry(&Sample_CustomSampler)},
    {"ZerozaEngine.Rendering.CommandBuffer::EndSample_CustomSampler", Entry(&Sample_CustomSampler)},
    COMMAND_BUFFER_CALL(InternalSetComputeBufferData),
};
#undef COMMAND_BUFFER_CALL
} // namespace
