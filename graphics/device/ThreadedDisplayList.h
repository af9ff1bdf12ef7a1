#pragma once
// A piece of the device client's command stream recorded once and replayed many
// times. Values the recorded programs took from global properties or builtin
// parameters are listed as patches; every call writes them again from the
// property sheet it is given, so only those values travel per call.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/shaders/GpuProgramValueStream.h"

class GfxDeviceClient;
class ShaderPropertySheet;
class ThreadedStreamBuffer;
struct BuiltinShaderParamValues;

// Patch kinds, in the order their value blocks follow a call's command.
enum GfxPatchKind : int32_t
{
    kGfxPatchFloat = 0,
    kGfxPatchInt = 1,
    kGfxPatchVector = 2,
    kGfxPatchMatrix = 3,
    kGfxPatchTexture = 4,
    kGfxPatchBuffer = 5,
    kGfxPatchKindCount = 6,
};

// The patches of one kind; `declaredCount` is the number of elements the
// recorded stream holds at the patch's position.
const dynamic_array<ValueStreamPatch>& GetPatchesOfKind(const ValueStreamPatchList& patches, int32_t kind);
dynamic_array<ValueStreamPatch>& GetPatchesOfKind(ValueStreamPatchList& patches, int32_t kind);
int32_t& GetPatchTotalOfKind(ValueStreamPatchList& patches, int32_t kind);

// A present recorded into a list: where its record lies in the list's bytes
// and the display it names. Each call of the list writes the record again.
struct GfxListPresent
{
    uint32_t position;
    int32_t displayIndex;
};

// Client copies that skip a value equal to the one held: a call replays the
// list's sets of them, so the ones it set take the values it left.
struct GfxListLeftValues
{
    enum : uint8_t
    {
        kInvertProjection = 1 << 0,
        kStereoActiveEye = 1 << 1,
        kSinglePassStereo = 1 << 2,
        kInstanceMultiplier = 1 << 3,
    };
    uint8_t set = 0;
    bool invertProjection = false;
    int32_t stereoActiveEye = 0;
    int32_t singlePassStereo = 0;
    int32_t instanceMultiplier = 0;
};

// What the client keeps per recording besides its stream: context 0 writes the
// worker's stream, context 1 an open display list.
struct GfxRecordingContext
{
    explicit GfxRecordingContext(ThreadedStreamBuffer* recordedStream);
    // Forgets the patches and flags of a finished recording.
    void Reset();

    ThreadedStreamBuffer* stream;
    ValueStreamPatchList patches;
    dynamic_array<GfxListPresent> presents;
    // Set by any command whose data serves one replay only (uploads, releases).
    bool singleUse = false;
    // Set by a program binding recorded here.
    bool programsBound = false;
    // The GfxListLeftValues kinds recorded here.
    uint8_t valuesSet = 0;
};

class ThreadedDisplayList
{
public:
    // Copies `size` recorded bytes, ending with the end-of-list command, the
    // patch tables and the recorded presents; `boundPrograms` are the programs
    // bound at its end, by stage, or null when the list binds none.
    ThreadedDisplayList(GfxDeviceClient& client, const void* bytes, size_t size, const ValueStreamPatchList& patches,
                        const dynamic_array<GfxListPresent>& presents = {}, GpuProgram* const* boundPrograms = nullptr);
    virtual ~ThreadedDisplayList() = default;
    ThreadedDisplayList(const ThreadedDisplayList&) = delete;
    ThreadedDisplayList& operator=(const ThreadedDisplayList&) = delete;

    // Replays the list with values from `properties` (may be null) on the
    // calling thread's client, a graphics job's included, when it feeds the
    // same render thread; else on the client that recorded it.
    void Call(const ShaderPropertySheet* properties);

    // The creator holds one reference, and each recorded call one until the render thread has run it.
    void AddReference() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    const uint8_t* GetBytes() const { return m_Bytes.data(); }
    size_t GetSize() const { return m_Bytes.size(); }
    const ValueStreamPatchList& GetPatches() const { return m_Patches; }
    // The programs a call leaves bound, by stage; null when the list binds none.
    GpuProgram* const* GetBoundPrograms() const { return m_BindsPrograms ? m_BoundPrograms : nullptr; }
    const GfxListLeftValues& GetLeftValues() const { return m_LeftValues; }
    void SetLeftValues(const GfxListLeftValues& values) { m_LeftValues = values; }

    // Bytes of the kind's value block in one call.
    size_t GetPatchBlockSize(int32_t kind) const;
    // Builds the kind's value block: properties by name from `properties`,
    // builtin names from `builtins`; missing elements are zeros, identity for
    // matrices; textures bind what a value stream built from `properties` binds.
    void EvaluatePatches(int32_t kind, const ShaderPropertySheet* properties, const BuiltinShaderParamValues& builtins, uint8_t* block) const;
    // Writes a value block into the recorded bytes; patches that would reach past them are skipped.
    void ApplyPatches(int32_t kind, const uint8_t* block);

    const dynamic_array<GfxListPresent>& GetPresents() const { return m_Presents; }
    // Writes one present record per recorded present, in order, over the recorded ones.
    void ApplyPresents(const uint8_t* records);

private:
    GfxDeviceClient& m_Client;
    std::atomic<int32_t> m_References{1};
    dynamic_array<uint8_t> m_Bytes;
    ValueStreamPatchList m_Patches;
    dynamic_array<GfxListPresent> m_Presents;
    bool m_BindsPrograms = false;
    GpuProgram* m_BoundPrograms[kGfxProgramStageCount] = {};
    GfxListLeftValues m_LeftValues;
};
