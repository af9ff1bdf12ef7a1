/*
 * Builds Metal programs from hand-made blobs and checks the functions, remap lines, counter slots
 * and failure messages that result. The fixture passes one device to each program, keeps the
 * programs for deletion at teardown, and collects console text so that tests can look for errors
 * in it. Programs are made first and then asked for functions by remap word, which may compile the
 * source again. The tests of remap text and tessellation defaults call plain functions and need no
 * device.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/vulkan/Library.h"

namespace
{
const char* const kVertexSource =
    "#pragma stage(vertex) vert\n"
    "layout(location = 0) in vec4 position;\n"
    "void main() { gl_Position = position; }\n";

// Compiles with and without the remap lines; with them, output 0 goes where the table says.
const char* const kRemappedFragmentSource =
    "#pragma stage(fragment) frag\n"
    "layout(location = 0) out vec4 color;\n"
    "#ifdef XLT_REMAP_O\n"
    "const int remapOut[8] = XLT_REMAP_O;\n"
    "#endif\n"
    "void main() {\n"
    "#ifdef XLT_REMAP_O\n"
    "    color = vec4(float(remapOut[0]));\n"
    "#else\n"
    "    color = vec4(1.0);\n"
    "#endif\n"
    "}\n";

// Works on its own copy, so the caller's bytes keep their length. A size above the current one
// would pad with zeros instead of cutting.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Global because the print hook is a plain function pointer with no object behind it. Text piles
// up until a test or SetUp clears it.
std::string s_Console;
// A message longer than 4095 characters is cut here, so a search in s_Console cannot find what lay
// beyond that.
int32_t RecordConsole(int32_t, const char* format, va_list args)
{
    char line[4096];
    std::vsnprintf(line, sizeof(line), format, args);
    s_Console += line;
    return 0;
}

class GpuProgramMetalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A raw pointer: the metal member keeps the device alive until after TearDown has deleted
        // the programs.
        info.device = metal.get();
        s_Console.clear();
        SetConsolePrintHook(&RecordConsole);
    }
    void TearDown() override
    {
        SetConsolePrintHook(nullptr);
        for (GpuProgram* program : programs)
            VISTREL_DELETE(program, MemLabelId::GfxDevice);
    }
    // Tests often pass a temporary blob, yet GetFunction may compile later, so a program cannot
    // rely on the blob's memory after creation. Programs that failed to build are recorded for
    // deletion too.
    GpuProgramMetal* Make(int32_t type, const std::vector<uint8_t>& blob, const GpuProgramCreationData& data = {})
    {
        GpuProgram* program = CreateGpuProgramMetal(type, blob.data(), blob.size(), data, info);
        programs.push_back(program);
        return static_cast<GpuProgramMetal*>(program);
    }

    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    MetalProgramDeviceInfo info;
    std::vector<GpuProgram*> programs;
};
}  // namespace

TEST_F(GpuProgramMetalTest, BlobCompilesToOneCachedFunctionPerRemapWord)
{
    GpuProgramMetal* vertex = Make(kGpuProgramMetalVertex, MakeProgramBlob("vert", kVertexSource, kMetalProgramSeparateCounters));
    ASSERT_TRUE(vertex->IsSupported()) << s_Console;
    EXPECT_TRUE(vertex->HasStage(1));
    EXPECT_FALSE(vertex->HasStage(2));
    EXPECT_FALSE(vertex->HasStage(4));
    EXPECT_EQ(vertex->GetOutputMask(), 0xFu);
    // The two arguments may be evaluated in either order, and at() throws on a missing key, so
    // creation itself must already have cached the no-remap function.
    EXPECT_EQ(vertex->GetFunction(kMetalNoRemap), vertex->functions.at(kMetalNoRemap).get());
    EXPECT_EQ(vertex->GetPatchKernel(), nullptr);

    GpuProgramMetal* fragment = Make(kGpuProgramMetalFragment, MakeProgramBlob("frag", kRemappedFragmentSource, kMetalProgramSeparateCounters));
    ASSERT_TRUE(fragment->IsSupported()) << s_Console;
    EXPECT_TRUE(fragment->HasStage(2));
    // Remap word 0 is a real remap: it compiles a second function with the remap lines.
    MTLFunction* remapped = fragment->GetFunction(0);
    ASSERT_NE(remapped, nullptr) << s_Console;
    EXPECT_NE(remapped, fragment->GetFunction(kMetalNoRemap));
    EXPECT_EQ(fragment->GetFunction(0), remapped);
    // Three lookups with two different remap words leave two entries: asking for word 0 again adds
    // nothing.
    EXPECT_EQ(fragment->functions.size(), 2u);
    EXPECT_NE(vertex->GetSerial(), fragment->GetSerial());
}

TEST_F(GpuProgramMetalTest, RemapLinesCarryTheEightInputThenEightOutputEntries)
{
    EXPECT_EQ(BuildMetalLibrarySource("body", kMetalNoRemap), "body");
    EXPECT_EQ(BuildMetalLibrarySource("body", 0),
              "#define XLT_REMAP_I {0,0,0,0,0,0,0,0}\n#define XLT_REMAP_O {0,0,0,0,0,0,0,0}\nbody");
    // Each entry is four bits, lowest first: bits 0 to 3 give input 0 the value 0, and bits 32 to
    // 35 give output 0 the value 8.
    EXPECT_EQ(BuildMetalLibrarySource("body", 0xFEDCBA9876543210ull),
              "#define XLT_REMAP_I {0,1,2,3,4,5,6,7}\n#define XLT_REMAP_O {8,9,10,11,12,13,14,15}\nbody");
}

// The NoContraction decorations of a compiled function's module.
size_t CountExactResults(MTLFunction* function)
{
    constexpr uint32_t kDecorate = 71, kNoContraction = 42;
    const std::vector<uint32_t>& words = static_cast<mtlvk::Function*>(function)->compiled().spirv;
    size_t count = 0;
    // A SPIR-V module starts with five header words. Each instruction's first word then holds its
    // length in the high half and its opcode in the low half: 0x00030047 is three words long with
    // opcode 71. The decoration follows the target id, hence i + 2. A length of zero ends the
    // walk, which would otherwise never advance.
    for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16)
        count += (words[i] & 0xffff) == kDecorate && words[i + 2] == kNoContraction;
    return count;
}

TEST_F(GpuProgramMetalTest, TheFastMathMarkerAnywhereInTheSourceMakesTheArithmeticExact)
{
    const std::string body = "layout(location = 0) in vec4 tint;\n"
                             "layout(location = 0) out vec4 color;\n"
                             "void main() { color = tint * tint.w + tint.x; }\n";
    struct Case
    {
        const char* what;
        std::string source;
        bool exact;
    } cases[] = {
        {"no marker", "#pragma stage(fragment) frag\n" + body, false},
        {"marker in a comment", "// ZEROZA_DISABLE_FASTMATH\n#pragma stage(fragment) frag\n" + body, true},
        {"marker in the entry point", "#pragma stage(fragment) frag\n/* ZEROZA_DISABLE_FASTMATH */\n" + body, true},
    };
    for (const Case& c : cases)
    {
        GpuProgramMetal* fragment = Make(kGpuProgramMetalFragment, MakeProgramBlob("frag", c.source, kMetalProgramSeparateCounters));
        ASSERT_TRUE(fragment->IsSupported()) << c.what << ": " << s_Console;
        // Word 0 compiles separately with define lines put in front of the source, so the marker
        // has to take effect in that build too.
        for (uint64_t remapWord : {kMetalNoRemap, uint64_t(0)})
        {
            MTLFunction* function = fragment->GetFunction(remapWord);
            ASSERT_NE(function, nullptr) << c.what;
            EXPECT_EQ(CountExactResults(function) > 0, c.exact) << c.what << ", remap word " << remapWord;
        }
    }
}

TEST_F(GpuProgramMetalTest, ProgramsThatCannotBeBuiltAreMarkedNotSupported)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> blob;
        const char* console;
    } cases[] = {
        {"compile error", MakeProgramBlob("frag", "#pragma stage(fragment) frag\nvoid main() { undefined_call(); }\n", kMetalProgramSeparateCounters),
         "'undefined_call'"},
        {"missing entry point", MakeProgramBlob("other", kVertexSource, kMetalProgramSeparateCounters),
         "Metal: Failed to get shader entry point 'other'"},
        {"malformed blob", Truncated(MakeProgramBlob("vert", kVertexSource, 0), 40), "is malformed"},
    };
    for (const Case& c : cases)
    {
        // Without this, the source printed by the first case would still be found in the later
        // ones.
        s_Console.clear();
        GpuProgramMetal* program = Make(kGpuProgramMetalFragment, c.blob);
        EXPECT_FALSE(program->IsSupported()) << c.what;
        EXPECT_EQ(program->GetFunction(kMetalNoRemap), nullptr) << c.what;
        EXPECT_NE(s_Console.find(c.console), std::string::npos) << c.what << ": " << s_Console;
        // A compile error prints the whole source after the compiler's messages.
        const bool printsSource = s_Console.find("void main() { undefined_call(); }") != std::string::npos;
        // Wrapped in std::string to compare text; two const char pointers would compare addresses.
        EXPECT_EQ(printsSource, std::string(c.what) == "compile error") << c.what;
    }
}

TEST_F(GpuProgramMetalTest, CounterSlotsComeFromBindWordsOrFromTheSourceRewrite)
{
    GpuProgramParamBlock params;
    // The shift binds before the or, giving 0x40002: buffer slot 2 in the low half, counter slot 4
    // in the high half. The plain buffer below has an empty high half, so its remap entry stays 0.
    AddBufferParam(params, "_Counted", 2 | 4 << 16, 1, nullptr);
    AddBufferParam(params, "_Plain", 1, 1, nullptr);
    GpuProgramCreationData data;
    data.params = &params;

    GpuProgramMetal* separate = Make(kGpuProgramMetalVertex, MakeProgramBlob("vert", kVertexSource, kMetalProgramSeparateCounters), data);
    EXPECT_EQ(separate->counterRemap[2], 4);
    EXPECT_EQ(separate->counterRemap[1], 0);

    // Without the flag the source goes through the rewrite; nothing to rewrite here.
    GpuProgramParamBlock* upgraded = nullptr;
    data.upgradedParams = &upgraded;
    GpuProgramMetal* legacy = Make(kGpuProgramMetalVertex, MakeProgramBlob("vert", kVertexSource, 0), data);
    EXPECT_TRUE(legacy->IsSupported());
    // The same params are passed as before, but without the flag their bind words do not fill the
    // table. The flag is set on the program's header afterwards even so.
    EXPECT_EQ(legacy->counterRemap[2], 0);
    EXPECT_NE(legacy->header.flags & kMetalProgramSeparateCounters, 0u);
    EXPECT_EQ(upgraded, nullptr);
}

TEST(ApplyTessellationDefaults, OpenFieldsAreFilledAndOddFactorsRaised)
{
    // The first three fields go in, the last two are expected. A factor of 7 rises to 8 and 1 to
    // 2, while 0 counts as open and becomes 64. Open patch counts shrink as control points grow,
    // 10 for three and 8 for four; with no control points the count stays 0. A count already set,
    // such as 2, is kept.
    struct Case
    {
        uint32_t maxTessFactor, patchesPerThreadgroup;
        int32_t controlPoints;
        uint32_t factor, patches;
    } cases[] = {
        {7, 0, 3, 8, 10},
        {0, 0, 4, 64, 8},
        {16, 2, 4, 16, 2},
        {1, 0, 0, 2, 0},
    };
    for (const Case& c : cases)
    {
        MetalProgramBlobHeader header;
        header.maxTessFactor = c.maxTessFactor;
        header.patchesPerThreadgroup = c.patchesPerThreadgroup;
        ApplyTessellationDefaults(header, c.controlPoints);
        EXPECT_EQ(header.maxTessFactor, c.factor) << c.maxTessFactor;
        EXPECT_EQ(header.patchesPerThreadgroup, c.patches) << c.controlPoints;
    }
}
