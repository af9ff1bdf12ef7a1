// Value streams built from fuzzed parameter blocks and property sheets: the
// writer must stay within the block's bound, whatever the sheets hold, and a
// replayed build must match one made afresh, also after the sheets or the
// block changed since the plan was made.
// Input: a list of operations, each a byte choosing what to register, set or
// build, followed by the bytes it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/ValueStreamPlan.h"

namespace
{
// Few names, so that entries and properties meet, including builtin ones.
const char* const kNames[] = {"_A", "_B", "_C", "_D", "_Time", "zeroza_MatrixV", "zeroza_LightColor", "zeroza_ObjectToWorld"};
constexpr int32_t kMaxOperations = 96;

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_Position >= m_Size; }
    uint8_t Byte() { return m_Position < m_Size ? m_Data[m_Position++] : 0; }
    int32_t Below(int32_t limit) { return Byte() % limit; }
    const char* Name() { return kNames[Below(int32_t(sizeof(kNames) / sizeof(kNames[0])))]; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

void SetSomething(Input& in, ShaderPropertySheet& sheet)
{
    const FastPropertyName name(in.Name());
    const int32_t count = 1 + in.Below(6);
    switch (in.Below(7))
    {
        case 0: sheet.SetFloat(name, 0, float(in.Byte())); break;
        case 1: sheet.SetInt(name, in.Byte(), 0); break;
        case 2:
        {
            dynamic_array<Vector4f> values(count, Vector4f(1, 2, 3, 4), MemLabelId::TempAlloc);
            sheet.SetVectorArray(name, values, count);
            break;
        }
        case 3:
        {
            dynamic_array<Matrix4x4f> values(MemLabelId::TempAlloc);
            values.resize_uninitialized(size_t(count));
            for (Matrix4x4f& m : values)
                m.SetIdentity();
            sheet.SetMatrixArray(name, values, count);
            break;
        }
        case 4:
        {
            TexEnv texture{};
            texture.texture = in.Byte();
            texture.dimension = in.Below(5);
            sheet.SetArray(name, kShaderPropertyTexture, &texture, 1, 0);
            break;
        }
        case 5:
        {
            int32_t ids[6] = {1, 2, 3, 4, 5, 6};
            sheet.SetArray(name, kShaderPropertyBuffer, ids, count, 0);
            break;
        }
        default:
        {
            const int32_t binding[3] = {in.Below(3), 16, 64};
            sheet.SetArray(name, kShaderPropertyConstantBuffer, binding, 1, 0);
            break;
        }
    }
}

void Register(Input& in, GpuProgramParamBlock& block)
{
    const int32_t buffers = int32_t(block.constantBuffers.size());
    const int32_t constantBuffer = buffers > 0 && in.Byte() % 2 ? in.Below(buffers) : -1;
    switch (in.Below(6))
    {
        case 0: AddVectorParam(block, in.Name(), 0, in.Below(7), in.Below(3), in.Below(2) ? 4 : 1, constantBuffer, -1, nullptr); break;
        case 1: AddMatrixParam(block, in.Name(), 0, in.Below(4), kGpuDataFloat, 4, 4, constantBuffer, -1, nullptr); break;
        case 2: AddTextureParam(block, in.Name(), in.Byte(), in.Byte(), in.Byte() % 2, 1 + in.Below(3), nullptr); break;
        case 3: AddBufferParam(block, in.Name(), in.Byte(), in.Below(5), nullptr); break;
        case 4:
            if (buffers < 4)
                AddConstantBuffer(block, in.Byte() % 5 == 0 ? "ZerozaPerMaterial" : in.Name(), 64, in.Below(3));
            break;
        default: AddSamplerParam(block, in.Byte()); break;
    }
}

void CheckBound(const dynamic_array<uint8_t>& stream, size_t start, uint32_t bound)
{
    if (stream.size() - start > bound)
        std::abort();
}

// Builds as a draw would, then again with each width of replay moves (these
// replay the first one's plan, or the plan of an earlier build whose layouts
// still hold), and once listing patches, which never uses plans: all must
// write the same bytes.
void BuildAndCompare(const GpuProgramParamBlock& block, const ShaderPropertySheet* own, const ShaderPropertySheet* global,
                     const BuiltinShaderParamValues& builtins)
{
    // A stream that already holds bytes: the bound is counted from its end.
    dynamic_array<uint8_t> first(MemLabelId::TempAlloc);
    first.push_back(0xAB);
    BuildValueStream(block, own, global, &builtins, first, nullptr);
    CheckBound(first, 1, block.valueStreamSize);
    dynamic_array<uint8_t> unplanned(MemLabelId::TempAlloc);
    ValueStreamPatchList patches(MemLabelId::TempAlloc);
    BuildValueStream(block, own, global, &builtins, unplanned, nullptr, 0, &patches);
    // Replayed with each width of moves the processor has.
    for (const ValueStreamReplayMoves moves : {ValueStreamReplayMoves::k16, ValueStreamReplayMoves::k32, ValueStreamReplayMoves::k64})
    {
        if (!SelectValueStreamReplayMoves(moves))
            continue;
        dynamic_array<uint8_t> replayed(MemLabelId::TempAlloc);
        BuildValueStream(block, own, global, &builtins, replayed, nullptr);
        if (replayed.size() != unplanned.size() || std::memcmp(replayed.data(), unplanned.data(), replayed.size()) != 0)
            std::abort();
    }
    SelectValueStreamReplayMoves(WidestValueStreamReplayMoves());
    if (first.size() != unplanned.size() + 1 || std::memcmp(first.data() + 1, unplanned.data(), unplanned.size()) != 0)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitPropertyNameTable();
    CreateBuiltinParamNames();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    GpuProgramParamBlock* block = nullptr;
    NewGpuProgramParamBlock(&block);
    ShaderPropertySheet* own = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    ShaderPropertySheet* global = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    // Op bytes from 250 build streams there, so later ops change what a plan was made from.
    bool registered = true;
    for (int32_t i = 0; i < kMaxOperations && !in.Empty(); ++i)
    {
        const uint8_t op = in.Byte();
        if (op < 96)
        {
            Register(in, *block);
            registered = true;
        }
        else if (op < 250)
            SetSomething(in, op < 192 ? *own : *global);
        else
        {
            if (registered)
                FinalizeParamBlock(*block);
            registered = false;
            BuildAndCompare(*block, own, global, builtins);
        }
    }
    if (registered)
        FinalizeParamBlock(*block);
    BuildAndCompare(*block, own, global, builtins);

    dynamic_array<uint8_t> fromSheet(MemLabelId::TempAlloc);
    dynamic_array<uint8_t> perMaterial(MemLabelId::TempAlloc);
    BuildValueStreamFromSheet(*block, *own, fromSheet, &perMaterial);
    CheckBound(fromSheet, 0, block->valueStreamSize);

    own->Release();
    global->Release();
    DeleteGpuProgramParamBlock(block);
    return 0;
}
