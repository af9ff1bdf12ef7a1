/*
 * Turns a pass's render state, whose values are constants or references to shader properties, into
 * plain descriptions and from those into device state objects. Each value is looked up in a given
 * property sheet and a global one, then narrowed where its field needs a range. The resulting sets
 * are kept per key on the pass, so a key already present is not resolved again. A separate walk
 * over the same values gathers the properties they refer to and notes whether the shader's
 * defaults declare them all.
 */
#include "graphics/shaders/PassDeviceStates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderPassState.h"
#include "graphics/shaders/ShaderPropertyLookup.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// Truncated toward zero into [0, max]; NaN gives 0.
uint8_t ClampedByte(float value, int32_t max)
{
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(value > 0.0f))
        return 0;
    if (value >= static_cast<float>(max))
        return static_cast<uint8_t>(max);
    return static_cast<uint8_t>(value);
}

// Truncated toward zero, saturated to int32 (NaN gives 0) so no value is undefined.
int32_t TruncatedInt(float value)
{
    if (!(value == value))
        return 0;
    // 2147483520 is the largest float below 2^31; the next one up no longer fits an int32, so the
    // cast below must not see it.
    if (value >= 2147483520.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Stencil masks wrap where other states clamp: 300 gives 44, 256 gives 0 and -1 gives 255.
uint8_t LowByte(float value)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(TruncatedInt(value)) & 0xFFu);
}

// Only constants can make an operation default. One that names a property counts as set even if
// the property resolves to these same numbers, so it still replaces the face values and enables
// the stencil.
bool IsDefaultStencilOp(const StencilOpDesc& op)
{
    return op.comparison.IsConstant() && op.comparison.ConstantValue() == 8.0f && op.pass.IsConstant() && op.pass.ConstantValue() == 0.0f &&
           op.fail.IsConstant() && op.fail.ConstantValue() == 0.0f && op.depthFail.IsConstant() && op.depthFail.ConstantValue() == 0.0f;
}

// Holds references only, so both sheets must outlive it.
struct SheetPair
{
    const ShaderPropertySheet& sheet;
    const ShaderPropertySheet& global;
    float operator()(const PassStateValue& value) const { return ResolvePassStateValue(value, sheet, global); }
};

// One target's factors and operations as the device takes them.
struct TargetBlend
{
    uint8_t source = 0, destination = 0, sourceAlpha = 0, destinationAlpha = 0, op = 0, opAlpha = 0;
    // Compares clamped results, so two targets that name different properties but resolve alike
    // count as equal.
    bool operator==(const TargetBlend&) const = default;
};

TargetBlend ResolveTargetBlend(const PassBlendTarget& values, const SheetPair& resolve)
{
    TargetBlend target;
    target.source = ClampedByte(resolve(values.srcBlend), 10);
    target.destination = ClampedByte(resolve(values.destBlend), 10);
    target.sourceAlpha = ClampedByte(resolve(values.srcBlendAlpha), 10);
    target.destinationAlpha = ClampedByte(resolve(values.destBlendAlpha), 10);
    ResolveBlendOperations(values, resolve.sheet, resolve.global, target.op, target.opAlpha);
    return target;
}

void ResolveBlend(const ShaderPassState& state, const SheetPair& resolve, GfxBlendState& blend)
{
    blend.separateMRTBlend = state.separateBlend;
    // Without separate blending only entry 0 is read and only the first write mask is filled.
    const int32_t targetCount = state.separateBlend ? 8 : 1;
    const TargetBlend first = ResolveTargetBlend(state.blendTargets[0], resolve);
    for (int32_t target = 0; target < targetCount; ++target)
    {
        const PassBlendTarget& values = state.blendTargets[target];
        // The write mask is the one blend value that stays separate for each target.
        blend.renderTargetWriteMask[target] = ClampedByte(resolve(values.colorMask), 15);
        // The device takes one set of factors and operations for every target:
        // a later target's own blending is lost, which is said once. Draws may
        // resolve their state each time, so a site already said is one load.
        static LogMessageOnceSite s_LostBlending[8];
        // ShouldLog comes before the comparison so that the second resolve is spared once the
        // message is out. The sites are static, thus shared by all passes: each target index has
        // one, whichever pass reaches it first.
        if (target != 0 && s_LostBlending[target].ShouldLog() && !(ResolveTargetBlend(values, resolve) == first))
        {
            char message[160];
            std::snprintf(message, sizeof(message),
                          "A pass blends render target %d unlike target 0; the device blends every target as target 0.", target);
            s_LostBlending[target].Log(message, kLogScriptingWarning | kLogNoStackTrace, 0);
        }
    }
    blend.sourceBlend = first.source;
    blend.destinationBlend = first.destination;
    blend.sourceBlendAlpha = first.sourceAlpha;
    blend.destinationBlendAlpha = first.destinationAlpha;
    blend.blendOp = first.op;
    blend.blendOpAlpha = first.opAlpha;
    blend.alphaToMask = resolve(state.alphaToMask) != 0.0f;
}

// Writes one face; a default operation leaves the face at always/keep.
bool ResolveStencilFace(const StencilOpDesc& op, const SheetPair& resolve, uint8_t& comparison, uint8_t& pass, uint8_t& fail, uint8_t& depthFail)
{
    // The outputs stay untouched here, so the caller has to pass a description that already holds
    // its defaults.
    if (IsDefaultStencilOp(op))
        return false;
    comparison = ClampedByte(resolve(op.comparison), 8);
    pass = ClampedByte(resolve(op.pass), 7);
    fail = ClampedByte(resolve(op.fail), 7);
    depthFail = ClampedByte(resolve(op.depthFail), 7);
    return true;
}

void ResolveStencil(const ShaderPassState& state, const SheetPair& resolve, uint8_t culling, GfxStencilState& stencil)
{
    stencil.readMask = LowByte(resolve(state.stencilReadMask));
    stencil.writeMask = LowByte(resolve(state.stencilWriteMask));
    const StencilOpDesc* front = &state.stencilOpFront;
    const StencilOpDesc* back = &state.stencilOpBack;
    // A both-faces operation that is set takes over the faces that culling leaves visible. With
    // culling 0 it serves both; with culling 1 the back face takes it and the front keeps its own
    // operation.
    if (!IsDefaultStencilOp(state.stencilOp))
    {
        // Culling front (1) keeps the back faces, which take the both-faces operation; culling back (2) the reverse.
        front = culling == 1 ? &state.stencilOpFront : &state.stencilOp;
        back = culling == 2 ? &state.stencilOpBack : &state.stencilOp;
    }
    const bool frontSet = ResolveStencilFace(*front, resolve, stencil.stencilFuncFront, stencil.stencilPassOpFront, stencil.stencilFailOpFront,
                                             stencil.stencilZFailOpFront);
    const bool backSet = ResolveStencilFace(*back, resolve, stencil.stencilFuncBack, stencil.stencilPassOpBack, stencil.stencilFailOpBack,
                                            stencil.stencilZFailOpBack);
    // The masks alone do not enable the stencil; at least one face needs an operation that is not
    // default.
    stencil.stencilEnable = frontSet || backSet;
}

// Without a device a set is recorded without state objects; said once.
void ReportMissingDevice()
{
    LogMessageOnce("Pass render states recorded without device state objects: no graphics device.", kLogMessage | kLogNoStackTrace, 0);
}

// Made at pass creation against the global state: the key-0 set.
void MakeGlobalDeviceStates(const ShaderPassState& state, PassDeviceStateSet& set)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
    {
        ReportMissingDevice();
        return;
    }
    // No material is involved at this point, so the global sheet stands in both places.
    const ShaderPropertySheet& sheet = GlobalStateSheet();
    state.CreateDeviceStates(*device, sheet, sheet, set);
}
} // namespace

float ResolvePassStateValue(const PassStateValue& value, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet)
{
    if (value.IsConstant())
        return value.ConstantValue();
    FastPropertyName name;
    name.index = value.PropertyIndex();
    // Floats are tried first, and a float found in either sheet hides an integer of the same name.
    // A property found as neither type resolves to 0.
    const PropertyLookupResult found = LookupFloatProperty(sheet, globalSheet, name);
    if (found.source != kPropertyDefault)
        return found.value != nullptr ? *static_cast<const float*>(found.value) : 0.0f;
    const PropertyLookupResult integer = LookupIntProperty(sheet, globalSheet, name);
    if (integer.source == kPropertyDefault || integer.value == nullptr)
        return 0.0f;
    int32_t stored = 0;
    // The result pointer is untyped, so the bytes are copied into an int32 and then converted by
    // value: a stored 3 becomes 3.0f, not a float with the same bits.
    std::memcpy(&stored, integer.value, sizeof(stored));
    return static_cast<float>(stored);
}

void ResolveBlendOperations(const PassBlendTarget& target, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet,
                            uint8_t& colorOp, uint8_t& alphaOp)
{
    colorOp = ClampedByte(ResolvePassStateValue(target.blendOp, sheet, globalSheet), 35);
    alphaOp = ClampedByte(ResolvePassStateValue(target.blendOpAlpha, sheet, globalSheet), 35);
}

void ResolvePassDeviceStates(const ShaderPassState& state, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet,
                             PassDeviceStateDescriptions& out)
{
    const SheetPair resolve{sheet, globalSheet};
    // The reset matters: unused write masks and default stencil faces are not written below and
    // would otherwise keep values from an earlier use of the same object.
    out = PassDeviceStateDescriptions();
    ResolveBlend(state, resolve, out.blend);
    out.depth.depthWrite = resolve(state.zWrite) != 0.0f;
    out.depth.depthFunc = static_cast<int8_t>(ClampedByte(resolve(state.zTest), 8));
    out.raster.cullMode = ClampedByte(resolve(state.culling), 2);
    out.raster.depthBias = TruncatedInt(resolve(state.offsetUnits));
    out.raster.slopeScaledDepthBias = resolve(state.offsetFactor);
    // Truncation comes before the test, unlike for depth write: 0.5 turns clipping off here, while
    // a zWrite of 0.5 turns depth writing on.
    out.raster.depthClip = ClampedByte(resolve(state.zClip), 1) != 0;
    out.raster.conservative = ClampedByte(resolve(state.conservative), 1) != 0;
    // Stencil comes after raster because the choice of face operations depends on the clamped cull
    // mode.
    ResolveStencil(state, resolve, static_cast<uint8_t>(out.raster.cullMode), out.stencil);
}

// The reference is not part of the device state descriptions, so it is resolved by its own call.
// It is neither clamped nor masked here beyond the int32 range.
int32_t ResolveStencilReference(const ShaderPassState& state, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet)
{
    return TruncatedInt(ResolvePassStateValue(state.stencilRef, sheet, globalSheet));
}

// Fills the four state objects only; the key in the set is left to the caller.
void ShaderPassState::CreateDeviceStates(GfxDevice& device, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet,
                                         PassDeviceStateSet& out) const
{
    PassDeviceStateDescriptions descriptions;
    ResolvePassDeviceStates(*this, sheet, globalSheet, descriptions);
    out.blend = device.CreateBlendState(descriptions.blend);
    out.depth = device.CreateDepthState(descriptions.depth);
    out.raster = device.CreateRasterState(descriptions.raster);
    out.stencil = device.CreateStencilState(descriptions.stencil);
}

// Returns true only when a set was added. The sheets of the first call for a key decide its
// content, and later calls with that key ignore theirs, so the key has to stand for all property
// values the pass reads.
bool ShaderPassState::EnsureDeviceStates(int32_t key, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet)
{
    if (deviceStates.Find(key) != nullptr)
        return false;
    PassDeviceStateSet set;
    set.key = key;
    if (GfxDevice* device = GetGfxDevice())
        CreateDeviceStates(*device, sheet, globalSheet, set);
    else
        ReportMissingDevice();
    // The set is stored even without a device, so the key then counts as present and later calls
    // return false.
    deviceStates.push_back(set);
    return true;
}

MakePassDeviceStatesHook GetGlobalDeviceStatesMaker()
{
    return &MakeGlobalDeviceStates;
}

// Rebuilds the list from scratch, each property once, leaving out invalid and built-in names. The
// walk has to cover every value the resolving functions read, including the stencil reference; a
// state added there but not here would have its property missing from the list.
void ShaderPassState::CollectStateProperties(const ShaderPropertySheet& defaults, dynamic_array<FastPropertyName>& shaderNames)
{
    stateProperties.clear();
    // Cleared before the sharing step at the end, which only ever raises it.
    readsOutsideDefaults.store(false, std::memory_order_relaxed);
    const auto visit = [&](const PassStateValue& value) {
        FastPropertyName name;
        name.index = value.PropertyIndex();
        if (!name.IsValid() || name.IsBuiltin())
            return;
        if (std::find(stateProperties.begin(), stateProperties.end(), name.index) == stateProperties.end())
            stateProperties.push_back(name.index);
    };
    const int32_t targetCount = separateBlend ? 8 : 1;
    for (int32_t target = 0; target < targetCount; ++target)
    {
        const PassBlendTarget& values = blendTargets[target];
        for (const PassStateValue* value : {&values.srcBlend, &values.destBlend, &values.srcBlendAlpha, &values.destBlendAlpha,
                                            &values.colorMask, &values.blendOp, &values.blendOpAlpha})
            visit(*value);
    }
    for (const PassStateValue* value : {&alphaToMask, &zWrite, &zTest, &culling, &offsetUnits, &offsetFactor, &zClip, &conservative,
                                        &stencilRef, &stencilReadMask, &stencilWriteMask})
        visit(*value);
    for (const StencilOpDesc* op : {&stencilOp, &stencilOpFront, &stencilOpBack})
    {
        for (const PassStateValue* value : {&op->comparison, &op->pass, &op->fail, &op->depthFail})
            visit(*value);
    }
    ShareStateProperties(defaults, shaderNames);
}

// Works from the list already gathered in stateProperties. Names are added to shaderNames without
// clearing it, so one array can collect the properties of several passes without repeats.
void ShaderPassState::ShareStateProperties(const ShaderPropertySheet& defaults, dynamic_array<FastPropertyName>& shaderNames)
{
    for (int32_t index : stateProperties)
    {
        FastPropertyName name;
        name.index = index;
        bool declared = false;
        // A declaration under any property type is enough, and the search stops at the first
        // match.
        for (int32_t type = 0; type < kShaderPropertyTypeCount && !declared; ++type)
            declared = defaults.FindPropertyIndex(name, type) >= 0;
        // One undeclared property sets the flag for the whole pass; the load first avoids storing
        // true again for each further one.
        if (!declared && !readsOutsideDefaults.load(std::memory_order_relaxed))
            readsOutsideDefaults.store(true, std::memory_order_relaxed);
        if (std::find(shaderNames.begin(), shaderNames.end(), name) == shaderNames.end())
            shaderNames.push_back(name);
    }
}
