// Library sources through the split and the bracket-nesting check the device
// runs before it compiles: any input ends in entry points or a readable error,
// with no fault on the way. Where the compiler's preprocessor reads an entry
// point the check let through, its brackets nest no deeper than the check
// takes: past that the compiler may run out of stack and end the process.
// Each entry point let through is compiled too, on a stack that holds what
// the check takes with room to spare but not some hundreds of levels more,
// so deep macro calls the check missed end the run even in erroneous source.
#include <pthread.h>
#include <shaderc/shaderc.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sdk/apple/metal/vulkan/ShaderCompiler.h"

namespace {

// How deep the compiler takes brackets, as the check counts them.
constexpr size_t kMaxBracketDepth = 256;

// The deepest brackets of preprocessed text, any closing bracket closing the
// last open one, and those opening on directive lines (whose strings come out
// changed) left out: never deeper than the check's count of the source, so a
// count past the limit is a fault of the check.
size_t deepestBrackets(const char* text, size_t size)
{
    size_t depth = 0, deepest = 0;
    bool lineStart = true, directive = false;
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (c == '\n')
        {
            lineStart = true;
            directive = false;
            continue;
        }
        if (lineStart && c != ' ' && c != '\t')
        {
            lineStart = false;
            directive = c == '#';
        }
        if ((c == '(' || c == '[' || c == '{') && !directive)
            deepest = std::max(deepest, ++depth);
        else if ((c == ')' || c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

shaderc_shader_kind shaderKind(const mtlvk::LibrarySplit::Entry& entry)
{
    return entry.type == MTLFunctionTypeVertex     ? shaderc_vertex_shader
           : entry.type == MTLFunctionTypeFragment ? shaderc_fragment_shader
                                                   : shaderc_compute_shader;
}

// Preprocesses an entry point as the device compiles it; the deepest brackets
// the compiler reads in it, or 0 where it reports an error.
size_t preprocessedDepth(const mtlvk::LibrarySplit::Entry& entry, const std::string& text)
{
    static const shaderc_compiler_t compiler = shaderc_compiler_initialize();
    static const shaderc_compile_options_t options = [] {
        shaderc_compile_options_t made = shaderc_compile_options_initialize();
        shaderc_compile_options_set_target_env(made, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
        return made;
    }();
    shaderc_compilation_result_t result = shaderc_compile_into_preprocessed_text(
        compiler, text.data(), text.size(), shaderKind(entry), entry.name.c_str(), "main", options);
    size_t depth = 0;
    if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success)
        depth = deepestBrackets(shaderc_result_get_bytes(result), shaderc_result_get_length(result));
    shaderc_result_release(result);
    return depth;
}

// Whether each macro definition (as "define" starts one, over-read) holds no
// brackets after its name and parameters. Lines joined by a backslash are
// one line; a comment in it may carry the definition on over lines.
bool macrosHoldNoBrackets(const std::string& source)
{
    std::string text;
    for (size_t i = 0; i < source.size(); ++i)
    {
        if (source[i] == '\\' && i + 1 < source.size() && (source[i + 1] == '\n' || source[i + 1] == '\r'))
            i += source.compare(i + 1, 2, "\r\n") == 0 ? 2 : 1;
        else
            text += source[i];
    }
    for (size_t at = text.find("define"); at != std::string::npos; at = text.find("define", at + 1))
    {
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        size_t body = at + 6;
        while (body < end && (text[body] == ' ' || text[body] == '\t'))
            ++body;
        while (body < end && (std::isalnum(static_cast<unsigned char>(text[body])) || text[body] == '_'))
            ++body;
        if (body < end && text[body] == '(')
            body = std::min(text.find(')', body), end);
        if (body < end && (text.find_first_of("()[]{}", body + 1) < end || text.find("/*", body) < end))
            return false;
    }
    return true;
}

// The compiler recurses once a level of macro arguments, some 1.5 KB a level
// here: 256 levels fit in half this stack, 700 do not.
constexpr size_t kCompileStack = 1024 * 1024;

// What the compiling thread takes.
struct EntryText
{
    const mtlvk::LibrarySplit::Entry& entry;
    const std::string& text;
};

// Compiles an entry point on a thread of kCompileStack.
void compileOnSmallStack(const mtlvk::LibrarySplit::Entry& entry, const std::string& text)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kCompileStack);
    const auto compile = [](void* argument) -> void* {
        const EntryText& stage = *static_cast<const EntryText*>(argument);
        static const shaderc_compiler_t compiler = shaderc_compiler_initialize();
        shaderc_compilation_result_t result = shaderc_compile_into_spv(
            compiler, stage.text.data(), stage.text.size(), shaderKind(stage.entry), stage.entry.name.c_str(), "main", nullptr);
        shaderc_result_release(result);
        return nullptr;
    };
    EntryText stage{ entry, text };
    pthread_t thread;
    if (pthread_create(&thread, &attributes, compile, &stage) == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each entry point is compiled with the whole prelude: past a few
    // kilobytes an input costs more than it finds.
    constexpr size_t kLongestSource = 4096;
    if (size > kLongestSource)
        return 0;
    const std::string source(reinterpret_cast<const char*>(data), size);
    mtlvk::LibrarySplit split;
    std::string error;
    if (!mtlvk::splitLibrary(source, &split, &error))
    {
        // A refusal says why; an error that reads as empty leaves the caller nothing.
        if (error.empty() || !split.entries.empty())
            __builtin_trap();
        return 0;
    }
    if (split.entries.empty() || !error.empty())
        __builtin_trap();
    std::set<std::string> names;
    for (const mtlvk::LibrarySplit::Entry& entry : split.entries)
    {
        // The compiler takes the version line first and finds each function by its name.
        const std::string text = split.text(entry);
        const size_t word = text.find_first_not_of(" \t", 1);
        if (text[0] != '#' || word == std::string::npos || text.compare(word, 7, "version") != 0 || entry.name.empty() ||
            !names.insert(entry.name).second)
            __builtin_trap();
    }
    for (const mtlvk::LibrarySplit::Entry& entry : split.entries)
        compileOnSmallStack(entry, split.text(entry));
    // An include needs files, and a macro may stand for brackets the check
    // does not count where it is used: only sources without these go on to
    // the compiler.
    if (source.find("include") != std::string::npos || !macrosHoldNoBrackets(source))
        return 0;
    for (const mtlvk::LibrarySplit::Entry& entry : split.entries)
    {
        if (preprocessedDepth(entry, split.text(entry)) > kMaxBracketDepth)
            __builtin_trap();
    }
    return 0;
}
