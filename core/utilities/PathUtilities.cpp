/*
 * Takes paths apart, joins them, normalises them and swaps their prefixes, purely as text and
 * without touching the file system. The functions that return a string_ref give a view into their
 * argument, which must outlive the result, while those that return a string build a new one.
 * Forward slashes are assumed except where a function converts its input first. Prefix replacement
 * builds on the rest: it converts, tests the prefix, normalises the remainder to see whether it
 * climbs out, and then joins.
 */
#include "core/utilities/PathUtilities.h"

#include "core/strings/StringUtilities.h"
#include "core/utilities/TextSearch.h"

#include <string_view>

namespace
{
    constexpr ptrdiff_t kNone = -1;

    // Finds the nearest slash, or with `slash` false the nearest other character, going backwards.
    // A start of -1, as an empty path gives, answers kNone.
    ptrdiff_t LastIndexAtOrBefore(core::string_ref path, ptrdiff_t from, bool slash)
    {
        for (ptrdiff_t i = from; i >= 0; --i)
        {
            if ((path[static_cast<size_t>(i)] == '/') == slash)
                return i;
        }
        return kNone;
    }

    ptrdiff_t LastIndexOf(core::string_ref path, char c)
    {
        for (ptrdiff_t i = static_cast<ptrdiff_t>(path.size()) - 1; i >= 0; --i)
        {
            if (path[static_cast<size_t>(i)] == c)
                return i;
        }
        return kNone;
    }

    // Takes off a single slash: "a//" becomes "a/", and "/" becomes empty.
    core::string_ref WithoutOneTrailingSlash(core::string_ref path)
    {
        return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    }

    core::string CopyWithForwardSlashes(core::string_ref text)
    {
        core::string copy(text, MemLabelIdentifier::TempAlloc);
        ConvertSeparatorsToForward(copy);
        return copy;
    }

    // Tells whether a whole component of exactly `length` dots starts at `at`. Both ends are
    // checked, so "..." or "a.." is not taken for a dot component.
    bool IsDotComponent(core::string_ref path, size_t at, size_t length)
    {
        if (at + length > path.size() || (at > 0 && path[at - 1] != '/'))
            return false;
        for (size_t i = 0; i < length; ++i)
        {
            if (path[at + i] != '.')
                return false;
        }
        return at + length == path.size() || path[at + length] == '/';
    }

    bool NeedsNormalizing(core::string_ref path)
    {
        for (size_t i = 0; i < path.size(); ++i)
        {
            // A single slash at the end is no reason to normalise; only doubled slashes and dot
            // components are.
            if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/')
                return true;
            if (IsDotComponent(path, i, 1) || IsDotComponent(path, i, 2))
                return true;
        }
        return false;
    }
}

core::string_ref DeleteLastPathComponent(core::string_ref path)
{
    // Three backward scans find the end of the last component, the slash before it and the end of
    // what precedes that, so repeated slashes go too: "a/b//" gives indices 2, 1 and 0 and returns
    // "a".
    const ptrdiff_t a = LastIndexAtOrBefore(path, static_cast<ptrdiff_t>(path.size()) - 1, false);
    if (a == kNone)
        return core::string_ref();
    const ptrdiff_t b = LastIndexAtOrBefore(path, a, true);
    if (b == kNone)
        return core::string_ref();
    const ptrdiff_t c = LastIndexAtOrBefore(path, b, false);
    // Only slashes come before the component, so the root remains: "/a" gives "/". The next call
    // then finds no component and returns empty.
    if (c == kNone)
        return path.substr(0, 1);
    return path.substr(0, static_cast<size_t>(c) + 1);
}

core::string_ref DeleteLastPathComponents(core::string_ref path, int count)
{
    // Nothing is left to delete once the path is empty, however large the count.
    for (int i = 0; i < count && !path.empty(); ++i)
        path = DeleteLastPathComponent(path);
    return path;
}

core::string_ref GetLastPathComponent(core::string_ref path)
{
    // A trailing slash is not skipped, so "a/b/" has an empty last component.
    const ptrdiff_t slash = LastIndexOf(path, '/');
    return slash == kNone ? path : path.substr(static_cast<size_t>(slash) + 1);
}

bool EndsInDotComponent(core::string_ref path)
{
    std::string_view view(path.data(), path.size());
    while (!view.empty() && view.back() == '/')
        view.remove_suffix(1);
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which takes the whole view.
    const std::string_view last = view.substr(view.rfind('/') + 1);
    return last == "." || last == "..";
}

core::string_ref GetPathExtension(core::string_ref path)
{
    for (ptrdiff_t i = static_cast<ptrdiff_t>(path.size()) - 1; i >= 0; --i)
    {
        const char c = path[static_cast<size_t>(i)];
        // A dot in a folder name does not count: "a.b/c" has no extension. A leading dot does, so
        // ".profile" has the extension "profile".
        if (c == '/')
            break;
        if (c == '.')
            return path.substr(static_cast<size_t>(i) + 1);
    }
    return core::string_ref();
}

core::string_ref DeletePathExtension(core::string_ref path)
{
    const ptrdiff_t slash = LastIndexOf(path, '/');
    const ptrdiff_t dot = LastIndexOf(path, '.');
    // A dot before the last slash belongs to a folder: in "a.b/c" the dot is at 1 and the slash at
    // 3, so the path stays whole.
    if (dot == kNone || slash >= dot)
        return path;
    return path.substr(0, static_cast<size_t>(dot));
}

core::string_ref SkipFirstPathComponent(core::string_ref path)
{
    // The component before a leading slash is empty, so "/a/b" gives "a/b"; a path without a slash
    // leaves nothing.
    const size_t slash = path.find('/');
    return slash == core::string_ref::npos ? core::string_ref() : path.substr(slash + 1);
}

core::string_ref StripLeadingSlash(core::string_ref path)
{
    // A lone "/" and a path starting with "//" are kept as they are.
    if (path.size() >= 2 && path[0] == '/' && path[1] != '/')
        return path.substr(1);
    return path;
}

void AppendPathComponent(core::string_ref a, core::string_ref b, char separator, core::string& out)
{
    // Cleared before the inputs are read, so neither `a` nor `b` may be a view into `out`.
    out.clear();
    out.reserve(a.size() + b.size() + 1);
    // An empty side brings no separator: "" and "/b" give "/b", and "a" and "" give "a".
    if (a.empty())
    {
        out.append(b);
        return;
    }
    out.append(a);
    if (b.empty())
        return;
    // Leaves one separator at the joint whether both sides, one or neither bring it: "a/" with
    // "/b" and "a" with "b" both give "a/b". Further repeated separators are kept.
    const bool aEnds = a.back() == separator;
    const bool bStarts = b.front() == separator;
    if (aEnds && bStarts)
        b = b.substr(1);
    else if (!aEnds && !bStarts)
        out.push_back(separator);
    out.append(b);
}

core::string AppendPathComponent(core::string_ref a, core::string_ref b)
{
    core::string out(MemLabelIdentifier::TempAlloc);
    AppendPathComponent(a, b, '/', out);
    return out;
}

core::string NormalizePath(core::string_ref path, bool dropRoot)
{
    // The parts below are views into this copy, so it must stay alive and unchanged until they are
    // joined.
    core::string result = CopyWithForwardSlashes(path);
    if (!NeedsNormalizing(result))
        return result;

    const bool absolute = !result.empty() && result[0] == '/';
    const bool trailingSlash = !result.empty() && result.back() == '/';
    dynamic_array<core::string_ref> parts(MemLabelIdentifier::TempAlloc);
    SplitByChar(result, '/', parts);

    // Leading ".." of a relative path stay (unless the root is dropped); nothing climbs above '/'.
    dynamic_array<core::string_ref> kept(MemLabelIdentifier::TempAlloc);
    for (core::string_ref part : parts)
    {
        if (part == core::string_ref("."))
            continue;
        if (part == core::string_ref(".."))
        {
            // A ".." removes the component before it, but not another "..", which has nothing left
            // to cancel. The relative "a/../../b" keeps a, drops it, keeps the second ".." and
            // ends as "../b".
            if (!kept.empty() && !(kept.back() == core::string_ref("..")))
                kept.pop_back();
            else if (!dropRoot && !absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }

    core::string normalized(MemLabelIdentifier::TempAlloc);
    // An absolute path that climbs back to the top is the root, not an empty (relative) path.
    if (absolute && !dropRoot)
        normalized.push_back('/');
    // Returns before the trailing slash is added, which alone would turn an empty relative result
    // into the root.
    if (kept.empty())
        return normalized;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        if (i != 0)
            normalized.push_back('/');
        normalized.append(kept[i]);
    }
    if (trailingSlash)
        normalized.push_back('/');
    return normalized;
}

void ConvertSeparatorsToForward(core::string& path)
{
    for (size_t i = 0; i < path.size(); ++i)
    {
        if (path[i] == '\\')
            path[i] = '/';
    }
}

void ConvertSeparatorsToForward(char* path)
{
    for (; *path != '\0'; ++path)
    {
        if (*path == '\\')
            *path = '/';
    }
}

void SplitByChar(core::string_ref text, char separator, dynamic_array<core::string_ref>& out)
{
    SplitToViews(text, separator, out);
}

core::string_ref StripPathPrefix(core::string_ref path, core::string_ref prefix, bool prefixMode, bool caseInsensitive)
{
    core::string_ref rest = path;
    if (prefixMode)
    {
        // Compares characters, not components: prefix "a" also matches "ab/c" and leaves "b/c".
        // Without a match the path returns untouched, leading slashes included.
        if (!StartsWithCase(path, prefix, caseInsensitive))
            return path;
        rest = path.substr(prefix.size());
    }
    else
    {
        // Here the prefix may sit anywhere, and what precedes it is dropped as well: "x/y/z" with
        // "y" gives "z". Without a match only leading slashes are removed.
        const ptrdiff_t at = caseInsensitive ? FindSubstringCaseInsensitive(path, prefix) : FindSubstring(path, prefix);
        if (at >= 0)
            rest = path.substr(static_cast<size_t>(at) + prefix.size());
    }
    while (!rest.empty() && rest.front() == '/')
        rest = rest.substr(1);
    return rest;
}

bool IsPathPrefix(core::string_ref path, core::string_ref prefix)
{
    // Without its slash the root would read as the empty prefix, which holds relative paths too.
    if (prefix.size() == 1 && prefix[0] == '/')
        return !path.empty() && path[0] == '/';
    path = WithoutOneTrailingSlash(path);
    prefix = WithoutOneTrailingSlash(prefix);
    if (prefix.size() > path.size())
        return false;
    // An empty prefix holds every path; answering here also keeps prefix.back() below from reading
    // an empty view.
    if (prefix.empty())
        return true;
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        // ASCII case is ignored, whatever the file system does.
        if (ToLowerASCII(path[i]) != ToLowerASCII(prefix[i]))
            return false;
    }
    // The match must end at a component boundary: "data" holds "data/x" but not "data2". The last
    // test covers a prefix that still ends in a slash after one was removed.
    return prefix.size() == path.size() || path[prefix.size()] == '/' || prefix.back() == '/';
}

core::string ReplacePathPrefix(core::string_ref path, core::string_ref oldPrefix, core::string_ref newPrefix)
{
    const core::string convertedPath = CopyWithForwardSlashes(path);
    const core::string convertedOld = CopyWithForwardSlashes(oldPrefix);
    const core::string convertedNew = CopyWithForwardSlashes(newPrefix);
    if (IsPathPrefix(convertedPath, convertedOld))
    {
        // The rest follows what the test matched, the prefix without one trailing slash: for a prefix
        // ending in two, the path's own separator may be all that follows it. The append joins the slash;
        // with no new prefix to join, that separator would make the rest a path from the root. An empty
        // old prefix took nothing off, so a leading slash is the path's own root.
        core::string_ref rest = core::string_ref(convertedPath).substr(WithoutOneTrailingSlash(convertedOld).size());
        while (convertedNew.empty() && !convertedOld.empty() && !rest.empty() && rest.front() == '/')
            rest = rest.substr(1);
        // The slash goes first because an absolute "/../x" would normalise to "/x" and hide the
        // climb. With old prefix "a", "a/../x" leaves "../x", which lies outside "a", so the path
        // is not changed.
        const core::string normalizedRest = NormalizePath(StripPathPrefix(rest, "/", true, false));
        if (!(normalizedRest == core::string_ref("..")) && !normalizedRest.starts_with("../"))
            return AppendPathComponent(convertedNew, rest);
    }
    // Without a replacement the caller gets the path as passed in, with its own separators, not
    // the converted copy.
    return core::string(path, MemLabelIdentifier::String);
}
