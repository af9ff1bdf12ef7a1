#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/PassSelectionCache.h"

class GfxDevice;
class ShaderProgram;
class ShaderPropertySheet;
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceRasterState;
struct DeviceStencilState;
struct GpuProgramNameSet;
struct SerializedShaderState;

// A render-state value: a constant (its float bits, low half) or the property
// that supplies it (high half; -1 for a constant, then the low half is 0).
struct PassStateValue
{
    uint64_t bits = 0xFFFFFFFF00000000ull;

    static PassStateValue Constant(float value);
    static PassStateValue Property(FastPropertyName name);
    bool IsConstant() const { return PropertyIndex() == -1; }
    float ConstantValue() const { return std::bit_cast<float>(static_cast<uint32_t>(bits)); }
    int32_t PropertyIndex() const { return static_cast<int32_t>(bits >> 32); }
};

// Starts as compare always (8), keep (0) on pass, fail and depth fail.
struct StencilOpDesc
{
    PassStateValue comparison = PassStateValue::Constant(8.0f);
    PassStateValue pass, fail, depthFail;
};

// The seven blend values of one render target; every value starts as the constant 0.
struct PassBlendTarget
{
    PassStateValue srcBlend, destBlend, srcBlendAlpha, destBlendAlpha, blendOp, blendOpAlpha, colorMask;
};

// The device state objects made from a pass state; the device owns them.
struct PassDeviceStateSet
{
    int32_t key = 0;
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceStencilState* stencil = nullptr;
    const DeviceRasterState* raster = nullptr;
};

// The device state sets of a pass. Only the main thread adds sets (a material's
// state, a shader's queued work replayed) while render jobs drawing with the
// pass look theirs up, so readers take no lock: a job reads the count, then
// storage that holds at least that many complete sets. Outgrown storage is kept
// until the pass goes, as a job may still be scanning it; it doubles, so all
// of it is less than the storage in use.
class PassDeviceStateSets
{
public:
    explicit PassDeviceStateSets(MemLabelId label) : m_Outgrown(label), m_Label(label) {}
    ~PassDeviceStateSets();
    PassDeviceStateSets(const PassDeviceStateSets&) = delete;
    PassDeviceStateSets& operator=(const PassDeviceStateSets&) = delete;

    // Main thread only.
    void push_back(const PassDeviceStateSet& set);

    size_t size() const { return m_Count.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }
    // `index` below a size() read before.
    const PassDeviceStateSet& operator[](size_t index) const { return m_Sets.load(std::memory_order_acquire)[index]; }
    // Null when no set has `key`. A set found stays in place while the pass lives.
    const PassDeviceStateSet* Find(int32_t key) const
    {
        const uint32_t count = m_Count.load(std::memory_order_acquire);
        const PassDeviceStateSet* sets = m_Sets.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (sets[i].key == key)
                return &sets[i];
        }
        return nullptr;
    }

private:
    std::atomic<PassDeviceStateSet*> m_Sets{nullptr};
    // Published after the set it counts, and after storage that holds it.
    std::atomic<uint32_t> m_Count{0};
    uint32_t m_Capacity = 0;
    dynamic_array<PassDeviceStateSet*> m_Outgrown;
    MemLabelId m_Label;
};

// Stage slots of a pass: 0 none, then vertex, fragment, geometry, hull, domain, ray tracing.
constexpr int32_t kShaderStageCount = 7;

// The render state of a normal pass, its device states and stage programs.
struct ShaderPassState
{
    explicit ShaderPassState(MemLabelId label);
    ~ShaderPassState();
    ShaderPassState(const ShaderPassState&) = delete;
    ShaderPassState& operator=(const ShaderPassState&) = delete;

    // Takes ownership of a usable program (supported, with variants) and merges its
    // unsupported keyword combinations; an unusable one is destroyed and marks the
    // pass incomplete. Null does nothing.
    void SetStageProgram(int32_t stage, ShaderProgram* program);
    void MergeUnsupportedCombinations(const ShaderProgram& program);
    bool HasVariantsOfUnsupportedCombinations();
    // Every stage program drops its variants of the unsupported combinations.
    void RemoveUnsupportedVariants();
    bool HasInstancingVariants() const;

    // Appends the set for `key` unless it exists; false when it existed.
    bool EnsureDeviceStates(int32_t key, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet);
    // Resolves the render state against the sheets and asks `device` for the four state objects.
    void CreateDeviceStates(GfxDevice& device, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet,
                            PassDeviceStateSet& out) const;
    // Lists the non-builtin property names the render state reads (also added to
    // `shaderNames`) and flags names the shader's default sheet lacks.
    void CollectStateProperties(const ShaderPropertySheet& defaults, dynamic_array<FastPropertyName>& shaderNames);
    // For a shader that draws this pass too (a use-pass, a fallback): adds the
    // listed names to its `shaderNames` and flags names its default sheet lacks.
    // The flag is only ever raised: the pass stays right for every shader drawing it.
    void ShareStateProperties(const ShaderPropertySheet& defaults, dynamic_array<FastPropertyName>& shaderNames);

    PassDeviceStateSets deviceStates;
    PassStateValue stencilRef = PassStateValue::Constant(0.0f);
    // Owned.
    ShaderProgram* programs[kShaderStageCount] = {};
    // Some stage's program has no usable variant. Graphics jobs selecting the
    // pass set it while others read it.
    std::atomic<bool> incomplete{false};
    dynamic_array<int32_t> stateProperties;
    // Raised while shaders taking the pass are built as others draw with it.
    std::atomic<bool> readsOutsideDefaults{false};
    PassBlendTarget blendTargets[8];
    PassStateValue alphaToMask = PassStateValue::Constant(0.0f);
    bool separateBlend = false;
    PassStateValue zWrite, zTest, culling;
    PassStateValue offsetUnits = PassStateValue::Constant(0.0f);
    PassStateValue offsetFactor = PassStateValue::Constant(0.0f);
    PassStateValue zClip = PassStateValue::Constant(1.0f);
    PassStateValue conservative = PassStateValue::Constant(0.0f);
    PassStateValue stencilReadMask = PassStateValue::Constant(255.0f);
    PassStateValue stencilWriteMask = PassStateValue::Constant(255.0f);
    StencilOpDesc stencilOp, stencilOpFront, stencilOpBack;
    int32_t lightModeType = 0;
    int32_t programID = -1;
    dynamic_array<LocalKeywordState> unsupportedKeywordCombinations;
    ReadWriteSpinLock unsupportedKeywordCombinationsLock;
    MemLabelId label;
    // The variants the last draw selected, for the keywords it had.
    PassSelectionCache lastSelection;
};

// Fills `state` from the stored render state; names of non-builtin properties
// that supply the stencil reference go to `referencedNames`. Shadow casters
// with the plain depth offset (1, 1) get none.
void ConvertPassRenderState(ShaderPassState& state, const SerializedShaderState& stored, GpuProgramNameSet& referencedNames);

// Device states of set key 0: queued on the thread's deferred device work
// while a shader is prepared off the main thread, else made now.
void RequestPassDeviceStates(ShaderPassState& state);

// Makes the device objects of one set from a pass state, property-named values
// taken from the global shader state. Tests swap it; null restores the real one.
using MakePassDeviceStatesHook = void (*)(const ShaderPassState& state, PassDeviceStateSet& set);
void SetMakePassDeviceStatesHook(MakePassDeviceStatesHook hook);
MakePassDeviceStatesHook GetGlobalDeviceStatesMaker();
