/*
 * Resolves shader pass states into blend, depth, raster and stencil descriptions and compares them
 * with expected values. State values are constants or property names, and names are looked up in a
 * draw sheet and a global sheet. The first test is a table: each row changes an ordinary pass,
 * edits default descriptions to match, and the two must come out equal. The later tests cover the
 * report for separate blending, an untouched pass state, the stencil reference, and the list of
 * names a pass reads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/ShaderPassState.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
PassStateValue Const(float value)
{
    return PassStateValue::Constant(value);
}
// Sets up the property name table before it builds a name. The tests rely on this order: they
// build a FastPropertyName directly only after a Named call has run in the same set-up.
PassStateValue Named(const char* name)
{
    InitPropertyNameTable();
    return PassStateValue::Property(FastPropertyName(name));
}

// A pass as an ordinary stored one: opaque blending, depth write, less-equal, back culling.
void MakeOrdinary(ShaderPassState& state)
{
    // Only target 0 is filled. Tests that turn on separate blending copy it over the later targets
    // first, so that those differ from target 0 in just the value under test.
    state.blendTargets[0] = {Const(1), Const(0), Const(1), Const(0), Const(0), Const(0), Const(15)};
    state.zWrite = Const(1);
    state.zTest = Const(4);
    state.culling = Const(2);
}

// The draw's own sheet is asked first: with _Dst at 10 in own and 3 in global, the result is 10. A
// name in neither sheet resolves to 0.
struct Sheets
{
    ShaderPropertySheet own{MemLabelId::Shader};
    ShaderPropertySheet global{MemLabelId::Shader};
};

// Both functions start from a matching base, an ordinary pass and default descriptions, so a row
// states only what differs. The first row changes neither side and so checks that the bases do
// match.
struct ResolutionCase
{
    const char* name;
    std::function<void(ShaderPassState&, Sheets&)> setUp;
    std::function<void(PassDeviceStateDescriptions&)> expect;
};

void SetStencilOp(StencilOpDesc& op, float comparison, float pass, float fail, float depthFail)
{
    op = {Const(comparison), Const(pass), Const(fail), Const(depthFail)};
}

// Writes the expected values of one face and checks nothing itself. It leaves stencilEnable alone,
// so a row has to set that separately.
void ExpectFace(GfxStencilState& stencil, bool front, uint8_t comparison, uint8_t pass, uint8_t fail, uint8_t depthFail)
{
    (front ? stencil.stencilFuncFront : stencil.stencilFuncBack) = comparison;
    (front ? stencil.stencilPassOpFront : stencil.stencilPassOpBack) = pass;
    (front ? stencil.stencilFailOpFront : stencil.stencilFailOpBack) = fail;
    (front ? stencil.stencilZFailOpFront : stencil.stencilZFailOpBack) = depthFail;
}

const std::vector<ResolutionCase>& ResolutionCases()
{
    static const std::vector<ResolutionCase> cases = {
        {"ordinary pass keeps the device defaults", [](ShaderPassState&, Sheets&) {}, [](PassDeviceStateDescriptions&) {}},
        {"property values are clamped into their fields",
         [](ShaderPassState& s, Sheets& sheets) {
             s.blendTargets[0].blendOp = Named("_Op");
             s.blendTargets[0].srcBlend = Named("_Src");
             s.blendTargets[0].colorMask = Named("_Mask");
             s.zTest = Named("_ZTest");
             // The first three values leave their field's range: 40 comes down to 35, -3 goes up
             // to 0, and 20 comes down to 15. The depth test's 8.9 loses its fraction and becomes
             // 8.
             sheets.own.SetFloat(FastPropertyName("_Op"), 0, 40.0f);
             sheets.own.SetFloat(FastPropertyName("_Src"), 0, -3.0f);
             sheets.own.SetFloat(FastPropertyName("_Mask"), 0, 20.0f);
             sheets.own.SetFloat(FastPropertyName("_ZTest"), 0, 8.9f);
         },
         [](PassDeviceStateDescriptions& d) {
             d.blend.blendOp = 35;
             d.blend.sourceBlend = 0;
             d.blend.renderTargetWriteMask[0] = 15;
             d.depth.depthFunc = 8;
         }},
        {"the draw sheet wins over the global sheet, integers count, missing values are 0",
         [](ShaderPassState& s, Sheets& sheets) {
             s.blendTargets[0].destBlend = Named("_Dst");
             s.culling = Named("_Cull");
             s.zWrite = Named("_Missing");
             sheets.own.SetFloat(FastPropertyName("_Dst"), 0, 10.0f);
             sheets.global.SetFloat(FastPropertyName("_Dst"), 0, 3.0f);
             // SetInt takes the value second where SetFloat takes it third, so this stores 1. The
             // draw sheet lacks the name, so the lookup goes on to the global sheet.
             sheets.global.SetInt(FastPropertyName("_Cull"), 1, 0);
         },
         [](PassDeviceStateDescriptions& d) {
             d.blend.destinationBlend = 10;
             d.raster.cullMode = 1;
             d.depth.depthWrite = false;
         }},
        {"raster offsets are truncated, not clamped; depth clip and conservative clamp to 1",
         [](ShaderPassState& s, Sheets&) {
             // Truncation goes toward zero: -1.7 becomes -1, where rounding down would give -2.
             // The slope factor stays a float and keeps its 2.5.
             s.offsetUnits = Const(-1.7f);
             s.offsetFactor = Const(2.5f);
             s.zClip = Const(0.0f);
             s.conservative = Const(4.0f);
             s.culling = Const(7.0f);
         },
         [](PassDeviceStateDescriptions& d) {
             d.raster.depthBias = -1;
             d.raster.slopeScaledDepthBias = 2.5f;
             d.raster.depthClip = false;
             d.raster.conservative = true;
             d.raster.cullMode = 2;
         }},
        {"separate blending resolves every target's write mask, alpha to mask is any non-zero value",
         [](ShaderPassState& s, Sheets&) {
             s.separateBlend = true;
             // Without this copy the later targets would keep their initial values instead of the
             // ordinary mask 15, and the comparison would no longer be about target 3 alone.
             for (PassBlendTarget& target : s.blendTargets)
                 target = s.blendTargets[0];
             s.blendTargets[3].colorMask = Const(8);
             // 0.25 counts as on because it is not zero; truncating it to an integer first would
             // turn it off.
             s.alphaToMask = Const(0.25f);
         },
         [](PassDeviceStateDescriptions& d) {
             d.blend.separateMRTBlend = true;
             d.blend.renderTargetWriteMask[3] = 8;
             d.blend.alphaToMask = true;
         }},
        {"stencil masks keep the low 8 bits",
         [](ShaderPassState& s, Sheets&) {
             // 511 is 0x1FF and keeps 0xFF, so 255. 256 is 0x100 and has no low bits set, so 0; a
             // clamp would have given 255 for both.
             s.stencilReadMask = Const(511.0f);
             s.stencilWriteMask = Const(256.0f);
         },
         [](PassDeviceStateDescriptions& d) {
             d.stencil.readMask = 255;
             d.stencil.writeMask = 0;
         }},
        {"front and back operations apply when the both-faces operation is default",
         [](ShaderPassState& s, Sheets&) { SetStencilOp(s.stencilOpBack, 3, 2, 9, 1); },
         [](PassDeviceStateDescriptions& d) {
             // The fail operation 9 is clamped to 7, while 3, 2 and 1 fit. Front keeps its
             // defaults, and one face with an operation of its own is enough to enable the
             // stencil.
             d.stencil.stencilEnable = true;
             ExpectFace(d.stencil, false, 3, 2, 7, 1);
         }},
        {"culling back: front takes the both-faces operation, back its own",
         [](ShaderPassState& s, Sheets&) {
             SetStencilOp(s.stencilOp, 5, 2, 0, 0);
             SetStencilOp(s.stencilOpBack, 6, 1, 1, 1);
             SetStencilOp(s.stencilOpFront, 4, 4, 4, 4);
         },
         [](PassDeviceStateDescriptions& d) {
             d.stencil.stencilEnable = true;
             ExpectFace(d.stencil, true, 5, 2, 0, 0);
             ExpectFace(d.stencil, false, 6, 1, 1, 1);
         }},
        {"culling front: front keeps its own operation, back takes the both-faces one",
         [](ShaderPassState& s, Sheets&) {
             // With culling at 1 the two faces swap roles: the fours set for the front now count,
             // and the back face gets 5, 2, 0, 0.
             s.culling = Const(1);
             SetStencilOp(s.stencilOp, 5, 2, 0, 0);
             SetStencilOp(s.stencilOpFront, 4, 4, 4, 4);
         },
         [](PassDeviceStateDescriptions& d) {
             d.raster.cullMode = 1;
             d.stencil.stencilEnable = true;
             ExpectFace(d.stencil, true, 4, 4, 4, 4);
             ExpectFace(d.stencil, false, 5, 2, 0, 0);
         }},
        {"culling off: both faces take the both-faces operation",
         [](ShaderPassState& s, Sheets&) {
             s.culling = Const(0);
             SetStencilOp(s.stencilOp, 5, 2, 0, 0);
             SetStencilOp(s.stencilOpFront, 4, 4, 4, 4);
         },
         [](PassDeviceStateDescriptions& d) {
             d.raster.cullMode = 0;
             d.stencil.stencilEnable = true;
             ExpectFace(d.stencil, true, 5, 2, 0, 0);
             ExpectFace(d.stencil, false, 5, 2, 0, 0);
         }},
        {"a both-faces operation naming a property is not default even when it holds the default",
         [](ShaderPassState& s, Sheets& sheets) {
             // 8 is the default comparison, so the faces come out with default values and only
             // stencilEnable changes. What decides is that the stored value names a property, not
             // the number it resolves to.
             s.stencilOp.comparison = Named("_StencilComp");
             sheets.own.SetFloat(FastPropertyName("_StencilComp"), 0, 8.0f);
         },
         [](PassDeviceStateDescriptions& d) { d.stencil.stencilEnable = true; }},
    };
    return cases;
}
} // namespace

TEST(PassDeviceStates, RenderStateResolvesIntoDeviceDescriptions)
{
    for (const ResolutionCase& c : ResolutionCases())
    {
        SCOPED_TRACE(c.name);
        ShaderPassState state(MemLabelId::Shader);
        MakeOrdinary(state);
        Sheets sheets;
        c.setUp(state, sheets);
        PassDeviceStateDescriptions expected;
        c.expect(expected);
        PassDeviceStateDescriptions resolved;
        ResolvePassDeviceStates(state, sheets.own, sheets.global, resolved);
        EXPECT_TRUE(resolved.blend == expected.blend);
        EXPECT_TRUE(resolved.depth == expected.depth);
        EXPECT_TRUE(resolved.raster == expected.raster);
        EXPECT_TRUE(resolved.stencil == expected.stencil);
    }
}

// The device keeps target 0's factors and operations for every target: a pass
// blending a later target otherwise must not lose that silently.
TEST(PassDeviceStates, SeparateBlendingThatTheDeviceCannotKeepIsReported)
{
    struct Case
    {
        const char* name;
        bool separate;
        std::function<void(PassBlendTarget&)> change;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"a later target's source factor", true, [](PassBlendTarget& t) { t.srcBlend = Const(5); }, true},
        {"a later target's alpha destination factor", true, [](PassBlendTarget& t) { t.destBlendAlpha = Const(10); }, true},
        {"a later target's alpha operation", true, [](PassBlendTarget& t) { t.blendOpAlpha = Const(2); }, true},
        {"only a later target's write mask", true, [](PassBlendTarget& t) { t.colorMask = Const(3); }, false},
        {"targets equal to target 0", true, [](PassBlendTarget&) {}, false},
        {"a later target without separate blending", false, [](PassBlendTarget& t) { t.srcBlend = Const(5); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The message is logged once, so without clearing, the second row that expects a report
        // could find it already used up by the first.
        ClearLogMessageOnce();
        ShaderPassState state(MemLabelId::Shader);
        MakeOrdinary(state);
        state.separateBlend = c.separate;
        for (PassBlendTarget& target : state.blendTargets)
            target = state.blendTargets[0];
        // Target 6 is changed after the copy, or the loop would overwrite the change. The index
        // has to match the number in the message looked for below.
        c.change(state.blendTargets[6]);
        const ShaderPropertySheet empty(MemLabelId::Shader);
        LogCapture log;
        PassDeviceStateDescriptions resolved;
        ResolvePassDeviceStates(state, empty, empty, resolved);
        EXPECT_EQ(log.Contains("render target 6"), c.reported);
        EXPECT_EQ(resolved.blend.sourceBlend, 1) << "target 0's factors stay those of the device state";
    }
}

// A new pass state, before its stored render state is converted, draws nothing:
// zeroed blending, depth off, and the stencil left alone.
TEST(PassDeviceStates, NewPassStateResolvesToItsInitialValues)
{
    ShaderPassState state(MemLabelId::Shader);
    const ShaderPropertySheet empty(MemLabelId::Shader);
    PassDeviceStateDescriptions resolved;
    ResolvePassDeviceStates(state, empty, empty, resolved);
    EXPECT_EQ(resolved.blend.renderTargetWriteMask[0], 0);
    EXPECT_EQ(resolved.blend.sourceBlend, 0);
    EXPECT_FALSE(resolved.depth.depthWrite);
    EXPECT_EQ(resolved.depth.depthFunc, 0);
    EXPECT_EQ(resolved.raster.cullMode, 0);
    // Depth clip is the exception among the zeros: it starts on, so its initial value is not the 0
    // that turns it off in the table above.
    EXPECT_TRUE(resolved.raster.depthClip);
    EXPECT_TRUE(resolved.stencil == GfxStencilState());
    EXPECT_EQ(state.incomplete, false);
    EXPECT_TRUE(state.deviceStates.empty());
}

TEST(PassDeviceStates, StencilReferenceTruncatesFloatAndTakesIntegers)
{
    // -2.5 gives -2, which tells truncation from rounding down. The value is a float in every row,
    // and an integer row casts it before storing.
    struct Case
    {
        const char* name;
        bool integer;
        float value;
        int32_t expected;
    } cases[] = {{"float 3.9", false, 3.9f, 3}, {"integer 7", true, 7.0f, 7}, {"float -2.5", false, -2.5f, -2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderPassState state(MemLabelId::Shader);
        state.stencilRef = Named("_Ref");
        ShaderPropertySheet sheet(MemLabelId::Shader), global(MemLabelId::Shader);
        if (c.integer)
            global.SetInt(FastPropertyName("_Ref"), static_cast<int32_t>(c.value), 0);
        else
            sheet.SetFloat(FastPropertyName("_Ref"), 0, c.value);
        EXPECT_EQ(ResolveStencilReference(state, sheet, global), c.expected);
    }
}

TEST(PassDeviceStates, CollectStatePropertiesListsEachReadNameOnce)
{
    ShaderPassState state(MemLabelId::Shader);
    MakeOrdinary(state);
    state.zTest = Named("_ZTest");
    state.culling = Named("_Cull");
    state.stencilOpBack.pass = Named("_ZTest");
    ShaderPropertySheet defaults(MemLabelId::Shader);
    defaults.SetFloat(FastPropertyName("_ZTest"), 0, 4.0f);
    defaults.SetFloat(FastPropertyName("_Cull"), 0, 2.0f);

    dynamic_array<FastPropertyName> shaderNames(MemLabelId::Shader);
    // The shader's list already holds _Cull, so the collection adds only _ZTest behind it. The
    // pass's own list gets both, with _ZTest once although two state values read it.
    shaderNames.push_back(FastPropertyName("_Cull"));
    state.CollectStateProperties(defaults, shaderNames);
    ASSERT_EQ(state.stateProperties.size(), 2u);
    EXPECT_EQ(state.stateProperties[0], FastPropertyName("_ZTest").index);
    EXPECT_EQ(state.stateProperties[1], FastPropertyName("_Cull").index);
    EXPECT_FALSE(state.readsOutsideDefaults);
    ASSERT_EQ(shaderNames.size(), 2u) << "names the shader list holds are not added again";
    EXPECT_EQ(shaderNames[1], FastPropertyName("_ZTest"));

    // A name the defaults lack makes every application resolve its state afresh;
    // a second collection starts over.
    state.stencilRef = Named("_NotDeclared");
    // The list grows from 2 to 3, not to 5, because the earlier entries are dropped first.
    // _NotDeclared is not among the defaults, which sets readsOutsideDefaults.
    state.CollectStateProperties(defaults, shaderNames);
    EXPECT_EQ(state.stateProperties.size(), 3u);
    EXPECT_TRUE(state.readsOutsideDefaults);
}
