// The device client's render states, render flags, clears, transforms,
// viewport, scissor and bindings.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxClientStateRecords.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/SinglePassStereoSupport.h"
#include "graphics/device/ThreadedDisplayList.h"

namespace
{
// For a description with no overload of its own, its own == decides. The raster overload below is
// not a template, so for two GfxRasterState arguments it is chosen over this one.
template<typename Description>
bool SameDescription(const Description& a, const Description& b)
{
    return a == b;
}
// The bias by its bits, as the device's cache keys it: a bias that is not a
// number equals itself there, and would make a new record at every call here.
bool SameDescription(const GfxRasterState& a, const GfxRasterState& b)
{
    // Only the slope bias goes by bits, so 0.0 and -0.0 count as different and get two records,
    // while a NaN matches another NaN with the same bits and finds its old record.
    return a.cullMode == b.cullMode && a.depthBias == b.depthBias &&
           std::memcmp(&a.slopeScaledDepthBias, &b.slopeScaledDepthBias, sizeof(float)) == 0 && a.depthClip == b.depthClip &&
           a.conservative == b.conservative;
}

// The cached record of a description, made on first use; `made` tells the caller to create the real object.
template<typename Record, typename Description>
Record* FindOrAddState(std::vector<std::unique_ptr<Record>>& cache, const Description& description, bool& made)
{
    // A linear walk in order of creation. The vector holds pointers to the records, not the
    // records themselves, so a record handed out earlier keeps its address when push_back grows
    // the vector. Callers and recorded commands rely on that address.
    for (const std::unique_ptr<Record>& record : cache)
        if (SameDescription(record->sourceState, description))
        {
            made = false;
            return record.get();
        }
    cache.push_back(std::make_unique<Record>());
    // The key is stored before the record is returned, so the next equal description finds it even
    // if the render thread has not yet made the real object.
    cache.back()->sourceState = description;
    made = true;
    return cache.back().get();
}

}  // namespace

void GfxDeviceClient::Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil)
{
    // Outside recording the real device is called at once and the stream is left untouched. The
    // other methods here split on m_Recording in the same way.
    if (!m_Recording)
    {
        m_RealDevice->Clear(clearFlags, color, depth, stencil);
        return;
    }
    BeginCommand(kGfxCmd_Clear);
    WriteGfxRecord(*m_Stream, GfxCmdClear{clearFlags, color, depth, stencil});
    Commit();
}

void GfxDeviceClient::ClearTargets(uint32_t clearFlags, const ColorRGBA* colors, int32_t colorCount, uint32_t targetMask, float depth, int32_t stencil)
{
    if (!m_Recording)
    {
        m_RealDevice->ClearTargets(clearFlags, colors, colorCount, targetMask, depth, stencil);
        return;
    }
    BeginCommand(kGfxCmd_ClearTargets);
    // The count goes in the fixed record ahead of the colours, so the reader knows how many array
    // elements follow before it reaches them.
    WriteGfxRecord(*m_Stream, GfxCmdClearTargets{clearFlags, static_cast<uint32_t>(colorCount), targetMask, depth, stencil});
    WriteGfxArray(*m_Stream, colors, colorCount);
    Commit();
}

void GfxDeviceClient::SetInvertProjectionMatrix(bool enable)
{
    // A repeat of the kept value ends here: no note, no call to the real device, no command in the
    // stream.
    if (enable == m_InvertProjectionMatrix)
        return;
    // Reached only for a real change and ahead of the split, so the note is made on the direct
    // path as well as while recording.
    NoteListValueSet(GfxListLeftValues::kInvertProjection);
    GfxDevice::SetInvertProjectionMatrix(enable);
    if (!m_Recording)
    {
        m_RealDevice->SetInvertProjectionMatrix(enable);
        return;
    }
    BeginCommand(kGfxCmd_SetInvertProjectionMatrix);
    WriteGfxRecord(*m_Stream, GfxCmdValue{enable});
}

// Creating a state object: the real object is made on the render thread, from
// the copy the record keeps, before any later command binds it.
#define VISTREL_CLIENT_CREATE_STATE(Kind, cache, Command)                                          \
    const Device##Kind##State* GfxDeviceClient::Create##Kind##State(const Gfx##Kind##State& state) \
    {                                                                                              \
        bool made = false;                                                                         \
        Client##Kind##State* record = FindOrAddState(m_StateCaches->cache, state, made);           \
        if (!made)                                                                                 \
            return record;                                                                         \
        if (!m_Recording)                                                                          \
            record->real = m_RealDevice->Create##Kind##State(state);                               \
        else                                                                                       \
        {                                                                                          \
            BeginCommand(Command);                                                                 \
            WriteGfxRecord(*m_Stream, GfxCmdPointer{record});                                      \
            Commit();                                                                              \
        }                                                                                          \
        return record;                                                                             \
    }
// The first request for a description makes a record and one create command; a second equal
// request returns the same pointer and writes nothing. The caller gets the pointer only after the
// create command is in the stream, so a later Set command naming it is replayed after the
// creation. On the direct path `real` is filled before the return.
VISTREL_CLIENT_CREATE_STATE(Blend, blend, kGfxCmd_CreateBlendState)
VISTREL_CLIENT_CREATE_STATE(Depth, depth, kGfxCmd_CreateDepthState)
VISTREL_CLIENT_CREATE_STATE(Stencil, stencil, kGfxCmd_CreateStencilState)
VISTREL_CLIENT_CREATE_STATE(Raster, raster, kGfxCmd_CreateRasterState)
#undef VISTREL_CLIENT_CREATE_STATE

// Binding records only the client record; the direct path passes the real object.
#define VISTREL_CLIENT_SET_STATE(Kind, Command)                                                               \
    void GfxDeviceClient::Set##Kind##State(const Device##Kind##State* state)                                  \
    {                                                                                                         \
        if (!m_Recording)                                                                                     \
        {                                                                                                     \
            m_RealDevice->Set##Kind##State(state ? static_cast<const Client##Kind##State*>(state)->real : nullptr); \
            return;                                                                                           \
        }                                                                                                     \
        WriteGfxCommand(*m_Stream, Command, GfxCmdPointer{state});                                            \
    }
VISTREL_CLIENT_SET_STATE(Blend, kGfxCmd_SetBlendState)
VISTREL_CLIENT_SET_STATE(Raster, kGfxCmd_SetRasterState)
VISTREL_CLIENT_SET_STATE(Depth, kGfxCmd_SetDepthState)
#undef VISTREL_CLIENT_SET_STATE

void GfxDeviceClient::SetStencilState(const DeviceStencilState* state, int32_t stencilRef)
{
    // The device takes the state's reference as its own.
    m_StencilRef = stencilRef;
    // The state must be one that CreateStencilState returned, since the cast takes it for a client
    // record without a check. Null is passed on as null.
    if (!m_Recording)
    {
        m_RealDevice->SetStencilState(state ? static_cast<const ClientStencilState*>(state)->real : nullptr, stencilRef);
        return;
    }
    // The client record is sent rather than its `real` pointer, which may still be unset on this
    // thread when the create command has not been replayed.
    WriteGfxCommand(*m_Stream, kGfxCmd_SetStencilState, GfxCmdSetStencilState{state, stencilRef});
}

// Render flags and transforms: the client keeps the value (or runs the base's
// operation) first, so the main thread reads back what it set.
#define VISTREL_CLIENT_RECORD_VALUE(call, Command, value) \
    if (!m_Recording)                                    \
    {                                                    \
        m_RealDevice->call;                              \
        return;                                          \
    }                                                    \
    WriteGfxCommand(*m_Stream, Command, value)

// Like VISTREL_CLIENT_RECORD_VALUE, this holds a `return` that leaves the calling method on the
// direct path. Work needed on both paths must stand before the macro; what stands after it runs
// only while recording.
#define VISTREL_CLIENT_RECORD_BARE(call, Command) \
    if (!m_Recording)                             \
    {                                             \
        m_RealDevice->call;                       \
        return;                                   \
    }                                             \
    BeginCommand(Command)

// Set for every pass that sets no stencil state. The real device applies its
// own reference with the next depth-stencil state, so the value goes down the
// stream in order with the draws; a plain value, no hand-over of the device.
void GfxDeviceClient::SetStencilReference(int32_t stencilRef)
{
    GfxDevice::SetStencilReference(stencilRef);
    VISTREL_CLIENT_RECORD_VALUE(SetStencilReference(stencilRef), kGfxCmd_SetStencilReference, GfxCmdValue{static_cast<uint32_t>(stencilRef)});
}

void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    // A flag travels as 0 or 1 in the one-value record that also carries the integer settings.
    VISTREL_CLIENT_RECORD_VALUE(SetSRGBWrite(enable), kGfxCmd_SetSRGBWrite, GfxCmdValue{enable});
}

void GfxDeviceClient::SetInvertCulling(bool invert)
{
    m_InvertCulling = invert;
    // Set on every call, even when the value is unchanged, and ahead of the macro, whose direct
    // path returns before reaching anything below it.
    m_StateDirty = true;
    VISTREL_CLIENT_RECORD_VALUE(SetInvertCulling(invert), kGfxCmd_SetInvertCulling, GfxCmdValue{invert});
}

void GfxDeviceClient::SetForcedCullMode(int32_t cullMode)
{
    m_ForcedCullMode = cullMode;
    m_StateDirty = true;
    // The cast keeps the 32 bits, so a negative mode is not lost: -1 travels as 4294967295, which
    // is the same bit pattern.
    VISTREL_CLIENT_RECORD_VALUE(SetForcedCullMode(cullMode), kGfxCmd_SetForcedCullMode, GfxCmdValue{static_cast<uint32_t>(cullMode)});
}

void GfxDeviceClient::SetWireframe(bool wireframe)
{
    m_Wireframe = wireframe;
    VISTREL_CLIENT_RECORD_VALUE(SetWireframe(wireframe), kGfxCmd_SetWireframe, GfxCmdValue{wireframe});
}

void GfxDeviceClient::SetWorldMatrix(const Matrix4x4f& matrix)
{
    // The base keeps the client's own matrix on both paths; the command then gives the replaying
    // device its separate copy. Dropping either step would leave the two devices with different
    // matrices.
    GfxDevice::SetWorldMatrix(matrix);
    VISTREL_CLIENT_RECORD_VALUE(SetWorldMatrix(matrix), kGfxCmd_SetWorldMatrix, GfxCmdMatrix{matrix});
}

void GfxDeviceClient::SetViewMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetViewMatrix(matrix);
    VISTREL_CLIENT_RECORD_VALUE(SetViewMatrix(matrix), kGfxCmd_SetViewMatrix, GfxCmdMatrix{matrix});
}

void GfxDeviceClient::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetProjectionMatrix(matrix);
    VISTREL_CLIENT_RECORD_VALUE(SetProjectionMatrix(matrix), kGfxCmd_SetProjectionMatrix, GfxCmdMatrix{matrix});
}

void GfxDeviceClient::UpdateViewProjectionMatrix()
{
    // The command carries no matrix. The replaying device combines the view and projection it
    // holds at that point, so this call has to come after the SetViewMatrix and
    // SetProjectionMatrix calls it is meant to combine.
    GfxDevice::UpdateViewProjectionMatrix();
    VISTREL_CLIENT_RECORD_BARE(UpdateViewProjectionMatrix(), kGfxCmd_UpdateViewProjectionMatrices);
}

void GfxDeviceClient::ApplyStereoEyeMatrices(int32_t eye)
{
    GfxDevice::ApplyStereoEyeMatrices(eye);
    // Only the eye index is sent. The replaying device uses its own stereo matrices, so the
    // SetStereoMatrix calls for that eye must come earlier in the stream.
    VISTREL_CLIENT_RECORD_VALUE(ApplyStereoEyeMatrices(eye), kGfxCmd_ApplyStereoEyeMatrices, GfxCmdValue{static_cast<uint32_t>(eye)});
}

void GfxDeviceClient::SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix)
{
    // Queries answer at once; the constant blocks are the replaying device's work.
    GetStereoSupport().StoreStereoMatrix(eye, kind, matrix, true);
    // The parentheses around the record are needed. Commas inside braces still separate macro
    // arguments, so without them the preprocessor would see five arguments where the macro takes
    // three. The commas in the call are already inside its own parentheses.
    VISTREL_CLIENT_RECORD_VALUE(SetStereoMatrix(eye, kind, matrix), kGfxCmd_SetStereoMatrix, (GfxCmdSetStereoMatrix{eye, kind, matrix}));
}

void GfxDeviceClient::SetStereoEyeViewport(int32_t eye, const RectInt& rect)
{
    VISTREL_CLIENT_RECORD_VALUE(SetStereoEyeViewport(eye, rect), kGfxCmd_SetStereoEyeViewport, (GfxCmdSetStereoEyeViewport{eye, rect}));
}

void GfxDeviceClient::SetStereoScissorRects(const RectInt* rects)
{
    // Two rectangles, one after the other, are read from the pointer, so it must not be null and
    // must lead to at least two elements.
    VISTREL_CLIENT_RECORD_VALUE(SetStereoScissorRects(rects), kGfxCmd_SetStereoScissorRects, (GfxCmdStereoScissorRects{{rects[0], rects[1]}}));
}

void GfxDeviceClient::NotifyStereoSetup(int32_t a, int32_t b, int32_t c, int32_t d)
{
    VISTREL_CLIENT_RECORD_VALUE(NotifyStereoSetup(a, b, c, d), kGfxCmd_NotifyStereoSetup, (GfxCmdNotifyStereoSetup{a, b, c, d}));
}

void GfxDeviceClient::SetStereoActiveEye(int32_t eyeMask)
{
    // Compared with the kept mask first, so setting the same eye mask again costs no command and
    // leaves no note, as in SetInvertProjectionMatrix.
    if (eyeMask == m_StereoActiveEye)
        return;
    NoteListValueSet(GfxListLeftValues::kStereoActiveEye);
    GfxDevice::SetStereoActiveEye(eyeMask);
    VISTREL_CLIENT_RECORD_VALUE(SetStereoActiveEye(eyeMask), kGfxCmd_SetStereoActiveEye, GfxCmdValue{static_cast<uint32_t>(eyeMask)});
}

// Neither push nor pop changes a client value here. What is saved lives on the device that runs
// the command, so a pop must follow its push in the same order of calls.
void GfxDeviceClient::PushStereoMatrices() { VISTREL_CLIENT_RECORD_BARE(PushStereoMatrices(), kGfxCmd_PushStereoMatrices); }
void GfxDeviceClient::PopStereoMatrices() { VISTREL_CLIENT_RECORD_BARE(PopStereoMatrices(), kGfxCmd_PopStereoMatrices); }

void GfxDeviceClient::SetFrontFaceFlip(bool flip) { VISTREL_CLIENT_RECORD_VALUE(SetFrontFaceFlip(flip), kGfxCmd_SetFrontFaceFlip, GfxCmdValue{flip}); }

namespace
{
using RectWords = int32_t __attribute__((vector_size(16)));
// SetViewport and SetScissorRect copy sizeof(RectWords), 16 bytes, over both a RectInt and a
// GfxCmdRect. Were either one smaller, the copy would run past it; were it larger, its tail would
// stay unwritten.
static_assert(sizeof(GfxCmdRect) == sizeof(RectInt) && sizeof(RectWords) == sizeof(RectInt), "the record is the rectangle alone");

// A rectangle is usually built at the call site just before the call; reading
// it whole would wait for those stores to leave the core (see CopyByWords).
// Read field by field, each load straight into its lane (the fallback's atomic
// loads pass through general registers), it is stored whole into the client's
// copy and the stream.
[[gnu::always_inline]] inline RectWords LoadRectByFields(const RectInt& rect)
{
#if defined(__SSE2__)
    // The lanes must end in the field order of RectInt, because the vector is copied over one as
    // bytes. For x 10, y 20, width 640, height 480, the first unpack gives 10, 20, 0, 0, the
    // second 640, 480, 0, 0, and joining the low halves gives 10, 20, 640, 480.
    const __m128i xy = _mm_unpacklo_epi32(_mm_loadu_si32(&rect.x), _mm_loadu_si32(&rect.y));
    const __m128i wh = _mm_unpacklo_epi32(_mm_loadu_si32(&rect.width), _mm_loadu_si32(&rect.height));
    return RectWords(_mm_unpacklo_epi64(xy, wh));
#else
    // The relaxed atomic loads keep the four reads separate instead of letting them merge into one
    // wide load. They order nothing between threads.
    return RectWords{__atomic_load_n(&rect.x, __ATOMIC_RELAXED), __atomic_load_n(&rect.y, __ATOMIC_RELAXED),
                     __atomic_load_n(&rect.width, __ATOMIC_RELAXED), __atomic_load_n(&rect.height, __ATOMIC_RELAXED)};
#endif
}
} // namespace

void GfxDeviceClient::SetViewport(const RectInt& argument)
{
    // Read once into a local, which then feeds both the client's copy and the stream, so the two
    // hold the same rectangle.
    const RectWords rect = LoadRectByFields(argument);
    std::memcpy(static_cast<void*>(&m_Viewport), &rect, sizeof(rect));
    if (!m_Recording) [[unlikely]]
    {
        m_RealDevice->SetViewport(argument);
        return;
    }
    // WritePairHead writes the command and returns the place for its record; this copy fills it,
    // so nothing else may be written to the stream between the two.
    std::memcpy(m_Stream->WritePairHead<GfxCmdRect>(kGfxCmd_SetViewport), &rect, sizeof(rect));
}

void GfxDeviceClient::SetScissorRect(const RectInt& argument)
{
    const RectWords rect = LoadRectByFields(argument);
    std::memcpy(static_cast<void*>(&m_ScissorRect), &rect, sizeof(rect));
    // Setting a rectangle also turns the scissor on. DisableScissor clears this flag alone and
    // leaves the last rectangle in m_ScissorRect.
    m_ScissorEnabled = true;
    if (!m_Recording) [[unlikely]]
    {
        m_RealDevice->SetScissorRect(argument);
        return;
    }
    std::memcpy(m_Stream->WritePairHead<GfxCmdRect>(kGfxCmd_SetScissorRect), &rect, sizeof(rect));
}

void GfxDeviceClient::DisableScissor()
{
    m_ScissorEnabled = false;
    VISTREL_CLIENT_RECORD_BARE(DisableScissor(), kGfxCmd_DisableScissor);
}

void GfxDeviceClient::SetTextures(int32_t stage, int32_t count, const GfxTextureBinding* bindings)
{
    // The macro returns on the direct path, where the real device has already taken the bindings,
    // so the array write below runs only while recording. It must come straight after the record,
    // whose count gives the array's length.
    VISTREL_CLIENT_RECORD_VALUE(SetTextures(stage, count, bindings), kGfxCmd_SetTextures, (GfxCmdBindings{stage, count}));
    WriteGfxArray(*m_Stream, bindings, count);
}

void GfxDeviceClient::SetSamplers(int32_t stage, int32_t count, const GfxSamplerBinding* bindings)
{
    VISTREL_CLIENT_RECORD_VALUE(SetSamplers(stage, count, bindings), kGfxCmd_SetSamplers, (GfxCmdBindings{stage, count}));
    WriteGfxArray(*m_Stream, bindings, count);
}

void GfxDeviceClient::SetTextureParams(TextureID texture, const GfxSamplerParams& params)
{
    VISTREL_CLIENT_RECORD_VALUE(SetTextureParams(texture, params), kGfxCmd_SetTextureParams, (GfxCmdSetTextureParams{texture, params}));
}
