#include "sdk/apple/metal/tests/MetalFixture.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/apple/metal/vulkan/Device.h"
#include "sdk/apple/metal/vulkan/ShaderCompiler.h"
#include "sdk/tests/HeapWatch.h"

namespace {

TEST_F(Metal, DeviceReportsFamilyAndLimits) {
  EXPECT_EQ(MTLCreateSystemDefaultDevice(), device.get());
  EXPECT_FALSE(device->name().empty());
  // Not an Apple GPU: no family and no feature set is reported.
  for (NSInteger family = MTLGPUFamilyApple1; family <= MTLGPUFamilyApple7; ++family)
    EXPECT_FALSE(device->supportsFamily(family)) << family;
  for (NSUInteger featureSet : {0ul, 1ul, 4ul, 11ul, 16ul}) EXPECT_FALSE(device->supportsFeatureSet(featureSet)) << featureSet;
  EXPECT_TRUE(device->supportsTextureSampleCount(1));
  EXPECT_TRUE(device->supportsTextureSampleCount(4));
  EXPECT_FALSE(device->supportsTextureSampleCount(3));
  EXPECT_NE(device->supportedUsageOfPixelFormat(MTLPixelFormatBGRA8Unorm) & MTLTextureUsageRenderTarget, 0u);
  NSErrorPtr error;
  EXPECT_FALSE(MTLCaptureManager::sharedCaptureManager().startCaptureWithDescriptor({}, &error));
  EXPECT_TRUE(error && !error->localizedDescription().empty());
}

TEST_F(Metal, LibraryErrorsAreReadable) {
  struct Case {
    std::string source;
    const char* expected;  // part of the error text
  } cases[] = {
      {"#version 450\n#pragma stage(fragment) broken\nvoid main() { undefined_call(); }\n", "broken:3: error: 'undefined_call'"},
      {"#version 450\nvoid main() {}\n", "no entry point"},
      {"#pragma stage(geometry) g\nvoid main() {}\n", "unknown stage 'geometry'"},
      {"#pragma stage(vertex) f\nvoid main() { gl_Position = vec4(0); }\n#pragma stage(fragment) f\nvoid main() {}\n",
       "line 3: entry point 'f' is already defined on line 1"},
      {"#pragma stage(compute) c\nlayout(local_size_x = 1) in;\nlayout(set = 1, binding = 0) buffer B { uint b[]; };\n"
       "void main() { b[0] = 1u; }\n",
       "buffers belong in set 0"},
      {"#pragma stage(fragment) f\nlayout(set = 2, binding = 20) uniform sampler s;\nlayout(set = 1, binding = 0) uniform texture2D t;\n"
       "layout(location = 0) out vec4 c;\nvoid main() { c = texture(sampler2D(t, s), vec2(0)); }\n",
       "binding below 16"},
      {"#pragma stage(fragment) f\nlayout(set = 1, binding = 20) uniform sampler2D t;\n"
       "layout(location = 0) out vec4 c;\nvoid main() { c = texture(t, vec2(0)); }\n",
       "combined texture samplers belong in set 1 with a binding below 16"},
      // One slot holds one resource: two of one stage in it would be two descriptors of one binding.
      {"#pragma stage(fragment) f\nlayout(set = 1, binding = 3) uniform texture2D t;\n"
       "layout(set = 1, binding = 3) uniform sampler2D u;\nlayout(set = 2, binding = 0) uniform sampler s;\n"
       "layout(location = 0) out vec4 c;\nvoid main() { c = texture(sampler2D(t, s), vec2(0)) + texture(u, vec2(0)); }\n",
       "texture slot 3 is taken twice"},
      // Stage lines are recognised with any spacing; without the space after
      // "pragma" the line is ordinary source. Very long lines must not exhaust the stack.
      {" #  pragma\tstage ( geometry )  g \nvoid main() {}\n", "unknown stage 'geometry'"},
      {"#pragmastage(vertex) v\nvoid main() {}\n", "no entry point"},
      {std::string(200000, ' ') + "\nvoid main() {}\n", "no entry point"},
      {"#pragma stage(geometry) " + std::string(200000, 'g') + "\nvoid main() {}\n", "unknown stage 'geometry'"},
  };
  for (const Case& c : cases) {
    NSErrorPtr error;
    EXPECT_FALSE(device->newLibraryWithSource(c.source, MTLCompileOptions(), &error)) << c.source.substr(0, 80);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), MTLLibraryErrorDomain);
    EXPECT_EQ(error->code(), MTLLibraryErrorCompileFailure);
    EXPECT_NE(describe(error).find(c.expected), std::string::npos) << describe(error);
  }
}

// The compiler's messages name the line of the source the author wrote, in
// the shared lines as in each entry point, wherever the version line stands.
TEST_F(Metal, LibraryErrorsNameTheLineOfTheSource) {
  const std::string bad = "int q = undefined_name;\n";
  const std::string vertex = "#pragma stage(vertex) v\nvoid main() { gl_Position = vec4(0); }\n";
  struct Case {
    const char* what;
    std::string source;
    const char* expected;
  } cases[] = {
      {"shared lines without a version line", "// shared\n" + bad + vertex, "v:2: error: 'undefined_name'"},
      {"shared lines after a late version line", "// shared\n#version 450\n" + bad + vertex, "v:3: error: 'undefined_name'"},
      {"shared lines before a late version line", bad + "#version 450\n" + vertex, "v:1: error: 'undefined_name'"},
      {"shared lines after a first version line", "#version 450\n" + bad + vertex, "v:2: error: 'undefined_name'"},
      {"the last entry point, without a version line and a newline at its end",
       vertex + "#pragma stage(vertex) w\nvoid main() { gl_Position = undefined_name; }", "w:4: error: 'undefined_name'"},
      // Below 330 the compiler takes a line mark for the number of its own line.
      {"an entry point at version 150", "#version 150\n" + vertex + "#pragma stage(vertex) w\nvoid main() { x = 1; }\n",
       "w:5: error: 'x'"},
      {"shared lines after a late version line 140", "// shared\n#version 140\n" + bad + vertex, "v:3: error: 'undefined_name'"},
      {"an entry point at version 330", "#version 330\n#pragma stage(vertex) w\nvoid main() { x = 1; }\n", "w:3: error: 'x'"},
      {"an entry point at version 320 es", "#version 320 es\n#pragma stage(vertex) w\nvoid main() { x = 1; }\n",
       "w:3: error: 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NSErrorPtr error;
    EXPECT_FALSE(device->newLibraryWithSource(c.source, MTLCompileOptions(), &error));
    EXPECT_NE(describe(error).find(c.expected), std::string::npos) << describe(error);
  }
}

// Brackets nested some thousands deep in macro arguments ran the compiler's
// preprocessor out of stack and ended the process; the original platform's
// compiler takes 256 levels.
TEST_F(Metal, SourceNestingBracketsDeeperThanTheCompilerTakesIsRefused) {
  const std::string head = "#pragma stage(compute) c\nlayout(local_size_x = 1) in;\n"
                           "layout(set = 0, binding = 0) buffer Out { uint values[]; };\n#define F(x) x\n";
  const auto parentheses = [](size_t depth) { return std::string(depth, '(') + "1u" + std::string(depth, ')'); };
  const auto calls = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "F(";
    return text + "1u" + std::string(depth, ')');
  };
  // Each call opened with a closing brace of no block after it.
  const auto callsAndBraces = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "F(}";
    return text + "1u" + std::string(depth, ')');
  };
  const auto repeated = [](const std::string& text, size_t times) {
    std::string all;
    for (size_t i = 0; i < times; ++i) all += text;
    return all;
  };
  const auto blocks = [](size_t depth, const std::string& body) {
    return std::string(depth, '{') + body + std::string(depth, '}');
  };
  struct Case {
    const char* name;
    std::string body;  // of main
    bool fits;
    int line = 5;  // of the first bracket too deep
  } cases[] = {
      {"parentheses 256 deep", "values[0] = " + parentheses(255) + ";", true},
      {"brackets in comments", "// " + std::string(1000, '(') + "\n/* " + std::string(1000, '[') + " */ values[0] = 1u;", true},
      {"parentheses 257 deep", "values[0] = " + parentheses(256) + ";", false},
      {"macro calls 257 deep", "values[0] = " + calls(256) + ";", false},
      {"blocks and parentheses 257 deep together", blocks(200, "values[0] = " + parentheses(56) + ";"), false},
      {"macro calls 20000 deep", "values[0] = " + calls(20000) + ";", false},
      {"macro calls 257 deep with closing braces between", "values[0] = " + callsAndBraces(256) + ";", false},
      {"macro calls 257 deep after a comment that ends across a line continuation",
       "/* *\\\n/ values[0] = " + calls(256) + "; /* */", false, 6},
      {"macro calls 257 deep after a comment that ends across a continuation of a lone carriage return",
       "/* *\\\r/ values[0] = " + calls(256) + "; /* */", false, 6},
      {"macro calls 257 deep after a line comment ended by a lone carriage return",
       "// note\rvalues[0] = " + calls(256) + ";", false, 6},
      {"macro calls 257 deep after a string ended by a lone carriage return",
       "\n#pragma note \"(\rvalues[0] = " + calls(256) + ";\n", false, 7},
      {"brackets in a string of a preprocessor line", "\n#pragma note \"" + std::string(1000, '(') + "\"\nvalues[0] = 1u;\n",
       true},
      {"macro calls 257 deep past the part of a long string the compiler takes",
       "\"" + std::string(1024, 'x') + calls(256) + ";", false},
      {"macro calls 257 deep after an escaped quote in a string", "\"a\\\" /* \" values[0] = " + calls(256) + "; // */",
       false},
      {"macro calls 257 deep after a string whose escapes take 1024 characters of source",
       "\"" + repeated("\\101", 256) + "/*\" values[0] = " + calls(256) + "; // */", false},
      {"macro calls 257 deep after a string of one long hexadecimal escape",
       "\"\\x" + std::string(2000, '1') + "/*\" values[0] = " + calls(256) + "; // */", false},
      // The file name of these two directives has no escapes: a backslash before its quote is text.
      {"macro calls 257 deep after a line directive's file name ending in a backslash",
       "\n#line 10 \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      // The line number is an expression, and comments are blanks.
      {"macro calls 257 deep after a file name ending in a backslash, of a line directive whose number is a sum",
       "\n#line 10 + 1 \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      {"macro calls 257 deep after a file name ending in a backslash, of a line directive whose number is in brackets",
       "\n#line (-(10)) \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      {"macro calls 257 deep after a file name ending in a backslash, after a comment in a line directive",
       "\n#line 10 /* why */ \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      {"macro calls 257 deep after a file name ending in a backslash, after a comment of two lines in a line directive",
       "\n#line 10 /* why\n */ \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 8},
      {"macro calls 257 deep after a file name ending in a backslash, of a line directive whose number tests a macro",
       "\n#line defined(F) + 10 \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      // A macro in the number may stand for an operator or nothing: where the
      // file name starts is not known, so the rest of the line is plain text.
      {"macro calls 257 deep after a file name ending in a backslash, of a line directive whose number holds a macro for an operator",
       "\n#define P +\n#line 10 P 1 \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 8},
      {"macro calls 257 deep after a file name ending in a backslash, of a line directive whose number is followed by an empty macro",
       "\n#define P\n#line 10 P \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 8},
      {"macro calls 257 deep after a file name ending in a backslash, after a comment of two lines following an empty macro in a line directive's number",
       "\n#define P\n#line 10 P /*\n*/ \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 9},
      // The compiler still takes a comment there as a comment, over lines too.
      {"macro calls 257 deep in a comment of two lines after a line directive whose number is followed by an empty macro",
       "\n#define P\n#line 10 P /* x\n" + calls(256) + " */\n", true},
      {"macro calls 257 deep after an include directive's file name ending in a backslash",
       "\n#include \"a\\\" x \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      // A header name in angle brackets holds no strings or comments.
      {"macro calls 257 deep after an include directive's header name holding a quote",
       "\n#include <a\" x > \" /*\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      {"macro calls 257 deep after an include directive's header name holding a comment mark",
       "\n#include <a/* x >\nvalues[0] = " + calls(256) + "; // */\n", false, 7},
      {"macro calls 257 deep between strings that read as a comment",
       "\n#pragma note \"/*\"\nvalues[0] = " + calls(256) + ";\n#pragma note \"*/\"\n", false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSErrorPtr error;
    auto lib = device->newLibraryWithSource(head + "void main() {" + c.body + "}\n", MTLCompileOptions(), &error);
    // Stops at the first case that fails: a deep one the compiler sees ends the process.
    ASSERT_EQ(bool(lib), c.fits) << describe(error);
    if (!lib) {
      EXPECT_NE(describe(error).find("line " + std::to_string(c.line) + ": brackets nest deeper than 256 levels"), std::string::npos)
          << describe(error);
    }
  }
}

// Where the compiler reads the string after a line number as another token,
// escapes and all, what follows it is comment as the check reads it too.
TEST_F(Metal, AStringAfterALineNumberIsReadWithEscapesWhereTheCompilerReadsItSo) {
  std::string calls;
  for (int i = 0; i < 257; ++i) calls += "F(";
  calls += "1u" + std::string(257, ')');
  const char* cases[] = {
      "#line",             // no number
      "#line 10 2",        // a source string number
      "#line 10u",         // no signed number
      "#line 10)",         // a bracket closing none
      "#line 10 ? 1 : 2",  // no operator the compiler works out
  };
  for (const char* directive : cases) {
    SCOPED_TRACE(directive);
    const std::string source = "#pragma stage(compute) c\nlayout(local_size_x = 1) in;\n#define F(x) x\nvoid main() {\n" +
                               std::string(directive) + " \"a\\\" x \" /*\nuint v = " + calls + "; // */\n}\n";
    NSErrorPtr error;
    EXPECT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
    EXPECT_EQ(describe(error).find("brackets nest deeper"), std::string::npos) << describe(error);
  }
}

// Where a "#line" number holds a macro, a file name with no backslash in it
// ends at its closing quote, with escapes read or not: a comment after it is a
// comment, even over lines.
TEST_F(Metal, ACommentAfterAFileNameOfALineNumberHoldingAMacroIsAComment) {
  const char* directives[] = {
      "#define L 10\n#line L",       // a macro for the number
      "#define P +\n#line 10 P 1",   // a macro for an operator
  };
  for (const char* directive : directives) {
    SCOPED_TRACE(directive);
    const std::string source = "#extension GL_GOOGLE_cpp_style_line_directive : require\n"
                               "#pragma stage(compute) c\nlayout(local_size_x = 1) in;\n" +
                               std::string(directive) + " \"a.glsl\" /* note\n" + std::string(300, '(') +
                               " */\nvoid main() {}\n";
    NSErrorPtr error;
    EXPECT_TRUE(device->newLibraryWithSource(source, MTLCompileOptions(), &error)) << describe(error);
  }
}

// Before version 420 the compiler ends a line comment at its line even after
// a backslash, and reads the next line; from 420 on (and with no version line,
// which compiles as 450) the next line is still comment. The nesting check must
// read each as the compiler does.
TEST_F(Metal, BracketsAfterALineCommentEndingInABackslashAreCountedAsTheCompilerReadsThem) {
  std::string calls;
  for (int i = 0; i < 257; ++i) calls += "F(";
  calls += "1.0" + std::string(257, ')');
  struct Case {
    const char* name;
    std::string source;
    bool fits;
    int line = 6;  // of the first bracket too deep
  } cases[] = {
      {"version 330: the next line is source",
       "#version 330\n#pragma stage(fragment) f\nlayout(location = 0) out vec4 color;\n#define F(x) x\n"
       "void main() { // continued?\\\n  color = vec4(" + calls + ");\n}\n",
       false},
      {"no version: the next line is comment",
       "#pragma stage(fragment) f\nlayout(location = 0) out vec4 color;\n"
       "// a table \\\n" + std::string(300, '(') + "\nvoid main() { color = vec4(1.0); }\n",
       true},
      {"version 450: a comment mark on the next line is comment",
       "#version 450\n#pragma stage(fragment) f\nlayout(location = 0) out vec4 color;\n#define F(x) x\n"
       "void main() { // continued \\\n /*\n  color = vec4(" + calls + "); // */\n}\n",
       false, 7},
      {"version 330: a line comment whose mark a continuation splits ends at its line",
       "#version 330\n#pragma stage(fragment) f\nlayout(location = 0) out vec4 color;\n#define F(x) x\n"
       "void main() { /\\\n/ note /*\n  color = vec4(" + calls + "); // */\n}\n",
       false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSErrorPtr error;
    // Stops at the first case that fails: a deep one the compiler sees ends the process.
    ASSERT_EQ(bool(device->newLibraryWithSource(c.source, MTLCompileOptions(), &error)), c.fits) << describe(error);
    if (!c.fits) {
      EXPECT_NE(describe(error).find("line " + std::to_string(c.line) + ": brackets nest deeper than 256 levels"), std::string::npos)
          << describe(error);
    }
  }
}

// The compiler ends such a comment at its line only at the versions it knows
// from before 420; at any other, one it refuses included, and whatever the
// profile word, the next line is still comment.
TEST_F(Metal, TheVersionLineDecidesWhetherALineCommentGoesOnAfterABackslash) {
  std::string calls;
  for (int i = 0; i < 257; ++i) calls += "F(";
  calls += "1.0" + std::string(257, ')');
  const struct {
    const char* version;
    bool nextLineIsSource;
  } cases[] = {
      {"110", true}, {"150", true}, {"330", true}, {"410 core", true}, {"330 es", true}, {"400 es", true},
      {"", true}, {"abc", true}, {"4294967406", true},  // wraps round to 110
      {"420", false}, {"100", false}, {"300", false}, {"310", false}, {"320", false}, {"100 es", false},
      {"300 es", false}, {"310 es", false}, {"200", false}, {"419", false}, {"420abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Deep calls either way: on the next line, or after a comment mark there.
    const std::string source = "#version " + std::string(c.version) +
                               "\n#pragma stage(fragment) f\nlayout(location = 0) out vec4 color;\n#define F(x) x\n"
                               "void main() { // continued \\\n" +
                               (c.nextLineIsSource ? "" : " /*\n") + "  color = vec4(" + calls + "); // */\n}\n";
    NSErrorPtr error;
    // Stops at the first case that fails: a deep one the compiler sees ends the process.
    ASSERT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
    const int line = c.nextLineIsSource ? 6 : 7;
    EXPECT_NE(describe(error).find("line " + std::to_string(line) + ": brackets nest deeper than 256 levels"), std::string::npos)
        << describe(error);
  }
}

// At a version whose line comments end at their line, an extension that turns
// line continuations on keeps the next line in the comment from where it is
// turned on, and only in the entry point it is turned on in.
TEST_F(Metal, AnExtensionTurningOnLineContinuationsKeepsTheNextLineInALineComment) {
  std::string calls;
  for (int i = 0; i < 257; ++i) calls += "F(";
  calls += "1.0" + std::string(257, ')');
  const std::string stage = "#pragma stage(fragment) f\nlayout(location = 0) out vec4 color;\n#define F(x) x\n";
  const struct {
    const char* name;
    std::string before;  // the comment
    bool nextLineIsSource;
    const char* after = "";
  } cases[] = {
      {"enabled", "#extension GL_ARB_shading_language_420pack : enable\n" + stage, false},
      {"required", "#extension GL_ARB_shading_language_420pack : require\n" + stage, false},
      {"warned of", "#extension GL_ARB_shading_language_420pack : warn\n" + stage, false},
      {"spaced otherwise", "  #  extension   GL_ARB_shading_language_420pack:enable // why\n" + stage, false},
      {"all warned of", "#extension all : warn\n" + stage, false},
      {"in the entry point", stage + "#extension GL_ARB_shading_language_420pack : enable\n", false},
      {"all enabled, which the compiler refuses", "#extension all : enable\n" + stage, true},
      {"enabled, then all disabled",
       "#extension GL_ARB_shading_language_420pack : enable\n#extension all : disable\n" + stage, true},
      {"enabled after the comment", stage, true, "#extension GL_ARB_shading_language_420pack : enable\n"},
      {"enabled in another entry point",
       "#pragma stage(fragment) g\n#extension GL_ARB_shading_language_420pack : enable\nvoid main() {}\n" + stage, true},
      {"enabled after a comment on its line", "/* why */ #extension GL_ARB_shading_language_420pack : enable\n" + stage, false},
      {"enabled, then disabled after a comment ending on its line",
       "#extension GL_ARB_shading_language_420pack : enable\n/* why\n */ #extension GL_ARB_shading_language_420pack : disable\n" + stage,
       true},
      {"enabled before a stage line inside what the split reads as a comment",
       "#pragma stage(fragment) g\n#extension GL_ARB_shading_language_420pack : enable\n#pragma note \"/*\"\n" + stage, false},
      // The split reads a stage line after any blank, a lone carriage return among them.
      {"enabled in another entry point, before a stage line starting with a carriage return",
       "#pragma stage(fragment) g\n#extension GL_ARB_shading_language_420pack : enable\nvoid main() {}\n\r" + stage, true},
      {"enabled in another entry point, before a stage line starting with a form feed",
       "#pragma stage(fragment) g\n#extension GL_ARB_shading_language_420pack : enable\nvoid main() {}\n\f" + stage, true},
      {"enabled in another entry point, before a stage line starting with a vertical tab",
       "#pragma stage(fragment) g\n#extension GL_ARB_shading_language_420pack : enable\nvoid main() {}\n\v" + stage, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deep calls either way: on the next line, or after a comment mark there.
    const std::string head = "#version 330\n" + c.before + "void main() { // continued \\\n";
    const std::string source = head + (c.nextLineIsSource ? "" : " /*\n") + "  color = vec4(" + calls + "); // */\n}\n" + c.after;
    NSErrorPtr error;
    // Stops at the first case that fails: a deep one the compiler sees ends the process.
    ASSERT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
    // A lone carriage return ends a line too.
    const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n') + std::count(head.begin(), head.end(), '\r')) +
                     (c.nextLineIsSource ? 1 : 2);
    EXPECT_NE(describe(error).find("line " + std::to_string(line) + ": brackets nest deeper than 256 levels"), std::string::npos)
        << describe(error);
  }
}

// The check does not work out which conditional groups the compiler skips, so
// it cannot tell whether an extension in one turns line continuations on or
// off: either guess may hide deep macro calls the compiler reads.
TEST_F(Metal, ASourceTurningLineContinuationsOnOrOffInAConditionalGroupIsRefused) {
  std::string calls;
  for (int i = 0; i < 257; ++i) calls += "F(";
  calls += "1.0" + std::string(257, ')');
  const std::string enable = "#extension GL_ARB_shading_language_420pack : enable\n";
  const struct {
    const char* name;
    std::string before;  // the comment
    bool nextLineIsSource;
    int refusedLine;  // 0 where only the deep calls are refused
  } cases[] = {
      {"enabled in a group skipped", "#if 0\n" + enable + "#endif\n", true, 3},
      {"enabled in a group taken", "#if 1\n" + enable + "#endif\n", false, 3},
      {"enabled in the group after one taken", "#ifdef GL_core_profile\n#else\n" + enable + "#endif\n", true, 4},
      {"enabled in a group of a macro not defined", "#ifndef GL_core_profile\n" + enable + "#endif\n", true, 3},
      {"disabled in a group skipped", enable + "#if 0\n#extension GL_ARB_shading_language_420pack : disable\n#endif\n",
       false, 4},
      {"all disabled in a nested group skipped",
       enable + "#if 1\n#if 0\n#endif\n#elif 1\n  # extension all : disable\n#endif\n", false, 7},
      {"enabled in a group skipped after a line directive naming its end", "#if 0\n#line endif\n" + enable + "#endif\n", true, 4},
      {"enabled after the groups end", "#if 0\n#if 1\n#endif\n#endif\n" + enable, false, 0},
      {"enabled after a group mark in a comment", "/*\n#if 0\n*/\n" + enable, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deep calls either way: on the next line, or after a comment mark there.
    const std::string head = "#version 330\n" + c.before +
                             "#pragma stage(fragment) f\nlayout(location = 0) out vec4 color;\n#define F(x) x\n"
                             "void main() { // continued \\\n";
    const std::string source = head + (c.nextLineIsSource ? "" : " /*\n") + "  color = vec4(" + calls + "); // */\n}\n";
    NSErrorPtr error;
    // Stops at the first case that fails: a deep one the compiler sees ends the process.
    ASSERT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
    const std::string expected =
        c.refusedLine ? "line " + std::to_string(c.refusedLine) + ": line continuations turned on or off in a conditional group"
                      : "line " + std::to_string(std::count(head.begin(), head.end(), '\n') + (c.nextLineIsSource ? 1 : 2)) +
                            ": brackets nest deeper than 256 levels";
    EXPECT_NE(describe(error).find(expected), std::string::npos) << describe(error);
  }
}

// Each entry point is compiled after the shared prelude alone, so whatever the
// one before it leaves open (a comment, a string, line continuations) ends
// with it; the nesting check must read the next one afresh too.
TEST_F(Metal, BracketsOfAnEntryPointAreCountedWhateverTheOneBeforeLeavesOpen) {
  std::string calls;
  for (int i = 0; i < 257; ++i) calls += "F(";
  calls += "1.0" + std::string(257, ')');
  const struct {
    const char* name;
    const char* end;  // of the entry point before
  } cases[] = {
      {"a block comment opened across a line continuation", "void main() {} /\\\n*\n"},
      {"a block comment opened after a line comment ended by a lone carriage return",
       "void main() {} // note\r/* open\n"},
      {"a block comment opened after a string holding a line comment mark",
       "#pragma note \"//\" /* open\nvoid main() {}\n"},
      {"a line comment continued onto the stage line under an extension",
       "#extension GL_ARB_shading_language_420pack : enable\nvoid main() {} // note \\\n"},
      {"a string continued onto the stage line under an extension",
       "#extension GL_ARB_shading_language_420pack : enable\nvoid main() {}\n#pragma note \"open \\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = "#version 330\nlayout(location = 0) out vec4 color;\n#define F(x) x\n#pragma stage(fragment) f\n" +
                             std::string(c.end) + "#pragma stage(fragment) g\nvoid main() { // continued \\\n";
    // At 330, and without the extension in this entry point, the comment ends
    // at its line: the deep calls are source.
    const std::string source = head + "  color = vec4(" + calls + ");\n}\n";
    NSErrorPtr error;
    // Stops at the first case that fails: a deep one the compiler sees ends the process.
    ASSERT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
    // A lone carriage return ends a line too.
    const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n') + std::count(head.begin(), head.end(), '\r')) + 1;
    EXPECT_NE(describe(error).find("line " + std::to_string(line) + ": brackets nest deeper than 256 levels"), std::string::npos)
        << describe(error);
  }
}

// Brackets one entry point leaves open to the check (a closing one from a
// macro) were carried into every later one, so a library of many valid entry
// points was refused once their sum passed the limit.
TEST_F(Metal, BracketsAnEntryPointLeavesOpenDoNotCountInTheNext) {
  std::string source = "#version 450\n#define CLOSE )\n";
  for (int i = 0; i < 300; ++i)
    source += "#pragma stage(compute) f" + std::to_string(i) +
              "\nlayout(local_size_x = 1) in;\nvoid main() { float x = float(1.0 CLOSE; }\n";
  NSErrorPtr error;
  EXPECT_TRUE(device->newLibraryWithSource(source, MTLCompileOptions(), &error)) << describe(error);

  // Those the prelude leaves open nest on in every entry point, as they do in the compiler.
  std::string deep = "#version 450\n#define F(x) x\nconst float k = ";
  for (int i = 0; i < 200; ++i) deep += "F(";
  deep += "\n#pragma stage(compute) f\nlayout(local_size_x = 1) in;\n";
  for (int i = 0; i < 57; ++i) deep += "F(";
  deep += "1.0" + std::string(257, ')') + ";\nvoid main() {}\n";
  EXPECT_FALSE(device->newLibraryWithSource(deep, MTLCompileOptions(), &error));
  EXPECT_NE(describe(error).find("line 6: brackets nest deeper than 256 levels"), std::string::npos) << describe(error);
}

// A comment the prelude leaves open, which the split does not see, goes on
// into each entry point after it, to the first comment end there.
TEST_F(Metal, ACommentThePreludeLeavesOpenGoesOnIntoEachEntryPoint) {
  std::string calls;
  for (int i = 0; i < 257; ++i) calls += "F(";
  calls += "1.0" + std::string(257, ')');
  // The calls are in the body the prelude opens.
  const std::string deep = "// */ color = vec4(" + calls + ");\n}\nvoid main() {}\n";
  const struct {
    const char* name;
    std::string entries;
    int line;
  } cases[] = {
      {"in the first entry point", "#pragma stage(fragment) f\n" + deep, 8},
      {"in a later one", "#pragma stage(fragment) f\nvoid main() {} // */\n#pragma stage(fragment) g\n" + deep, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = "#version 450\nlayout(location = 0) out vec4 color;\n#define F(x) x\nvoid h() {\n/\\\n*\n" + c.entries;
    NSErrorPtr error;
    // Stops at the first case that fails: a deep one the compiler sees ends the process.
    ASSERT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
    EXPECT_NE(describe(error).find("line " + std::to_string(c.line) + ": brackets nest deeper than 256 levels"), std::string::npos)
        << describe(error);
  }
}

// Each entry point's name was looked for among all those before it, so a
// source of many took time growing with the square of their number.
TEST_F(Metal, ASourceOfManyEntryPointsIsSplitInTimeGrowingWithItsSize) {
  std::string source;
  for (int i = 0; i < 100000; ++i) source += "#pragma stage(fragment) f" + std::to_string(i) + "\nvoid main() {}\n";
  // Refused before anything is compiled.
  source += std::string(257, '(') + std::string(257, ')') + "\n";
  const auto start = std::chrono::steady_clock::now();
  NSErrorPtr error;
  EXPECT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(describe(error).find("line 200001: brackets nest deeper than 256 levels"), std::string::npos) << describe(error);
}

// Each entry point was given its own copy of the shared lines, all of them
// held before the first was compiled: memory grew with the size of the
// prelude times the number of entry points, and a source of 1 MB took gigabytes.
TEST_F(Metal, ASourceOfManyEntryPointsAfterALongPreludeIsCompiledInMemoryGrowingWithItsSize) {
  if (!HeapWatch::Available()) GTEST_SKIP() << "the heap cannot be watched in this build";
  const size_t count = 400;
  std::string source = "#version 450\n/*" + std::string(128 << 10, ' ') + "*/\n";
  for (size_t i = 0; i < count; ++i)
    source += "#pragma stage(compute) f" + std::to_string(i) + "\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
  std::vector<mtlvk::CompiledFunction> functions;
  std::string error;
  // The compiler sets itself up on first use, some megabytes for the process.
  ASSERT_TRUE(mtlvk::compileLibrary("#pragma stage(compute) w\nlayout(local_size_x = 1) in;\nvoid main() {}\n", {}, &functions,
                                    &error))
      << error;
  functions.clear();
  HeapWatch::Start();
  const bool compiled = mtlvk::compileLibrary(source, {}, &functions, &error);
  const int64_t peak = HeapWatch::Peak();
  HeapWatch::Stop();
  ASSERT_TRUE(compiled) << error;
  EXPECT_EQ(functions.size(), count);
  // Copies of the source and the compiler's own work, but not a prelude an entry point.
  EXPECT_LT(peak, static_cast<int64_t>(16 * source.size())) << "source of " << source.size() << " bytes";
}

// Lines joined by backslashes read as one long line: where each line comment
// on it ends at its join, as at versions before 420, what follows each one was
// read up to the line's far end.
TEST_F(Metal, LineCommentsEndingAtJoinsAreReadInTimeGrowingWithTheirSize) {
  const struct {
    const char* name;
    const char* line;
    size_t size;
  } cases[] = {
      {"line comments", "// a \\\n", 12 << 20},
      {"line comments, each followed by a directive", "// \\\n#\\\n", 2 << 20},
      {"line comments, each followed by an include directive", "// \\\n#include <\\\n", 8 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = "#version 330\n#pragma stage(fragment) f\n";
    while (source.size() < c.size) source += c.line;
    source += "\n";
    const int line = static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
    // Refused before anything is compiled.
    source += std::string(257, '(') + std::string(257, ')') + "\n";
    const auto start = std::chrono::steady_clock::now();
    NSErrorPtr error;
    EXPECT_FALSE(device->newLibraryWithSource(source, MTLCompileOptions(), &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(describe(error).find("line " + std::to_string(line) + ": brackets nest deeper than 256 levels"), std::string::npos)
        << describe(error);
  }
}

// A "#version" in a comment was taken for the version line and moved up in
// front of the source, where it was one.
TEST_F(Metal, OnlyAVersionDirectiveIsTakenForTheVersionLine) {
  const std::string kernel =
      "#pragma stage(compute) c\nlayout(local_size_x = 1) in;\nlayout(set = 0, binding = 0) buffer B { uint b[]; };\n"
      "void main() { b[0] = ONE; }\n";
  const char* preludes[] = {
      "#define ONE 1u\n// #version 110\n",
      "#define ONE 1u\n/* an old\n#version 110\n */\n#version 450\n",
      "#define ONE 1u /* #version 110 */\n",
      "#define ONE 1u\n  #  version 450\n",
  };
  for (const char* prelude : preludes) {
    NSErrorPtr error;
    EXPECT_TRUE(device->newLibraryWithSource(prelude + kernel, MTLCompileOptions(), &error)) << prelude << describe(error);
  }
}

// A stage line inside a block comment began an entry point, which took the
// rest of the comment as its source and left the one before it cut open.
TEST_F(Metal, EntryPointsCommentedOutAreNotCompiled) {
  const char* source =
      "#pragma stage(compute) c\nlayout(local_size_x = 1) in;\nvoid main() {}\n"
      "/* an old one\n#pragma stage(vertex) old\nvoid main() { gl_Position = vec4(0); }\n*/\n"
      "/*\n * #pragma stage(fragment) older\n */\n";
  NSErrorPtr error;
  auto library = device->newLibraryWithSource(source, MTLCompileOptions(), &error);
  ASSERT_TRUE(library) << describe(error);
  EXPECT_EQ(library->functionNames(), (std::vector<std::string>{"c"}));
}

const char* kScaleKernel = R"(
#pragma stage(compute) scale
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };
#ifndef FACTOR
#error FACTOR is missing
#endif
void main() { values[gl_GlobalInvocationID.x] *= FACTOR; }

#pragma stage(vertex) unused
void main() { gl_Position = vec4(0.0); }
)";

TEST_F(Metal, MacrosReachThePreprocessorAndFunctionsAreFoundByName) {
  NSErrorPtr error;
  EXPECT_FALSE(device->newLibraryWithSource(kScaleKernel, MTLCompileOptions(), &error));
  EXPECT_NE(describe(error).find("FACTOR is missing"), std::string::npos);

  MTLCompileOptions options;
  options.preprocessorMacros["FACTOR"] = "3u";
  auto lib = device->newLibraryWithSource(kScaleKernel, options, &error);
  ASSERT_TRUE(lib) << describe(error);
  EXPECT_EQ(lib->functionNames(), (std::vector<std::string>{"scale", "unused"}));
  EXPECT_FALSE(lib->newFunctionWithName("missing"));
  auto function = lib->newFunctionWithName("scale");
  ASSERT_TRUE(function);
  EXPECT_EQ(function->functionType(), MTLFunctionTypeKernel);
  EXPECT_EQ(lib->newFunctionWithName("unused")->functionType(), MTLFunctionTypeVertex);

  auto pipeline = device->newComputePipelineStateWithFunction(function, &error);
  ASSERT_TRUE(pipeline);
  const uint32_t start[4] = {1, 2, 3, 4};
  auto values = device->newBufferWithBytes(start, sizeof start, MTLResourceStorageModeShared);
  auto cb = queue->commandBuffer();
  auto encoder = cb->computeCommandEncoder();
  encoder->setComputePipelineState(pipeline);
  encoder->setBuffer(values, 0, 0);
  const uint32_t groups[3] = {1, 1, 1};
  auto indirect = device->newBufferWithBytes(groups, sizeof groups, MTLResourceStorageModeShared);
  encoder->dispatchThreadgroups({1, 1, 1}, {8, 1, 1});  // not the declared size: refused
  encoder->dispatchThreadgroups({1, 1, 1}, {4, 1, 1});
  encoder->dispatchThreadgroupsWithIndirectBuffer(indirect.get(), 0, {4, 1, 1});  // sees the first one's writes
  encoder->endEncoding();
  run(cb);
  const uint32_t* out = static_cast<const uint32_t*>(values->contents());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], start[i] * 9);
}

TEST_F(Metal, VertexFunctionsReportTheirInputLocationsAndTypes) {
  const char* source = R"(
#version 450
#pragma stage(vertex) reads
layout(location = 3) in vec4 color;
layout(location = 0) in vec3 position;
layout(location = 1) in ivec2 cell;
layout(location = 2) in uint id;
layout(location = 4) in float weight;
void main() { gl_Position = vec4(position, float(gl_VertexIndex)) + color + vec4(cell, id, weight); }
#pragma stage(vertex) none
void main() { gl_Position = vec4(float(gl_VertexIndex)); }
#pragma stage(fragment) shade
layout(location = 1) in vec4 shaded;
layout(location = 0) out vec4 result;
void main() { result = shaded; }
)";
  NSErrorPtr error;
  auto lib = device->newLibraryWithSource(source, MTLCompileOptions(), &error);
  ASSERT_TRUE(lib) << describe(error);
  std::vector<std::pair<NSUInteger, MTLDataType>> inputs;
  for (const MTLVertexAttribute& attribute : lib->newFunctionWithName("reads")->vertexAttributes())
    inputs.push_back({attribute.attributeIndex, attribute.attributeType});
  const std::vector<std::pair<NSUInteger, MTLDataType>> expected = {
      {0, MTLDataTypeFloat3}, {1, MTLDataTypeInt2}, {2, MTLDataTypeUInt}, {3, MTLDataTypeFloat4}, {4, MTLDataTypeFloat}};
  EXPECT_EQ(inputs, expected) << "built-in inputs are not attributes";
  EXPECT_TRUE(lib->newFunctionWithName("none")->vertexAttributes().empty());
  EXPECT_TRUE(lib->newFunctionWithName("shade")->vertexAttributes().empty()) << "fragment inputs are not vertex attributes";
}

TEST_F(Metal, PipelinesRefuseFunctionsOfTheWrongStage) {
  MTLCompileOptions options;
  options.preprocessorMacros["FACTOR"] = "2u";
  auto lib = device->newLibraryWithSource(kScaleKernel, options, nullptr);
  ASSERT_TRUE(lib);
  NSErrorPtr error;
  MTLRenderPipelineDescriptor render;
  render.vertexFunction = lib->newFunctionWithName("scale");
  EXPECT_FALSE(device->newRenderPipelineStateWithDescriptor(render, &error));
  EXPECT_TRUE(error && !error->localizedDescription().empty() && !error->localizedFailureReason().empty());
  error.reset();
  EXPECT_FALSE(device->newComputePipelineStateWithFunction(lib->newFunctionWithName("unused"), &error));
  EXPECT_TRUE(error && !error->localizedDescription().empty() && !error->localizedFailureReason().empty());
}

// A kernel's group is as large as its function declares: one of more threads
// than the device runs in a group makes no pipeline, and the error says so
// before the device sees it.
TEST_F(Metal, KernelsOfGroupsLargerThanTheDeviceRunsAreRefused) {
  const VkPhysicalDeviceLimits& limits = vulkanContext(*device).properties().limits;
  struct Case {
    const char* name;
    uint32_t x, y, z;
  } cases[] = {
      {"twice the threads a group holds, in two rows", limits.maxComputeWorkGroupInvocations, 2, 1},
      {"twice the threads a group holds, in a cube", 16, 16, 2 * limits.maxComputeWorkGroupInvocations / 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    const std::string source = "#pragma stage(compute) wide\nlayout(local_size_x = " + std::to_string(c.x) +
                               ", local_size_y = " + std::to_string(c.y) + ", local_size_z = " + std::to_string(c.z) +
                               ") in;\nlayout(set = 0, binding = 0) buffer Out { uint values[]; };\n"
                               "void main() { values[gl_LocalInvocationIndex] = 1u; }\n";
    NSErrorPtr error;
    auto lib = device->newLibraryWithSource(source, MTLCompileOptions(), &error);
    ASSERT_TRUE(lib) << describe(error);
    EXPECT_FALSE(device->newComputePipelineStateWithFunction(lib->newFunctionWithName("wide"), &error));
    EXPECT_NE(describe(error).find("threads"), std::string::npos) << describe(error);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// A kernel's shared memory is what its function declares; more than the device
// keeps for a group makes no pipeline, and the error says so before the device
// sees it. Within the limit the pipeline reports the length it declares.
TEST_F(Metal, KernelsSharingMoreMemoryThanTheDeviceKeepsAreRefused) {
  const uint32_t limit = vulkanContext(*device).properties().limits.maxComputeSharedMemorySize;
  const std::string useA = "a[values[0]] = 1u; barrier(); values[2] = a[values[1]];";
  struct Case {
    const char* name;
    std::string declarations, body;
    bool fits;
    NSUInteger length;
  } cases[] = {
      {"one array of the whole limit", "shared uint a[" + std::to_string(limit / 4) + "];", useA, true, limit},
      {"one array a word past the limit", "shared uint a[" + std::to_string(limit / 4 + 1) + "];", useA, false, 0},
      {"two arrays of half the limit and a vector",
       "shared uint a[" + std::to_string(limit / 8) + "];\nshared uint b[" + std::to_string(limit / 8) +
           "];\nshared uvec4 c;",
       useA + " c = uvec4(values[3]); b[values[4]] = c.y; barrier(); values[5] = b[values[6]] + c.z;", false, 0},
      {"an array of structures past the limit",
       "struct Pair { uint x; vec3 y; };\nshared Pair a[" + std::to_string(limit / 16 + 1) + "];",
       "a[values[0]].x = 1u; barrier(); values[2] = a[values[1]].x;", false, 0},
      {"an array of flags past the limit", "shared bool a[" + std::to_string(limit / 4 + 1) + "];",
       "a[values[0]] = values[3] != 0u; barrier(); values[2] = a[values[1]] ? 1u : 0u;", false, 0},
      {"an array sized by a constant past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4 + 1) + "u;\nshared uint a[N];", useA, false, 0},
      {"an array sized by a sum of constants past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 8) + "u;\nshared uint a[2u * N + 1u];", useA, false, 0},
      {"an array sized by a quotient of signed constants past the limit",
       "layout(constant_id = 0) const int N = " + std::to_string(limit / 2 + 8) + ";\nshared uint a[N / 2];", useA, false, 0},
      {"an array sized by a constant shifted left past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(std::bit_width(limit / 4)) + "u;\nshared uint a[1u << N];", useA,
       false, 0},
      {"an array sized by a constant shifted right past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 2 + 8) + "u;\nshared uint a[N >> 1u];", useA, false, 0},
      {"an array sized by a signed constant shifted right past the limit",
       "layout(constant_id = 0) const int N = " + std::to_string(limit / 2 + 8) + ";\nshared uint a[N >> 1];", useA, false, 0},
      {"an array sized by a remainder of constants past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4 + 1) + "u;\nshared uint a[N % 0x100000u];", useA,
       false, 0},
      {"an array sized by a remainder of signed constants past the limit",
       "layout(constant_id = 0) const int N = " + std::to_string(limit / 4 + 1) + ";\nshared uint a[N % 0x100000];", useA,
       false, 0},
      // GLSL's % of ints takes the divisor's sign: -1 % 8 is 7.
      {"an array sized by a remainder of a negative constant", "layout(constant_id = 0) const int N = -1;\nshared uint a[N % 8];",
       useA, true, 28},
      {"an array sized by a negated constant past the limit",
       "layout(constant_id = 0) const int N = -" + std::to_string(limit / 4 + 1) + ";\nshared uint a[-N];", useA, false, 0},
      {"an array sized by a complemented constant past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(~(limit / 4 + 1)) + "u;\nshared uint a[~N];", useA, false, 0},
      {"an array sized by an or of constants past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4) + "u;\nshared uint a[N | 1u];", useA, false, 0},
      {"an array sized by an and of constants past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4 + 1) + "u;\nshared uint a[N & 0xFFFFFu];", useA,
       false, 0},
      {"an array sized by an exclusive or of constants past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4) + "u;\nshared uint a[N ^ 1u];", useA, false, 0},
      {"an array sized by a signed constant made unsigned", "layout(constant_id = 0) const int N = 8;\nshared uint a[uint(N) + 1u];",
       useA, true, 36},
      {"an array sized by a selection of constants",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4 + 1) + "u;\nshared uint a[N > 1u ? N : 1u];", useA,
       false, 0},
      {"an array sized by a sum with a selection of constants",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4) + "u;\nshared uint a[(N > 1u ? N : 1u) + 1u];", useA,
       false, 0},
      // Within the limit a selection is worked out, not taken as too big.
      {"an array sized by a selection of constants within the limit",
       "layout(constant_id = 0) const uint N = 8u;\nshared uint a[N > 1u ? N : 1u];", useA, true, 32},
      {"an array sized by a selection of signed constants within the limit",
       "layout(constant_id = 0) const int N = -8;\nshared uint a[N < 0 ? -N : N];", useA, true, 32},
      {"an array sized by a selection over a combined condition within the limit",
       "layout(constant_id = 0) const uint N = 8u;\nshared uint a[(N >= 4u && N != 5u) || N == 0u ? N + 1u : 2u];", useA,
       true, 36},
      {"an array sized by a selection of signed constants past the limit",
       "layout(constant_id = 0) const int N = -" + std::to_string(limit / 4 + 1) + ";\nshared uint a[N < 0 ? -N : N];", useA,
       false, 0},
      {"an array sized by a group whose size may be specialised",
       "layout(local_size_x_id = 1) in;\nshared uint a[gl_WorkGroupSize.x * 8u];", useA, true, 32},
      {"an array sized by a component of a constant vector past the limit",
       "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4 + 1) + "u;\nconst uvec2 V = uvec2(N, 1u);\nshared uint a[V.x];",
       useA, false, 0},
      // A length not worked out may be any size: the device must not see it.
      {"an array sized by a constant of another width",
       "#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require\nlayout(constant_id = 0) const uint16_t N = 8us;\n"
       "shared uint a[uint(N)];",
       useA, false, 0},
      // 4 * 2^64 bytes: a count that wraps would see none.
      {"nested arrays whose bytes pass a 64-bit count", "shared uint a[65536][65536][65536][65536];",
       "a[values[0]][0][0][0] = 1u; barrier(); values[2] = a[values[1]][0][0][0];", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    const std::string source = "#pragma stage(compute) sharing\nlayout(local_size_x = 1) in;\n" + c.declarations +
                               "\nlayout(set = 0, binding = 0) buffer Out { uint values[]; };\nvoid main() { " +
                               c.body + " }\n";
    NSErrorPtr error;
    auto lib = device->newLibraryWithSource(source, MTLCompileOptions(), &error);
    ASSERT_TRUE(lib) << describe(error);
    auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("sharing"), &error);
    EXPECT_EQ(bool(pipeline), c.fits) << describe(error);
    if (pipeline) EXPECT_EQ(pipeline->staticThreadgroupMemoryLength(), c.length);
    else EXPECT_NE(describe(error).find("shared memory"), std::string::npos) << describe(error);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// A function's own arrays went to the driver whatever their size: one of 4 GB
// made it take all the memory there is when the pipeline was made.
TEST_F(Metal, FunctionsKeepingMoreMemoryForEachThreadThanTheDeviceBuildsAreRefused) {
  const uint64_t limit = mtlvk::kMaxPrivateMemoryLength;
  const std::string kernel = "#pragma stage(compute) c\nlayout(local_size_x = 1) in;\n"
                             "layout(set = 0, binding = 0) buffer Out { uint values[]; };\n";
  const std::string fragment = "#pragma stage(fragment) f\nlayout(location = 0) out vec4 colour;\n"
                               "layout(set = 0, binding = 0) buffer In { uint values[]; };\n";
  struct Case {
    const char* name;
    std::string source;
    bool fits;
  } cases[] = {
      {"a local array of the whole limit",
       kernel + "void main() { uint a[" + std::to_string(limit / 4) + "]; a[values[0]] = 1u; values[1] = a[values[2]]; }\n", true},
      {"a local array a word past the limit",
       kernel + "void main() { uint a[" + std::to_string(limit / 4 + 1) + "]; a[values[0]] = 1u; values[1] = a[values[2]]; }\n",
       false},
      {"a local array of 4 GB",
       kernel + "void main() { uint a[1000000000]; a[values[0]] = 1u; values[1] = a[values[2]]; }\n", false},
      {"two local arrays that together pass the limit",
       kernel + "void main() { uint a[" + std::to_string(limit / 8) + "]; uint b[" + std::to_string(limit / 8 + 1) +
           "]; a[values[0]] = 1u; b[values[3]] = 2u; values[1] = a[values[2]] + b[values[4]]; }\n",
       false},
      {"an array of the module past the limit",
       kernel + "uint a[" + std::to_string(limit / 4 + 1) + "];\nvoid main() { a[values[0]] = 1u; values[1] = a[values[2]]; }\n",
       false},
      {"a local array sized by a constant past the limit",
       kernel + "layout(constant_id = 0) const uint N = " + std::to_string(limit / 4 + 1) +
           "u;\nvoid main() { uint a[N]; a[values[0]] = 1u; values[1] = a[values[2]]; }\n",
       false},
      {"a local array of a fragment function past the limit",
       fragment + "void main() { vec4 a[" + std::to_string(limit / 16 + 1) +
           "]; a[values[0]] = vec4(1.0); colour = a[values[1]]; }\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSErrorPtr error;
    auto lib = device->newLibraryWithSource(c.source, MTLCompileOptions(), &error);
    EXPECT_EQ(bool(lib), c.fits) << describe(error);
    if (!lib) {
      EXPECT_NE(describe(error).find("for each thread"), std::string::npos) << describe(error);
    }
  }
}

TEST_F(Metal, ComputeDispatchResultMatchesCPU) {
  auto lib = library(R"(
#version 450
#pragma stage(compute) square
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };
layout(set = 0, binding = 1) uniform Params { uint add; };
void main() { uint i = gl_GlobalInvocationID.x; values[i] = values[i] * values[i] + add; }
)");
  ASSERT_TRUE(lib);
  NSErrorPtr error;
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("square"), &error);
  ASSERT_TRUE(pipeline) << describe(error);
  std::vector<uint32_t> values(256);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i;
  auto buffer = device->newBufferWithBytes(values.data(), values.size() * 4, MTLResourceStorageModeShared);
  const uint32_t add = 7;
  auto cb = queue->commandBuffer();
  auto encoder = cb->computeCommandEncoder();
  encoder->setComputePipelineState(pipeline);
  encoder->setBuffer(buffer, 0, 0);
  encoder->setBytes(&add, 4, 1);
  encoder->dispatchThreadgroups({4, 1, 1}, {64, 1, 1});
  encoder->endEncoding();
  run(cb);
  const uint32_t* out = static_cast<const uint32_t*>(buffer->contents());
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(out[i], i * i + add);
}

// Metal takes more groups per dimension than the Vulkan device: such a
// dispatch still runs every group once with its own group id, and one whose
// kernel reads the grid's group count (which a split would change) is refused.
TEST_F(Metal, DispatchesPastTheDeviceGroupLimitRunEveryGroupOnce) {
  auto lib = library(R"(
#version 450
#pragma stage(compute) count
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Hits { uint hits[]; };
void main() { atomicAdd(hits[gl_WorkGroupID.x + gl_WorkGroupID.y + gl_WorkGroupID.z], 1u); }
#pragma stage(compute) countOfGrid
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Hits { uint hits[]; };
void main() { atomicAdd(hits[gl_WorkGroupID.x % gl_NumWorkGroups.y], 1u); }
)");
  ASSERT_TRUE(lib);
  NSErrorPtr error;
  auto count = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("count"), &error);
  ASSERT_TRUE(count) << describe(error);
  auto countOfGrid = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("countOfGrid"), &error);
  ASSERT_TRUE(countOfGrid) << describe(error);
  const uint32_t* limit = static_cast<mtlvk::Device&>(*device).context().properties().limits.maxComputeWorkGroupCount;
  if (*std::max_element(limit, limit + 3) > (1u << 20)) GTEST_SKIP() << "the device's group limit is too large to pass here";

  struct Case {
    const char* name;
    MTLComputePipelineState* pipeline;
    MTLSize groups;
    bool runs;
  };
  const Case cases[] = {
      {"x past the limit", count.get(), {limit[0] + 3ul, 1, 1}, true},
      {"y past the limit", count.get(), {1, limit[1] + 3ul, 1}, true},
      {"z past the limit", count.get(), {1, 1, limit[2] + 3ul}, true},
      {"x past the limit, two rows", count.get(), {limit[0] + 3ul, 2, 1}, true},
      {"reads the group count, within the limit", countOfGrid.get(), {limit[0], 1, 1}, true},
      {"reads the group count, past the limit", countOfGrid.get(), {limit[0] + 3ul, 1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NSUInteger slots = c.groups.width + c.groups.height + c.groups.depth;
    auto hits = device->newBufferWithLength(slots * 4, MTLResourceStorageModeShared);
    std::memset(hits->contents(), 0, slots * 4);
    auto cb = queue->commandBuffer();
    auto encoder = cb->computeCommandEncoder();
    encoder->setComputePipelineState(c.pipeline == count.get() ? count : countOfGrid);
    encoder->setBuffer(hits, 0, 0);
    encoder->dispatchThreadgroups(c.groups, {1, 1, 1});
    encoder->endEncoding();
    run(cb);

    std::vector<uint32_t> expected(slots, 0);
    if (c.runs)
      for (NSUInteger z = 0; z < c.groups.depth; ++z)
        for (NSUInteger y = 0; y < c.groups.height; ++y)
          for (NSUInteger x = 0; x < c.groups.width; ++x)
            ++expected[c.pipeline == count.get() ? x + y + z : x % c.groups.height];
    const uint32_t* got = static_cast<const uint32_t*>(hits->contents());
    for (NSUInteger i = 0; i < slots; ++i) ASSERT_EQ(got[i], expected[i]) << "slot " << i;
  }
}

}  // namespace

namespace {

// A kernel reads one texture through a sampler and writes another; the
// written texture is then sampled by a second dispatch in the same encoder.
TEST_F(Metal, ComputeReadsAndWritesTextures) {
  auto lib = library(R"(
#pragma stage(compute) invert
layout(local_size_x = 4, local_size_y = 4) in;
layout(set = 1, binding = 0) uniform texture2D source;
layout(set = 2, binding = 3) uniform sampler nearest;
layout(set = 1, binding = 1, rgba8) uniform writeonly image2D target;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  vec4 c = texelFetch(sampler2D(source, nearest), p, 0);
  imageStore(target, p, vec4(1.0 - c.rgb, c.a));
}
)");
  ASSERT_TRUE(lib);
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("invert"), nullptr);
  ASSERT_TRUE(pipeline);
  auto a = texture(MTLPixelFormatRGBA8Unorm, 8, 8, MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
  auto b = texture(MTLPixelFormatRGBA8Unorm, 8, 8, MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
  auto c = texture(MTLPixelFormatRGBA8Unorm, 8, 8, MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
  std::vector<uint32_t> pixels(64);
  for (uint32_t i = 0; i < 64; ++i) pixels[i] = rgba(uint8_t(i * 4), uint8_t(255 - i), 10, 255);
  a->replaceRegion(MTLRegionMake2D(0, 0, 8, 8), 0, 0, pixels.data(), 32, 0);
  auto cb = queue->commandBuffer();
  auto encoder = cb->computeCommandEncoder();
  encoder->setComputePipelineState(pipeline);
  encoder->setSamplerState(device->newSamplerStateWithDescriptor(MTLSamplerDescriptor()), 3);
  const std::shared_ptr<MTLTexture> first[] = {a, b};
  encoder->setTextures(first, {0, 2});
  encoder->dispatchThreadgroups({2, 2, 1}, {4, 4, 1});
  const std::shared_ptr<MTLTexture> second[] = {b, c};
  encoder->setTextures(second, {0, 2});
  encoder->dispatchThreadgroups({2, 2, 1}, {4, 4, 1});
  encoder->endEncoding();
  run(cb);
  const std::vector<uint32_t> inverted = read(*b), twice = read(*c);
  for (uint32_t i = 0; i < 64; ++i) {
    ASSERT_EQ(inverted[i], rgba(uint8_t(255 - i * 4), uint8_t(i), 245, 255)) << i;
    ASSERT_EQ(twice[i], pixels[i]) << i;
  }
}

// A kernel may write only a texture made for shader writes: one made to be read
// alone is refused, and the dispatch leaves it as it was.
TEST_F(Metal, KernelsWriteOnlyTexturesMadeForShaderWrites) {
  auto lib = library(R"(
#pragma stage(compute) paint
layout(local_size_x = 1) in;
layout(set = 1, binding = 0, rgba8) uniform writeonly image2D target;
void main() { imageStore(target, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }
)");
  ASSERT_TRUE(lib);
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("paint"), nullptr);
  ASSERT_TRUE(pipeline);
  auto readOnly = texture(MTLPixelFormatRGBA8Unorm, 2, 2, MTLTextureUsageShaderRead);
  ASSERT_TRUE(readOnly);
  const std::vector<uint32_t> blank(4, rgba(1, 2, 3, 4));
  readOnly->replaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, 0, blank.data(), 8, 0);
  auto cb = queue->commandBuffer();
  auto encoder = cb->computeCommandEncoder();
  encoder->setComputePipelineState(pipeline);
  encoder->setTexture(readOnly, 0);
  encoder->dispatchThreadgroups({2, 2, 1}, {1, 1, 1});
  encoder->endEncoding();
  run(cb);
  EXPECT_EQ(read(*readOnly), blank);
}

}  // namespace

namespace {

// More resources than one push of descriptors holds: 31 buffers and 2 images.
TEST_F(Metal, PipelinesWithManyResources) {
  std::string source = "#pragma stage(compute) gather\nlayout(local_size_x = 1) in;\n";
  for (int slot = 0; slot < 31; ++slot)
    source += "layout(set = 0, binding = " + std::to_string(slot) + ") buffer B" + std::to_string(slot) + " { uint v" +
              std::to_string(slot) + "; };\n";
  source += "layout(set = 1, binding = 0, r32ui) uniform readonly uimage2D first;\n"
            "layout(set = 1, binding = 1, r32ui) uniform readonly uimage2D second;\n"
            "void main() {\n  uint sum = v0 + imageLoad(first, ivec2(0)).x + imageLoad(second, ivec2(0)).x;\n";
  for (int slot = 1; slot < 31; ++slot) source += "  sum += v" + std::to_string(slot) + ";\n";
  source += "  v0 = sum;\n}\n";
  auto lib = library(source.c_str());
  ASSERT_TRUE(lib);
  NSErrorPtr error;
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("gather"), &error);
  ASSERT_TRUE(pipeline) << describe(error);

  auto cb = queue->commandBuffer();
  auto encoder = cb->computeCommandEncoder();
  encoder->setComputePipelineState(pipeline);
  std::vector<std::shared_ptr<MTLBuffer>> buffers;
  for (uint32_t slot = 0; slot < 31; ++slot) {
    buffers.push_back(device->newBufferWithBytes(&slot, 4, MTLResourceStorageModeShared));
    encoder->setBuffer(buffers.back(), 0, slot);
  }
  for (uint32_t image = 0; image < 2; ++image) {
    auto t = texture(MTLPixelFormatR32Uint, 1, 1, MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
    const uint32_t value = 1000 * (image + 1);
    t->replaceRegion(MTLRegionMake2D(0, 0, 1, 1), 0, 0, &value, 4, 0);
    encoder->setTexture(t, image);
  }
  // Two dispatches: the second writes a new set of descriptors.
  encoder->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
  encoder->setBuffer(buffers[0], 0, 0);
  encoder->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
  encoder->endEncoding();
  run(cb);
  // Slots 1..30 add 465 and the images 3000; the second dispatch adds them to the first's result.
  EXPECT_EQ(*static_cast<const uint32_t*>(buffers[0]->contents()), 2u * (465 + 3000));
}

}  // namespace
