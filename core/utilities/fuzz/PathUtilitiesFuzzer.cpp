// The path functions over outside paths (resource names, URLs' paths, archive
// node names). Input: a path, then after a NUL byte a prefix.
#include "core/utilities/PathUtilities.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Aborts, which the fuzzer records as a crash, when a non-empty view leaves the input's bytes. An
// empty view may point anywhere, and a view ending exactly at the input's end passes.
void ExpectWithin(core::string_ref view, core::string_ref input)
{
    if (view.size() != 0 && (view.data() < input.data() || view.data() + view.size() > input.data() + input.size()))
        std::abort();
}

// No "." or ".." component: what callers rely on to stay inside a folder.
void ExpectConfined(const core::string& path)
{
    dynamic_array<core::string_ref> parts;
    SplitByChar(core::string_ref(path.c_str(), path.size()), '/', parts);
    for (const core::string_ref& part : parts)
    {
        // Whole components are compared, so names such as "..." or "a..b" pass.
        const std::string text(part.data(), part.size());
        if (text == "." || text == "..")
            std::abort();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Without a NUL the whole input is the path and the prefix is empty; "a/b", NUL, "a" gives
    // path "a/b" and prefix "a".
    const size_t split = input.find('\0');
    const std::string pathText = input.substr(0, split);
    const std::string prefixText = split == std::string::npos ? std::string() : input.substr(split + 1);
    const core::string_ref path(pathText.data(), pathText.size());
    const core::string_ref prefix(prefixText.data(), prefixText.size());

    // The views are checked against the path by address, so a function returning equal text from
    // other storage would fail.
    for (core::string_ref view : { DeleteLastPathComponent(path), DeleteLastPathComponents(path, 2), GetLastPathComponent(path),
             GetPathExtension(path), DeletePathExtension(path), SkipFirstPathComponent(path), StripLeadingSlash(path),
             StripPathPrefix(path, prefix, true, false), StripPathPrefix(path, prefix, false, true) })
        ExpectWithin(view, path);

    // Normalising an already normalised path must change nothing in either mode; confinement is
    // checked only when the root is dropped.
    for (bool dropRoot : { false, true })
    {
        const core::string normalized = NormalizePath(path, dropRoot);
        if (!(NormalizePath(core::string_ref(normalized.c_str(), normalized.size()), dropRoot) == normalized))
            std::abort();
        if (dropRoot)
            ExpectConfined(normalized);
    }

    // The results from here on go unchecked: only a crash or a sanitizer report can fail these
    // calls.
    AppendPathComponent(path, prefix);
    IsPathPrefix(path, prefix);
    ReplacePathPrefix(path, prefix, "new/root");
    core::string separators(pathText.c_str());
    ConvertSeparatorsToForward(separators);
    return 0;
}
