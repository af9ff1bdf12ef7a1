/*
 * Checks compute shaders at two levels: their serialized form, and live objects on a stub device.
 * The form tests write variants or version 1 records to bytes, read them back and look at what the
 * read kept, converted or dropped. The object tests build shaders through ComputeShaderTestScope,
 * then select variants, set parameters and dispatch. A chosen or kept variant is recognised by a
 * thread group size that the test planted in it beforehand. Tests that dispatch swap in
 * ComputeStub and switch on the compute capability first, and they clear the once-only log memory
 * wherever a message has to appear again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/utilities/tests/RestoreOnExit.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/ComputeShaderData.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/ComputeShaderTestKernels.h"
#include "graphics/shaders/tests/ComputeShaderTestScope.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/Texture2D.h"
#include "objects/types/Object.h"

// Not in a header: the compute shader files share it.
void LogComputeErrorOnce(int32_t instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace
{
class ComputeShaderFormTest : public testing::Test
{
protected:
    // The name table has to exist before the helpers run, because Resource, Param and
    // ScaleBiasKernel initialise property names.
    static void SetUpTestSuite() { InitPropertyNameTable(); }
};

TEST_F(ComputeShaderFormTest, BothReadsKeepEveryField)
{
    ComputeShaderPlatformVariant variant = FilledVariant();
    // After the helper's own check, the test reads the bytes once more and compares with literal
    // values, not with the variant that was written.
    ExpectBothReadsKeepEveryField(variant);
    ComputeShaderPlatformVariant streamed;
    dynamic_array<uint8_t> bytes;
    for (uint8_t byte : WrittenBytes(variant))
        bytes.push_back(byte);
    ASSERT_TRUE(ReadStreamed(bytes, streamed));
    // Entry 1 is the "FOG" variant, the one FilledVariant gives the texture, sampler, input buffer
    // and requirements.
    const ComputeShaderKernel& kernel = streamed.kernels[0].variantMap[1].second;
    EXPECT_EQ(std::string(streamed.kernels[0].variantMap[1].first.c_str()), "FOG");
    EXPECT_EQ(std::string(kernel.textures[0].name.GetName()), "_Source");
    // Resource() never assigns deviceWords, so -1 comes from the type or the read and not from the
    // test data.
    EXPECT_EQ(kernel.textures[0].deviceWords[0], -1);
    EXPECT_EQ(kernel.threadGroupSize[0], 64u);
    EXPECT_EQ(kernel.requirements, 0x4000);
    EXPECT_EQ(std::string(streamed.constantBuffers[0].params[2].name.GetName()), "count");
}

// Version 1 records: kernels stand alone with their names.
struct OldKernel
{
    // Declared under the current type's name, so the written record passes for a stored
    // ComputeShaderKernel of the old layout.
    DECLARE_SERIALIZE(ComputeShaderKernel)
    core::string name;
    // This layout has no cbVariantIndices; the read has to supply them from the number of entries
    // here.
    AlignedVector<ComputeShaderResource> cbs;
    AlignedVector<uint8_t> code;
    // A list of free length, while the current kernel is read back as three sizes.
    dynamic_array<uint32_t> threadGroupSize;
};
template<class TransferFunction>
void OldKernel::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    TRANSFER(name);
    TRANSFER(cbs);
    TRANSFER(code);
    transfer.TransferWithTypeString(threadGroupSize, "threadGroupSize", "staticvector");
}
struct OldVariant
{
    DECLARE_SERIALIZE(ComputeShaderPlatformVariant)
    int32_t targetRenderer = 16;
    // Kernels sit directly in the variant, with no parent and no variant map between them.
    AlignedVector<OldKernel> kernels;
};
template<class TransferFunction>
void OldVariant::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    TRANSFER(targetRenderer);
    TRANSFER(kernels);
}
struct OldParent
{
    DECLARE_SERIALIZE(ComputeShaderKernelParent)
    core::string name;
    // One keyword list, where the current parent has separate global and local ones.
    AlignedVector<core::string> validKeywords;
};
template<class TransferFunction>
void OldParent::Transfer(TransferFunction& transfer)
{
    // The version written here is what lets the reader tell this layout from the current one.
    transfer.SetVersion(1);
    TRANSFER(name);
    TRANSFER(validKeywords);
}

TEST_F(ComputeShaderFormTest, OlderFormsAreConverted)
{
    OldVariant stored;
    for (const char* name : {"First", "Second"})
    {
        OldKernel& kernel = stored.kernels.emplace_back();
        kernel.name = name;
        kernel.cbs.push_back(Resource("A", 0));
        kernel.cbs.push_back(Resource("B", 1));
        kernel.code.push_back(9);
        // Four sizes are stored on purpose: 8, 4 and 2 are kept, and the surplus 99 must be
        // dropped without spilling into a neighbouring field.
        for (uint32_t size : {8u, 4u, 2u, 99u})
            kernel.threadGroupSize.push_back(size);
    }
    ComputeShaderPlatformVariant read;
    // Set by hand before the read, so the check below can tell a field left alone from one that
    // the read changed to true.
    read.resourcesResolved = false;
    ReadChecked(stored, "ComputeShaderPlatformVariant", read);
    ASSERT_EQ(read.kernels.size(), 2u);
    EXPECT_EQ(std::string(read.kernels[1].name.GetName()), "Second");
    // Each old kernel becomes a parent of the same name with a single variant, stored under the
    // empty keyword text.
    ASSERT_EQ(read.kernels[0].variantMap.size(), 1u);
    EXPECT_EQ(std::string(read.kernels[0].variantMap[0].first.c_str()), "");
    const ComputeShaderKernel* kernel = read.kernels[0].FindVariant("");
    ASSERT_NE(kernel, nullptr);
    // Two stored constant buffers, "A" and "B", give the indices 0 and 1: the old form pairs them
    // with the variant's buffers by position.
    EXPECT_EQ((std::vector<uint32_t>(kernel->cbVariantIndices.begin(), kernel->cbVariantIndices.end())), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ((std::vector<uint32_t>(kernel->threadGroupSize, kernel->threadGroupSize + 3)), (std::vector<uint32_t>{8, 4, 2}));
    EXPECT_FALSE(read.resourcesResolved) << "absent from the stored data";

    OldParent parent;
    parent.name = "K";
    parent.validKeywords.push_back("OLD_KEYWORD");
    ComputeShaderKernelParent readParent;
    ReadChecked(parent, "ComputeShaderKernelParent", readParent);
    // The old list carries no global or local distinction; its keywords are read as global ones.
    ASSERT_EQ(readParent.globalKeywords.size(), 1u);
    EXPECT_EQ(std::string(readParent.globalKeywords[0].c_str()), "OLD_KEYWORD");
}

TEST_F(ComputeShaderFormTest, RepeatedVariantKeysKeepTheFirst)
{
    // ScaleBiasKernel appends without looking for repeats, so both "A" entries reach the written
    // bytes and it is the read that drops one. The sizes 1 and 2 show which one stayed.
    ComputeShaderKernelParent parent = ScaleBiasKernel({"A", "A"});
    parent.variantMap[0].second.threadGroupSize[0] = 1;
    parent.variantMap[1].second.threadGroupSize[0] = 2;
    dynamic_array<uint8_t> bytes;
    for (uint8_t byte : WrittenBytes(parent))
        bytes.push_back(byte);
    ComputeShaderKernelParent read;
    ASSERT_TRUE(ReadStreamed(bytes, read));
    ASSERT_EQ(read.variantMap.size(), 1u);
    EXPECT_EQ(read.FindVariant("A")->threadGroupSize[0], 1u);
}

// Which entry of each key survives, and the order of the survivors, across
// repeats next to each other, far apart and of the empty text.
TEST_F(ComputeShaderFormTest, RepeatedVariantKeysKeepTheFirstOfEachInStoredOrder)
{
    struct Case
    {
        std::vector<std::string> keys;
        // Stored index of each kept entry.
        std::vector<uint32_t> kept;
    };
    // In the third case "A" is first seen at 0, "B" at 1 and "C" at 3; entries 2, 4 and 5 repeat
    // earlier keys, which leaves {0, 1, 3}. The fourth case shows that "FOG LIGHT" is a key of its
    // own beside "FOG".
    const Case cases[] = {
        {{"A", "B", "C"}, {0, 1, 2}},
        {{"A", "A", "A"}, {0}},
        {{"A", "B", "A", "C", "B", "A"}, {0, 1, 3}},
        {{"", "FOG", "", "FOG LIGHT", "FOG"}, {0, 1, 3}},
        {{"B", "A", "B", "A"}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        ComputeShaderKernelParent parent = ScaleBiasKernel(c.keys);
        // Each entry carries its stored index as a group size, so after the read the size says
        // which of several equal keys survived.
        for (size_t i = 0; i < parent.variantMap.size(); ++i)
            parent.variantMap[i].second.threadGroupSize[0] = uint32_t(i);
        dynamic_array<uint8_t> bytes;
        for (uint8_t byte : WrittenBytes(parent))
            bytes.push_back(byte);
        ComputeShaderKernelParent read;
        ASSERT_TRUE(ReadStreamed(bytes, read));
        ASSERT_EQ(read.variantMap.size(), c.kept.size());
        for (size_t i = 0; i < c.kept.size(); ++i)
        {
            EXPECT_EQ(std::string(read.variantMap[i].first.c_str()), c.keys[c.kept[i]]);
            EXPECT_EQ(read.variantMap[i].second.threadGroupSize[0], c.kept[i]);
        }
    }
}

// A compute shader object on a stub device of the Metal renderer, with the
// global keyword space and state.
class ComputeShaderObjectTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Scope = std::make_unique<ComputeShaderTestScope>();
        // Registered so that a global keyword created after a shader has loaded still reaches that
        // shader; the keyword test with LATE_KEYWORD depends on it.
        SetGlobalKeywordRemapFunctions(nullptr, &RemapComputeShaderKeywords);
    }
    void TearDown() override
    {
        // The shaders are destroyed here, while the device members are still alive: the fixture's
        // own members are destroyed only after TearDown.
        m_Scope.reset();
        SetGlobalKeywordRemapFunctions(nullptr, nullptr);
    }
    ComputeShader& Make(std::vector<ComputeShaderPlatformVariant> variants) { return m_Scope->New(variants, "Test"); }
    static ComputeShaderPlatformVariant Variant(int32_t renderer, std::vector<ComputeShaderKernelParent> kernels, int32_t level = 0)
    {
        ComputeShaderPlatformVariant variant;
        variant.targetRenderer = renderer;
        variant.targetLevel = level;
        for (ComputeShaderKernelParent& kernel : kernels)
            variant.kernels.push_back(kernel);
        // Becomes constant buffer 0, the index that ScaleBiasKernel puts in cbVariantIndices.
        // Buffers a test appends later start at index 1.
        variant.constantBuffers.push_back(ScaleBiasParams());
        return variant;
    }
    static ComputeShaderKernelParent Named(const char* name, ComputeShaderKernelParent kernel)
    {
        // Works on its own copy, so one kernel can be built once and named differently per use.
        kernel.name.Init(name);
        return kernel;
    }

    struct MetalStub : StubGfxDevice
    {
        // The renderer is set during construction, so it is already Metal when m_DeviceScope makes
        // the device current. Shaders pick their platform variant by it.
        MetalStub() { m_Renderer = kGfxRendererMetal; }
    } m_Device;
    // Declared after m_Device because it refers to it; members are destroyed in reverse, so the
    // scope ends before the device goes.
    CurrentGfxDeviceScope m_DeviceScope{m_Device};
    std::unique_ptr<ComputeShaderTestScope> m_Scope;
    // Starts with the fixture, before SetUp, so messages logged while shaders are being made are
    // captured too.
    LogCapture m_Log;
};

TEST_F(ComputeShaderObjectTest, PlatformVariantOfTheDeviceAndKernelsByName)
{
    // The D3D11 entry must be skipped, and of the two Metal entries the earlier one wins. "Fill"
    // is then kernel 1 of that entry, and "Later" cannot be found because it belongs to the entry
    // that lost.
    ComputeShader& shader = Make({Variant(kGfxRendererD3D11, {Named("Other", ScaleBiasKernel())}),
                                  Variant(kGfxRendererMetal, {Named("First", ScaleBiasKernel()), Named("Fill", ScaleBiasKernel())}, 5),
                                  Variant(kGfxRendererMetal, {Named("Later", ScaleBiasKernel())}, 0)});
    EXPECT_EQ(shader.GetSelectedVariant()->targetLevel, 5) << "the first of the renderer, whatever its level";
    EXPECT_EQ(shader.FindKernel(FastPropertyName("Fill")), 1);
    EXPECT_EQ(shader.FindKernel(FastPropertyName("Later")), -1);
    EXPECT_TRUE(m_Log.Contains("Kernel 'Later' not found"));
    uint32_t sizes[3] = {};
    ASSERT_TRUE(shader.GetKernelThreadGroupSizes(1, sizes));
    // Packs the three sizes into one number: 64 * 100 + 1 * 10 + 1 = 6411.
    EXPECT_EQ(sizes[0] * 100 + sizes[1] * 10 + sizes[2], 6411u);
    // The selected variant has two kernels, so 2 is the first index out of range.
    EXPECT_FALSE(shader.GetKernelThreadGroupSizes(2, sizes));

    ComputeShader& none = Make({Variant(kGfxRendererD3D11, {Named("Other", ScaleBiasKernel())})});
    EXPECT_EQ(none.GetKernelCount(), 0);
    // One stored variant plus the appended one makes 2. The appended one has no kernels, hence the
    // count of 0 above.
    EXPECT_EQ(none.GetPlatformVariants().size(), 2u) << "an empty variant for the device was appended";
    EXPECT_EQ(none.FindKernel(FastPropertyName("Other")), -1);
}

TEST_F(ComputeShaderObjectTest, VariantsFollowLocalAndGlobalKeywords)
{
    ComputeShaderKernelParent kernel = ScaleBiasKernel({"", "FOG_LINEAR", "DIRECTIONAL", "DIRECTIONAL FOG_LINEAR", "LATE_KEYWORD"});
    kernel.localKeywords.push_back("FOG_LINEAR");
    kernel.globalKeywords.push_back("DIRECTIONAL");
    kernel.globalKeywords.push_back("LATE_KEYWORD");
    // The y size is the entry's index plus one. The lambda below subtracts the one again, which
    // leaves -1 free to mean that no variant was found.
    for (size_t i = 0; i < kernel.variantMap.size(); ++i)
        kernel.variantMap[i].second.threadGroupSize[1] = uint32_t(i + 1);
    ComputeShader& shader = Make({Variant(kGfxRendererMetal, {kernel})});
    // GetKernelThreadGroupSizes takes no state, so the lambda is called only with nullptr, for the
    // global state. The separate state further down is passed to GetKernelVariant directly.
    const auto chosen = [&](const GlobalShaderState* state) {
        const ComputeKernelVariant* variant = shader.GetKernelVariant(0, state);
        uint32_t sizes[3] = {};
        return variant != nullptr && shader.GetKernelThreadGroupSizes(0, sizes) ? int32_t(sizes[1]) - 1 : -1;
    };
    EXPECT_EQ(chosen(nullptr), 0);
    EXPECT_TRUE(shader.EnableKeyword("FOG_LINEAR"));
    // The kernel lists this name neither as a local nor as a global keyword, so the shader refuses
    // it.
    EXPECT_FALSE(shader.EnableKeyword("NOT_DECLARED"));
    EXPECT_EQ(chosen(nullptr), 1);
    GlobalShaderState& global = *GetGlobalShaderState();
    EnableGlobalKeywordByName("DIRECTIONAL", global.GetKeywords());
    // FOG_LINEAR was enabled first and DIRECTIONAL second, yet the text that is looked up has them
    // in alphabetical order.
    EXPECT_EQ(chosen(nullptr), 3) << "sorted: \"DIRECTIONAL FOG_LINEAR\"";
    // A command buffer's own state decides for the global keywords.
    GlobalShaderState own(MemLabelId::Shader);
    EXPECT_EQ(shader.GetKernelVariant(0, &own) != nullptr, true);
    EXPECT_TRUE(shader.DisableKeyword("FOG_LINEAR"));
    // With FOG_LINEAR off, only the global DIRECTIONAL is left, which is entry 2.
    EXPECT_EQ(chosen(nullptr), 2);
    // A global keyword first created after the shader loaded is remapped into it.
    global.GetKeywords().Disable(GetGlobalShaderKeywordSpace()->FindKeyword("DIRECTIONAL"));
    EnableGlobalKeywordByName("LATE_KEYWORD", global.GetKeywords());
    // DIRECTIONAL has to be off by now: no stored text combines it with LATE_KEYWORD, so leaving
    // it on would give -1 in place of 4.
    EXPECT_EQ(chosen(nullptr), 4);
    // The streamed part is evaluated only when the check fails, so entries()[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(m_Log.entries().empty()) << m_Log.entries()[0].message;
}

TEST_F(ComputeShaderObjectTest, OnceLoggedErrorsQuoteALongNameWhole)
{
    // The name is 1 + 600 * 2 = 1201 bytes long. The single leading byte puts the two-byte UTF-8
    // characters at odd offsets, so a cut at an even length would split one.
    std::string name = "x";
    for (int i = 0; i < 600; ++i)
        name += "\xC3\xA9";
    // Without this, the same message logged earlier in the process would keep this one from
    // appearing.
    ClearLogMessageOnce();
    LogCapture log;
    LogComputeErrorOnce(0, "Compute shader (%s): Property (%s) at kernel index (%i) is not set", name.c_str(), "_Result", 0);
    ASSERT_EQ(log.entries().size(), 1u);
    const std::string expected = "Compute shader (" + name + "): Property (_Result) at kernel index (0) is not set";
    EXPECT_EQ(log.entries()[0].message.size(), expected.size());
    // Compared as a plain bool, so a failure does not print both long strings.
    EXPECT_TRUE(log.entries()[0].message == expected);
}

// A keyword name may hold a zero byte: the variant is the one stored under all
// the bytes of the keyword text, never the one under the part before the zero.
TEST_F(ComputeShaderObjectTest, VariantTextsAreMatchedByAllTheirBytes)
{
    // The length is given because construction from a plain literal stops at the zero byte and
    // would yield "FOG".
    const std::string zeroNamed("FOG\0X", 5);
    struct Case
    {
        std::vector<std::string> texts;
        std::vector<std::string> enabled;
        int32_t chosen; // index into texts, -1: no variant
    };
    // The third case enables a keyword whose text is not stored: the result must be no variant,
    // with no fall back to "FOG" or to the empty text.
    const Case cases[] = {
        {{"", "FOG", zeroNamed}, {zeroNamed}, 2},
        {{"", zeroNamed, "FOG"}, {"FOG"}, 2},
        {{"", "FOG"}, {zeroNamed}, -1},
        {{"", "FOG"}, {"FOG"}, 1},
    };
    for (const Case& c : cases)
    {
        ComputeShaderKernelParent kernel = ScaleBiasKernel(c.texts);
        for (size_t i = 0; i < c.texts.size(); ++i)
        {
            // ScaleBiasKernel fills the key through c_str(), which ends at the zero byte, so the
            // key is written again here with its full length.
            kernel.variantMap[i].first = core::string(c.texts[i].data(), c.texts[i].size());
            kernel.variantMap[i].second.threadGroupSize[1] = uint32_t(i + 1);
        }
        // Both names are declared in each case, so EnableKeyword succeeds even where no variant is
        // stored for the keyword.
        kernel.localKeywords.push_back(core::string("FOG"));
        kernel.localKeywords.push_back(core::string(zeroNamed.data(), zeroNamed.size()));
        ComputeShader& shader = Make({Variant(kGfxRendererMetal, {kernel})});
        for (const std::string& name : c.enabled)
            EXPECT_TRUE(shader.EnableKeyword(core::string_ref(name.data(), name.size())));
        uint32_t sizes[3] = {};
        // No GetKernelVariant call comes first: asking for the sizes selects the variant itself,
        // and fails when there is none.
        const int32_t chosen = shader.GetKernelThreadGroupSizes(0, sizes) ? int32_t(sizes[1]) - 1 : -1;
        EXPECT_EQ(chosen, c.chosen) << c.texts.size() << " texts, first enabled of " << c.enabled[0].size() << " bytes";
    }
}

TEST_F(ComputeShaderObjectTest, MissingVariantLogsOncePerText)
{
    // Only the empty text has a variant, so enabling the declared keyword leaves the kernel
    // without a match.
    ComputeShaderKernelParent kernel = ScaleBiasKernel({""});
    kernel.localKeywords.push_back("ONLY_LOCAL");
    ComputeShader& shader = Make({Variant(kGfxRendererMetal, {kernel})});
    shader.EnableKeyword("ONLY_LOCAL");
    EXPECT_EQ(shader.GetKernelVariant(0, nullptr), nullptr);
    // The second lookup fails like the first but must not log again, so one entry is expected. The
    // fixture's scope cleared the once-only memory, so earlier tests cannot have used the message
    // up.
    EXPECT_EQ(shader.GetKernelVariant(0, nullptr), nullptr);
    ASSERT_EQ(m_Log.entries().size(), 1u);
    EXPECT_EQ(m_Log.entries()[0].message, "Compute shader (Test): Can't find kernel (0) variant with keywords: ONLY_LOCAL");
    EXPECT_FALSE(shader.IsSupported(0));
    EXPECT_EQ(shader.GetKernelTextureDimension(0, FastPropertyName("x")), -1);
}

TEST_F(ComputeShaderObjectTest, ParameterValuesAndBindings)
{
    ComputeShader& shader = Make({Variant(kGfxRendererMetal, {ScaleBiasKernel()})});
    const uint8_t wide[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t narrow[4] = {9, 9, 9, 9};
    // "scale" is a single uint in Params, so the first call passes more bytes than it needs; the
    // second replaces them with a shorter value.
    shader.SetParameterData(FastPropertyName("scale"), sizeof(wide), wide);
    shader.SetParameterData(FastPropertyName("scale"), sizeof(narrow), narrow);
    EXPECT_TRUE(shader.SetKernelParam(0, FastPropertyName("values"), 5));
    // The shader has only kernel 0. Index 3 is refused with a message and must not be used to
    // reach a kernel.
    EXPECT_FALSE(shader.SetKernelParam(3, FastPropertyName("values"), 5));
    EXPECT_TRUE(m_Log.Contains("Kernel index (3) out of range"));
    EXPECT_FALSE(shader.SetKernelTextureParam(3, FastPropertyName("tex"), 1, 2, 0, false));
    // The round trip of the object keeps the stored variants.
    dynamic_array<uint8_t> bytes = WriteObject(shader);
    // Made through the scope, so it is destroyed with the others. It holds no variants until the
    // read fills them in, which is why AwakeFromLoad comes only afterwards.
    ComputeShader* copy = &m_Scope->NewEmpty();
    ASSERT_TRUE(ReadObject(bytes, *copy));
    copy->AwakeFromLoad(0);
    EXPECT_EQ(copy->FindKernel(FastPropertyName("Fill")), 0);
    EXPECT_EQ(std::string(copy->GetName()), "Test");
}
// A Metal device that makes programs and keeps the textures of the last resource binding.
struct ComputeStub : StubGfxDevice
{
    ComputeStub() { m_Renderer = kGfxRendererMetal; }
    // The stub's own address serves as the program: a non-null result is enough for the kernel to
    // count as created.
    GfxComputeProgram CreateComputeProgram(const ComputeProgramData&) override { return this; }
    void SetComputeResources(const ComputeResourceBindings& bindings) override
    {
        // Replaces the previous list, so a test sees one binding and not the sum of several
        // dispatches.
        textures.clear();
        for (int32_t i = 0; i < bindings.textureCount; ++i)
            textures.push_back(bindings.textures[i].texture);
    }
    std::vector<TextureID> textures;
};

// A kernel keeps the texture id it was given, and the global sheet the id set
// on it, after the texture is destroyed; once the id names a new texture a
// dispatch must not bind that one: the texture, read or written by the kernel,
// counts as not set until the new texture is given.
TEST_F(ComputeShaderObjectTest, ATextureIdHandedToAnotherTextureIsNotBoundByADispatch)
{
    ComputeStub device;
    CurrentGfxDeviceScope scope(device);
    // Puts the capability bits back when the test ends, including when an ASSERT leaves it early.
    const RestoreOnExit restoreCaps(GetGraphicsCaps().shaderCaps);
    GetGraphicsCaps().shaderCaps |= kShaderRequireCompute;
    const FastPropertyName source("_Source");
    TextureNameSet names{source, FastPropertyName(), FastPropertyName(), FastPropertyName()};
    struct Case
    {
        const char* where;
        bool onKernel;
        bool output;
    };
    // The four cases cross where the id is kept, on the kernel or in the global sheet, with
    // whether the kernel reads or writes the texture.
    for (const Case& c : {Case{"kernel binding", true, false}, Case{"global sheet", false, false}, Case{"kernel output", true, true},
                          Case{"global sheet output", false, true}})
    {
        SCOPED_TRACE(c.where);
        ComputeShaderKernelParent kernel = ScaleBiasKernel();
        // Textures that a kernel writes are declared in outBuffers as well. Binding 1 is used
        // there because "values" already holds 0 in that list.
        if (c.output)
            kernel.variantMap[0].second.outBuffers.push_back(Resource("_Source", 1));
        else
            kernel.variantMap[0].second.textures.push_back(Resource("_Source", 0));
        ComputeShader& shader = Make({Variant(kGfxRendererMetal, {kernel})});
        // "values" must be set too, otherwise the dispatch would be refused for that property and
        // say nothing about _Source.
        ASSERT_TRUE(shader.SetKernelParam(0, FastPropertyName("values"), 5));
        const auto bind = [&](Texture2D* texture) {
            if (c.onKernel)
                shader.SetKernelTextureParam(0, source, texture->GetTextureID(), 2, 0, false);
            else
                GetGlobalShaderState()->SetTexture(names, texture);
        };
        auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        const TextureID goneId = gone->GetTextureID();
        // The device is given buffers only for what a kernel writes.
        const std::vector<TextureID> bound = c.output ? std::vector<TextureID>{} : std::vector<TextureID>{goneId};
        bind(gone);
        ASSERT_TRUE(shader.Dispatch(0, 1, 1, 1, nullptr));
        EXPECT_EQ(device.textures, bound);

        Object::DestroyAndUnregister(gone);
        // The new texture gets the very id that the kernel or the sheet still holds, so comparing
        // ids alone would take it for the old one.
        Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
        ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";
        // Emptied first, so the check below proves that the refused dispatch bound no texture at
        // all.
        device.textures.clear();
        {
            LogCapture log;
            // The four cases log the same text, so without clearing only the first of them would
            // see it.
            ClearLogMessageOnce();
            EXPECT_FALSE(shader.Dispatch(0, 1, 1, 1, nullptr)) << "the texture that took the id would be bound";
            EXPECT_TRUE(log.Contains("Compute shader (Test): Property (_Source) at kernel index (0) is not set"));
            EXPECT_TRUE(device.textures.empty());
        }
        // Giving the same id again, now for the new texture, has to make it valid: the refusal
        // must not stick to the id.
        bind(taker);
        ASSERT_TRUE(shader.Dispatch(0, 1, 1, 1, nullptr));
        EXPECT_EQ(device.textures, bound) << "the new texture, given, is bound";
        Object::DestroyAndUnregister(taker);
    }
}

// A resource bound only through the state of one dispatch (a command buffer's
// own) is not bound to the next dispatch whose state lacks it: that dispatch
// finds it not set, as if it had never been given.
TEST_F(ComputeShaderObjectTest, AResourceOfAnEarlierDispatchsStateIsNotBoundWithoutIt)
{
    ComputeStub device;
    CurrentGfxDeviceScope scope(device);
    const RestoreOnExit restoreCaps(GetGraphicsCaps().shaderCaps);
    GetGraphicsCaps().shaderCaps |= kShaderRequireCompute;
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each case can carry its
        // own declaring and giving step.
        void (*declare)(ComputeShaderKernel&, const char* name);
        void (*give)(GlobalShaderState&, FastPropertyName name);
    };
    const auto asTexture = [](GlobalShaderState& state, FastPropertyName name) { state.SetTextureRaw(name, 77, 2, 0); };
    const auto asBuffer = [](GlobalShaderState& state, FastPropertyName name) { state.SetBuffer(name, 9, 0); };
    // The last two cases both declare an outBuffers entry; whether the state gives a texture or a
    // buffer for it is the difference. The binding numbers keep clear of 0 and 1, which "values"
    // and "Params" use.
    const Case cases[] = {
        {"_Source", [](ComputeShaderKernel& k, const char* name) { k.textures.push_back(Resource(name, 2)); }, asTexture},
        {"input", [](ComputeShaderKernel& k, const char* name) { k.inBuffers.push_back(Resource(name, 4)); }, asBuffer},
        {"_Target", [](ComputeShaderKernel& k, const char* name) { k.outBuffers.push_back(Resource(name, 5)); }, asTexture},
        {"_Output", [](ComputeShaderKernel& k, const char* name) { k.outBuffers.push_back(Resource(name, 6)); }, asBuffer},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComputeShaderKernelParent kernel = ScaleBiasKernel();
        c.declare(kernel.variantMap[0].second, c.name);
        ComputeShader& shader = Make({Variant(kGfxRendererMetal, {kernel})});
        ASSERT_TRUE(shader.SetKernelParam(0, FastPropertyName("values"), 5));
        GlobalShaderState own(MemLabelId::Shader);
        c.give(own, FastPropertyName(c.name));
        // This dispatch has to succeed first, so that the kernel has once been run with the
        // resource that the next one lacks.
        ASSERT_TRUE(shader.Dispatch(0, 1, 1, 1, &own));

        // Both are cleared, so the message found below can only come from the dispatch that
        // follows.
        ClearLogMessageOnce();
        m_Log.Clear();
        EXPECT_FALSE(shader.Dispatch(0, 1, 1, 1, nullptr)) << "the earlier state's resource would be bound";
        EXPECT_TRUE(m_Log.Contains(std::string("Compute shader (Test): Property (") + c.name + ") at kernel index (0) is not set"));
        // Shows that the refusal was for that dispatch only and did not make the kernel invalid
        // for good.
        EXPECT_TRUE(shader.Dispatch(0, 1, 1, 1, &own)) << "given again";
    }
}
} // namespace

namespace
{
// The kernel's constant buffers share one block whose offsets and size are 32
// bits wide: stored byte sizes that add up past that cannot be laid out, and
// a dispatch must refuse the kernel rather than write where the wrapped
// offsets point.
TEST_F(ComputeShaderObjectTest, ConstantBuffersTooLargeForOneBlockMakeTheKernelInvalid)
{
    ComputeStub device;
    CurrentGfxDeviceScope scope(device);
    const RestoreOnExit restoreCaps(GetGraphicsCaps().shaderCaps);
    GetGraphicsCaps().shaderCaps |= kShaderRequireCompute;
    ComputeShaderPlatformVariant variant = Variant(kGfxRendererMetal, {ScaleBiasKernel()});
    for (const char* name : {"HugeA", "HugeB"})
    {
        // Variant() already added Params as buffer 0, so these two become buffers 1 and 2.
        ComputeShaderCB& huge = variant.constantBuffers.emplace_back();
        huge.name.Init(name);
        huge.byteSize = 0x7FFFFFF8;
    }
    // Params last: 2 x 0x7FFFFFF8 + 16 bytes is exactly 2^32.
    ComputeShaderKernel& compiled = variant.kernels[0].variantMap[0].second;
    // Both lists are emptied and refilled together, because entry i of one belongs to entry i of
    // the other.
    compiled.cbVariantIndices.clear();
    compiled.cbs.clear();
    // In this order HugeA starts at 0, HugeB at 0x7FFFFFF8 and Params at 0xFFFFFFF0. The end is
    // 0x100000000, which wraps to 0 in 32 bits, so a wrapped total would look like an empty block.
    for (uint32_t index : {1u, 2u, 0u})
    {
        compiled.cbVariantIndices.push_back(index);
        compiled.cbs.push_back(Resource("Params", int32_t(index)));
    }
    ComputeShader& shader = Make({variant});
    ASSERT_TRUE(shader.SetKernelParam(0, FastPropertyName("values"), 5));
    EXPECT_FALSE(shader.Dispatch(0, 1, 1, 1, nullptr));
    // The total is reported unwrapped, so the sum has to be made in more than 32 bits.
    EXPECT_TRUE(m_Log.Contains("take 4294967296 bytes, more than one block holds"));
    EXPECT_TRUE(m_Log.Contains("Kernel at index (0) is invalid"));
}
} // namespace
