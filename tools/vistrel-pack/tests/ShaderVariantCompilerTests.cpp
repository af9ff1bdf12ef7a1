// The layouts the packer reads from a shader source's entry points, which
// must be those of the entry points the device compiles from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/tests/HeapWatch.h"
#include "tools/vistrel-pack/ShaderVariantCompiler.h"

namespace
{
    const char* const kVertex = "#pragma stage(vertex) vert\n"
                                "layout(location = 0) in vec3 position;\n"
                                "void main() { gl_Position = vec4(position, 1.0); }\n";
    const char* const kFragment = "#pragma stage(fragment) frag\n"
                                  "layout(set = 0, binding = 0) uniform Tint { vec4 _Color; };\n"
                                  "layout(location = 0) out vec4 colour;\n"
                                  "void main() { colour = _Color; }\n";

    // The names of what reflection found, so a stage read from the wrong lines shows.
    std::string Describe(const StageLayout& layout)
    {
        std::string out = layout.entry;
        for (const StageInput& input : layout.inputs)
            out += " in " + input.name;
        for (const StageBlock& block : layout.blocks)
        {
            out += " block " + block.name + ":";
            for (const StageMember& member : block.members)
                out += " " + member.name;
        }
        return out;
    }
}

// Commented-out version and stage lines are comments to the device; the
// packer reads the same entry points from the same lines.
TEST(VistrelPackShaderVariants, CommentedDirectivesLeaveTheEntryPointsAsTheDeviceCompilesThem)
{
    const struct
    {
        const char* name;
        std::string source;
    } kCases[] = {
        { "version in a line comment", std::string("// #version 310 es was the old target\n#version 450\n") + kVertex + kFragment },
        { "version in a block comment", std::string("/* #version 310 es\n*/\n#version 450\n") + kVertex + kFragment },
        { "version after code on its line", std::string("#version 450\nconst int a = 1; // then #version 310 es\n") + kVertex + kFragment },
        { "old entry point in a block comment",
          std::string("#version 450\n/*\n#pragma stage(fragment) frag\nlayout(location = 0) out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n*/\n") +
              kVertex + kFragment },
        { "stage line commented inside an entry point",
          std::string("#version 450\n") + kVertex + "/* old:\n#pragma stage(vertex) oldVert\n*/\n" + kFragment },
    };
    for (const auto& test : kCases)
    {
        StageLayout vertex, fragment;
        std::string error;
        const bool compiled = CompileShaderVariant(test.source, {}, "vert", "frag", vertex, fragment, error);
        EXPECT_TRUE(compiled) << test.name << ": " << error;
        if (compiled)
        {
            EXPECT_EQ(Describe(vertex), "vert in position") << test.name;
            EXPECT_EQ(Describe(fragment), "frag block Tint: _Color") << test.name;
        }
    }
}

// A variant's keywords are defined ahead of the source; an error still names
// the line of the source file the author wrote it on.
TEST(VistrelPackShaderVariants, ACompileErrorNamesItsSourceLineWhateverTheKeywords)
{
    const std::string source = std::string("#version 450\n") + kVertex +
                               "#pragma stage(fragment) frag\n"
                               "layout(location = 0) out vec4 colour;\n"
                               "void main() { colour = vec4(1.0) }\n";
    const std::vector<std::string> kKeywordSets[] = { {}, { "A" }, { "A", "B", "C" } };
    for (const std::vector<std::string>& keywords : kKeywordSets)
    {
        StageLayout vertex, fragment;
        std::string error;
        EXPECT_FALSE(CompileShaderVariant(source, keywords, "vert", "frag", vertex, fragment, error));
        EXPECT_NE(error.find("frag:7: error"), std::string::npos) << keywords.size() << " keywords: " << error;
    }
}

// The layout is read from the variant its keywords make.
TEST(VistrelPackShaderVariants, TheLayoutIsThatOfTheVariantsKeywords)
{
    const std::string source = std::string("#version 450\n") + kVertex +
                               "#pragma stage(fragment) frag\n"
                               "#ifdef TINTED\n"
                               "layout(set = 0, binding = 0) uniform Tint { vec4 _Color; };\n"
                               "#endif\n"
                               "layout(location = 0) out vec4 colour;\n"
                               "#ifdef TINTED\n"
                               "void main() { colour = _Color; }\n"
                               "#else\n"
                               "void main() { colour = vec4(1.0); }\n"
                               "#endif\n";
    const struct
    {
        std::vector<std::string> keywords;
        const char* fragment;
    } kCases[] = { { {}, "frag" }, { { "TINTED" }, "frag block Tint: _Color" } };
    for (const auto& test : kCases)
    {
        StageLayout vertex, fragment;
        std::string error;
        ASSERT_TRUE(CompileShaderVariant(source, test.keywords, "vert", "frag", vertex, fragment, error)) << error;
        EXPECT_EQ(Describe(fragment), test.fragment) << test.keywords.size() << " keywords";
    }
}

// The layouts need the text of two entry points only, but every entry point's
// whole text was built first, each with its own copy of the shared lines:
// memory grew with the size of the prelude times the number of entry points.
TEST(VistrelPackShaderVariants, ASourceOfManyEntryPointsAfterALongPreludeIsReadInMemoryGrowingWithItsSize)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "the heap cannot be watched in this build";
    const size_t count = 200;
    std::string source = "#version 450\n/*" + std::string(128 << 10, ' ') + "*/\n" + kVertex + kFragment;
    for (size_t i = 0; i < count; ++i)
        source += "#pragma stage(compute) f" + std::to_string(i) + "\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    StageLayout vertex, fragment;
    std::string error;
    // The compiler and reflection set themselves up on first use, some megabytes for the process.
    ASSERT_TRUE(CompileShaderVariant(std::string("#version 450\n") + kVertex + kFragment, {}, "vert", "frag", vertex, fragment, error))
        << error;
    HeapWatch::Start();
    const bool compiled = CompileShaderVariant(source, {}, "vert", "frag", vertex, fragment, error);
    const int64_t peak = HeapWatch::Peak();
    HeapWatch::Stop();
    ASSERT_TRUE(compiled) << error;
    EXPECT_EQ(Describe(fragment), "frag block Tint: _Color");
    // Copies of the source and the compiler's own work, but not a prelude an entry point.
    EXPECT_LT(peak, static_cast<int64_t>(16 * source.size())) << "source of " << source.size() << " bytes";
}
