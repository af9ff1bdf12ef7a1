// A pass's render state converted from its stored form, and the requests for
// its device states.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/SerializedShaderState.h"
#include "graphics/shaders/ShaderDeferredDeviceWork.h"
#include "graphics/shaders/ShaderPassState.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/ShaderTagsFixture.h"

namespace
{
using ShaderPassStateTest = ShaderTagsFixture;

// A stored value tied to a property. The 0.5 is a constant that conversion must ignore once a
// valid name is present.
SerializedShaderFloatValue Named(const char* name)
{
    SerializedShaderFloatValue value(0.5f);
    value.name = FastPropertyName(name);
    return value;
}

TEST_F(ShaderPassStateTest, ValuesHoldTheConstantBitsOrTheNameOfTheirProperty)
{
    const PassStateValue constant = PassStateValue::Constant(2.0f);
    // The low half holds the float's bits, 0x40000000 for 2.0f, and the high half is all ones to
    // mark a constant.
    EXPECT_EQ(constant.bits, 0xFFFFFFFF40000000ull);
    EXPECT_TRUE(constant.IsConstant());
    const FastPropertyName name("_ZWriteMode");
    const PassStateValue named = PassStateValue::Property(name);
    // For a property the high half is the name's index and the low half is zero: index 7 would
    // give 0x0000000700000000. An index of all ones would read as a constant.
    EXPECT_EQ(named.bits, static_cast<uint64_t>(static_cast<uint32_t>(name.index)) << 32);
    EXPECT_EQ(named.PropertyIndex(), name.index);
    EXPECT_FALSE(named.IsConstant());
}

TEST_F(ShaderPassStateTest, ShadowCastersLoseOnlyTheConstantUnitDepthOffset)
{
    struct Case
    {
        const char* lightMode;
        SerializedShaderFloatValue factor;
        SerializedShaderFloatValue units;
        bool cleared;
    };
    // The first row alone is cleared: a shadow caster whose factor and units are both the constant
    // 1. Each following row breaks one condition, by another number, a property in place of either
    // constant, another light mode, or no light mode tag at all.
    const Case cases[] = {
        {"ShadowCaster", SerializedShaderFloatValue(1.0f), SerializedShaderFloatValue(1.0f), true},
        {"ShadowCaster", SerializedShaderFloatValue(1.0f), SerializedShaderFloatValue(2.0f), false},
        {"ShadowCaster", Named("_OffsetFactor"), SerializedShaderFloatValue(1.0f), false},
        {"ShadowCaster", SerializedShaderFloatValue(1.0f), Named("_OffsetUnits"), false},
        {"ForwardBase", SerializedShaderFloatValue(1.0f), SerializedShaderFloatValue(1.0f), false},
        {nullptr, SerializedShaderFloatValue(1.0f), SerializedShaderFloatValue(1.0f), false},
    };
    for (const Case& c : cases)
    {
        // Stored state, result and name set are new for each case, so no tag or offset carries
        // over from the row before.
        SerializedShaderState stored;
        if (c.lightMode != nullptr)
            stored.m_Tags.Set(kShaderTagLightMode, ShaderTagNameToID(c.lightMode));
        stored.offsetFactor = c.factor;
        stored.offsetUnits = c.units;
        ShaderPassState state(MemLabelId::Shader);
        GpuProgramNameSet names;
        ConvertPassRenderState(state, stored, names);
        const char* mode = c.lightMode != nullptr ? c.lightMode : "(none)";
        if (c.cleared)
        {
            // Comparing the bits checks the constant marker as well as the zero; ConstantValue
            // alone would not show that the field is still a constant.
            EXPECT_EQ(state.offsetFactor.bits, PassStateValue::Constant(0.0f).bits) << mode;
            EXPECT_EQ(state.offsetUnits.bits, PassStateValue::Constant(0.0f).bits) << mode;
            continue;
        }
        // Restates the plain conversion rule: a valid name wins over the number stored beside it.
        const auto expected = [](const SerializedShaderFloatValue& value) {
            return value.name.IsValid() ? PassStateValue::Property(value.name).bits : PassStateValue::Constant(value.val).bits;
        };
        EXPECT_EQ(state.offsetFactor.bits, expected(c.factor)) << mode;
        EXPECT_EQ(state.offsetUnits.bits, expected(c.units)) << mode;
    }
}

TEST_F(ShaderPassStateTest, EveryFieldIsConvertedAndStencilOperationsAreReordered)
{
    // Fields that could be mixed up get different numbers or names, so a value copied into the
    // wrong field shows up.
    SerializedShaderState stored;
    stored.culling = SerializedShaderFloatValue(1.0f);
    stored.zClip = SerializedShaderFloatValue(0.0f);
    stored.conservative = SerializedShaderFloatValue(1.0f);
    stored.alphaToMask = Named("_AlphaToMask");
    stored.zTest = SerializedShaderFloatValue(8.0f);
    stored.zWrite = Named("_ZWrite");
    stored.stencilReadMask = SerializedShaderFloatValue(3.0f);
    stored.stencilWriteMask = SerializedShaderFloatValue(12.0f);
    // Assigned as pass, fail, zFail, comp with 2, 3, 4, 5. The converted state is read below with
    // the comparison first, which gives 5, 2, 3, 4.
    stored.stencilOp.pass = SerializedShaderFloatValue(2.0f);
    stored.stencilOp.fail = SerializedShaderFloatValue(3.0f);
    stored.stencilOp.zFail = SerializedShaderFloatValue(4.0f);
    stored.stencilOp.comp = SerializedShaderFloatValue(5.0f);
    stored.stencilOpBack.comp = Named("_StencilComp");
    stored.gpuProgramID = 41;
    stored.rtBlend[0].srcBlend = SerializedShaderFloatValue(5.0f);
    // Set while separate blending is still off, to show that the converter ignores this target
    // until the flag is raised.
    stored.rtBlend[1].srcBlend = SerializedShaderFloatValue(6.0f);

    ShaderPassState state(MemLabelId::Shader);
    GpuProgramNameSet names;
    ConvertPassRenderState(state, stored, names);
    EXPECT_EQ(state.culling.ConstantValue(), 1.0f);
    EXPECT_EQ(state.zClip.ConstantValue(), 0.0f);
    EXPECT_EQ(state.conservative.ConstantValue(), 1.0f);
    EXPECT_EQ(state.alphaToMask.PropertyIndex(), FastPropertyName("_AlphaToMask").index);
    EXPECT_EQ(state.zTest.ConstantValue(), 8.0f);
    EXPECT_EQ(state.zWrite.PropertyIndex(), FastPropertyName("_ZWrite").index);
    // The low half is zero, so the 0.5 that Named stores beside the name was not carried over.
    EXPECT_EQ(static_cast<uint32_t>(state.zWrite.bits), 0u);
    EXPECT_EQ(state.stencilReadMask.ConstantValue(), 3.0f);
    EXPECT_EQ(state.stencilWriteMask.ConstantValue(), 12.0f);
    const float order[] = {state.stencilOp.comparison.ConstantValue(), state.stencilOp.pass.ConstantValue(),
                           state.stencilOp.fail.ConstantValue(), state.stencilOp.depthFail.ConstantValue()};
    EXPECT_EQ(std::vector<float>(order, order + 4), (std::vector<float>{5, 2, 3, 4}));
    EXPECT_EQ(state.stencilOpBack.comparison.PropertyIndex(), FastPropertyName("_StencilComp").index);
    EXPECT_EQ(state.programID, 41);
    EXPECT_EQ(state.blendTargets[0].srcBlend.ConstantValue(), 5.0f);
    // Without separate blending only target 0 is taken.
    EXPECT_FALSE(state.separateBlend);
    // 0 rather than the stored 6, so the target kept its default.
    EXPECT_EQ(state.blendTargets[1].srcBlend.ConstantValue(), 0.0f);

    stored.rtSeparateBlend = true;
    // A second state is used so that nothing left from the first conversion can satisfy these
    // checks.
    ShaderPassState separate(MemLabelId::Shader);
    ConvertPassRenderState(separate, stored, names);
    EXPECT_TRUE(separate.separateBlend);
    EXPECT_EQ(separate.blendTargets[1].srcBlend.ConstantValue(), 6.0f);
    // Target 7 was never assigned in this test, so 15 is the default colour mask and not a
    // converted setting.
    EXPECT_EQ(separate.blendTargets[7].colorMask.ConstantValue(), 15.0f);
}

TEST_F(ShaderPassStateTest, AStencilReferenceFromAMaterialPropertyIsAReferencedName)
{
    // Both values come from properties, but just the stencil reference should be collected in the
    // name set; _ZWrite is there to show that other fields are not.
    SerializedShaderState stored;
    stored.stencilRef = Named("_StencilRef");
    stored.zWrite = Named("_ZWrite");
    GpuProgramNameSet names;
    ShaderPassState state(MemLabelId::Shader);
    ConvertPassRenderState(state, stored, names);
    ShaderPassState again(MemLabelId::Shader);
    // Converting again into the same set must not add a second entry, which is why one name is
    // expected after two conversions.
    ConvertPassRenderState(again, stored, names);
    EXPECT_EQ(std::vector<int32_t>(names.names.begin(), names.names.end()), std::vector<int32_t>{FastPropertyName("_StencilRef").index});
    EXPECT_EQ(state.stencilRef.PropertyIndex(), FastPropertyName("_StencilRef").index);

    // Builtin names never are.
    stored.stencilRef.name.index = static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | 3u);
    // A new set is needed here, because the earlier one already holds _StencilRef and could not be
    // empty.
    GpuProgramNameSet builtinNames;
    ShaderPassState builtin(MemLabelId::Shader);
    ConvertPassRenderState(builtin, stored, builtinNames);
    EXPECT_TRUE(builtinNames.names.empty());
}

// Counts the hook's calls. Being global, it is reset at the start of the test that reads it.
int s_MadeSets = 0;
// Takes the place of real device state creation, so the test can count requests that reach it
// without needing a device.
void CountMadeSet(const ShaderPassState&, PassDeviceStateSet& set)
{
    ++s_MadeSets;
    // Any non-null address will do as a marker, since the test compares it with null and never
    // reads through it.
    set.blend = reinterpret_cast<const DeviceBlendState*>(&s_MadeSets);
}

TEST_F(ShaderPassStateTest, DeviceStatesAreMadeOnceOnTheMainThreadAndQueuedWhileLoading)
{
    s_MadeSets = 0;
    SetMakePassDeviceStatesHook(&CountMadeSet);
    ShaderPassState state(MemLabelId::Shader);
    RequestPassDeviceStates(state);
    // The repeated request finds the set already present, so there is still one entry and the hook
    // has run once.
    RequestPassDeviceStates(state);
    ASSERT_EQ(state.deviceStates.size(), 1u);
    EXPECT_EQ(state.deviceStates[0].key, 0);
    EXPECT_NE(state.deviceStates[0].blend, nullptr);
    EXPECT_EQ(s_MadeSets, 1);

    ShaderDeferredDeviceWork work(MemLabelId::Shader);
    // While this thread has a work list, a request is queued there instead of making the states.
    // The list is taken away again before the replay below, which would otherwise queue the state
    // once more.
    SetThreadShaderDeferredDeviceWork(&work);
    ShaderPassState loading(MemLabelId::Shader);
    RequestPassDeviceStates(loading);
    SetThreadShaderDeferredDeviceWork(nullptr);
    EXPECT_TRUE(loading.deviceStates.empty());
    ASSERT_EQ(work.passStates.size(), 1u);
    // The queue stores the address of the pass state, so that state has to stay alive and in place
    // until the work is replayed.
    EXPECT_EQ(work.passStates[0], &loading);
    // Still 1 from the first state: queuing did not call the hook.
    EXPECT_EQ(s_MadeSets, 1);

    // Replayed on the main thread.
    RequestPassDeviceStates(*work.passStates[0]);
    // The replayed request now makes the set that was missing while loading.
    EXPECT_EQ(loading.deviceStates.size(), 1u);
    // Removes the hook so later tests do not get the marker pointer as a blend state.
    SetMakePassDeviceStatesHook(nullptr);
}
} // namespace
