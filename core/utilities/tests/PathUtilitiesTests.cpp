/*
 * Checks the path helpers and the text search beneath them, mostly through tables of inputs and
 * expected results. The early tests take paths apart, join them and normalize them; the middle
 * ones strip, match and replace prefixes, where the separator at the boundary decides most cases.
 * The last two cover substring search, including its running time on repetitive text, and
 * comparison of very long lengths. Several helpers return views, which S() copies into std::string
 * for comparison and for readable failure output.
 */
#include "core/utilities/PathUtilities.h"
#include "core/utilities/TextSearch.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
    // A view may carry a null data pointer; it is swapped for an empty literal so that std::string
    // is built from a real address.
    std::string S(core::string_ref view) { return std::string(view.data() != nullptr ? view.data() : "", view.size()); }

    struct PathCase
    {
        const char* input;
        const char* expected;
    };

    // Runs one view-to-view function over its table. The name is passed separately because a
    // function pointer cannot print it when a row fails.
    void ExpectEach(core::string_ref (*function)(core::string_ref), const std::vector<PathCase>& cases, const char* name)
    {
        for (const PathCase& c : cases)
            EXPECT_EQ(S(function(c.input)), c.expected) << name << "(\"" << c.input << "\")";
    }
}

TEST(PathUtilities, ComponentViews)
{
    // A trailing slash belongs to the last component, and doubled separators go with the component
    // removed. The root survives as long as something follows it: "/a" gives "/", while "/" itself
    // gives the empty path.
    ExpectEach(&DeleteLastPathComponent, {
        { "a/b/c", "a/b" }, { "a/b/c/", "a/b" }, { "a//b", "a" }, { "a//b/", "a" }, { "/a", "/" }, { "//a", "/" },
        { "a", "" }, { "/", "" }, { "", "" }, { "a/", "" },
    }, "DeleteLastPathComponent");
    // Here a trailing slash means an empty last component, unlike in DeleteLastPathComponent.
    ExpectEach(&GetLastPathComponent, { { "a/b", "b" }, { "a/b/", "" }, { "b", "b" }, { "", "" } }, "GetLastPathComponent");
    // Only a dot after the last slash counts, so "dir.d/file" has no extension. A leading dot does
    // count: ".config" yields "config".
    ExpectEach(&GetPathExtension, {
        { "dir.d/file", "" }, { "a/b.tar.gz", "gz" }, { "a/b.", "" }, { ".config", "config" }, { "noext", "" },
    }, "GetPathExtension");
    ExpectEach(&DeletePathExtension, { { "dir.d/file", "dir.d/file" }, { "a/b.txt", "a/b" }, { "a.b/c.d", "a.b/c" }, { "x", "x" } },
               "DeletePathExtension");
    // The empty text before a leading slash counts as the first component, so "/a" gives "a".
    // Without a slash nothing remains.
    ExpectEach(&SkipFirstPathComponent, { { "a/b/c", "b/c" }, { "/a", "a" }, { "a", "" } }, "SkipFirstPathComponent");
    // One slash goes only when another character follows that is not a slash; "/" and "//a" stay
    // whole.
    ExpectEach(&StripLeadingSlash, { { "/a", "a" }, { "//a", "//a" }, { "/", "/" }, { "a", "a" } }, "StripLeadingSlash");

    EXPECT_EQ(S(DeleteLastPathComponents("a/b/c/d", 2)), "a/b");
    EXPECT_EQ(S(DeleteLastPathComponents("a/b", 0)), "a/b");
    EXPECT_EQ(S(DeleteLastPathComponents("a/b", 5)), "");
}

TEST(PathUtilities, DeletingMoreComponentsThanThePathHasStopsAtTheEmptyPath)
{
    // A count of every component there could be ends once nothing is left.
    struct Case { const char* path; int count; const char* expected; };
    // A negative count removes nothing. From "/a/b" two removals pass through "/a" and stop at
    // "/"; a third would leave the empty path, which is what INT_MAX reaches.
    for (const Case& c : std::vector<Case>{
             { "a/b/c", INT_MAX, "" }, { "/a/b", INT_MAX, "" }, { "", INT_MAX, "" }, { "a/b", -1, "a/b" }, { "/a/b", 2, "/" } })
    {
        EXPECT_EQ(S(DeleteLastPathComponents(c.path, c.count)), c.expected) << c.path << " " << c.count;
    }
}

TEST(PathUtilities, AppendAddsOrRemovesOneSeparator)
{
    struct Case { const char* a; const char* b; const char* expected; };
    // At most one slash is dropped at the joint, so "a/" and "//b" still give "a//b". An empty
    // side adds no separator.
    for (const Case& c : std::vector<Case>{
             { "a/", "/b", "a/b" }, { "a", "b", "a/b" }, { "a", "", "a" }, { "", "b", "b" }, { "a/", "b", "a/b" },
             { "a", "/b", "a/b" }, { "a/", "//b", "a//b" }, { "", "", "" } })
    {
        EXPECT_EQ(S(AppendPathComponent(c.a, c.b)), c.expected) << c.a << " + " << c.b;
    }
    core::string out(MemLabelIdentifier::String);
    // This form takes the separator as an argument and writes the result into the caller's string.
    AppendPathComponent("C:", "x", '\\', out);
    EXPECT_EQ(S(out), "C:\\x");
}

TEST(PathUtilities, NormalizePath)
{
    struct Case { const char* input; bool dropRoot; const char* expected; };
    // A ".." cancels the component before it. With none left it is kept in a relative path and
    // dropped at the root: "a/../../x" gives "../x", "/../etc" gives "/etc". With dropRoot,
    // "/a/./b" loses its slash and leading ".." parts go, but "/a/b", which has nothing to
    // simplify, comes back unchanged. Names that merely begin with dots, such as "..x", are
    // ordinary components.
    for (const Case& c : std::vector<Case>{
             { "a/./b", false, "a/b" }, { "/a/b/../c/", false, "/a/c/" }, { "a\\b", false, "a/b" }, { "../x", false, "../x" },
             { "../x", true, "x" }, { "a//b", false, "a/b" }, { "/a/../..", false, "/" }, { "a/b/../../c", false, "c" },
             { "./x", false, "x" }, { "../../x", false, "../../x" }, { "a/../../x", false, "../x" }, { "/../etc", false, "/etc" },
             { "/a/b", true, "/a/b" }, { "/a/./b", true, "a/b" }, { "plain/path", false, "plain/path" }, { ".hidden/..x", false, ".hidden/..x" },
             { ".", false, "" }, { "", false, "" },
             { "//", false, "/" }, { "/.", false, "/" }, { "/a/../", false, "/" }, { "/a/..", true, "" }, { "/", false, "/" } })
    {
        const core::string normalized = NormalizePath(c.input, c.dropRoot);
        EXPECT_EQ(S(normalized), c.expected) << c.input << (c.dropRoot ? " (drop root)" : "");
        // Callers get the temporary label even when the path needed no change.
        EXPECT_EQ(normalized.get_memory_label(), MemLabelIdentifier::TempAlloc);
    }
}

TEST(PathUtilities, SplitAndSeparators)
{
    dynamic_array<core::string_ref> parts(MemLabelIdentifier::TempAlloc);
    SplitByChar("//a/bc//d/", '/', parts);
    // Empty pieces between, before and after separators are skipped. The assert ends the test
    // before parts is indexed if the count is wrong.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(S(parts[0]), "a");
    EXPECT_EQ(S(parts[1]), "bc");
    EXPECT_EQ(S(parts[2]), "d");

    core::string path("a\\b\\c", MemLabelIdentifier::String);
    ConvertSeparatorsToForward(path);
    EXPECT_EQ(S(path), "a/b/c");
    // An array, because this overload converts in place and a string literal must not be written
    // to.
    char text[] = "x\\y";
    ConvertSeparatorsToForward(text);
    EXPECT_STREQ(text, "x/y");
}

TEST(PathUtilities, PrefixesStripMatchAndReplace)
{
    // The third argument requires the prefix at the start of the path; the fourth ignores case. A
    // separator left in front of the rest is removed too.
    EXPECT_EQ(S(StripPathPrefix("/data/Assets/x", "/data", true, false)), "Assets/x");
    EXPECT_EQ(S(StripPathPrefix("/DATA/Assets/x", "/data", true, false)), "/DATA/Assets/x");
    EXPECT_EQ(S(StripPathPrefix("/DATA/Assets/x", "/data", true, true)), "Assets/x");
    // Without the start requirement, everything up to and including the match goes. When nothing
    // matches, this mode still drops the leading slash, as the next check shows.
    EXPECT_EQ(S(StripPathPrefix("/root/data/x", "data", false, false)), "x");
    EXPECT_EQ(S(StripPathPrefix("/root/x", "data", false, false)), "root/x");

    struct Case { const char* path; const char* prefix; bool expected; };
    // Matching ignores case and ends on a component boundary: "Assets" holds "Assets/x" but not
    // "AssetsX/y". A trailing slash on the prefix is optional in the path, and an empty prefix
    // holds any path.
    for (const Case& c : std::vector<Case>{
             { "Assets/x", "Assets", true }, { "assets/x", "ASSETS/", true }, { "Assets", "Assets/", true },
             { "AssetsX/y", "Assets", false }, { "Ass", "Assets", false }, { "any", "", true }, { "a/b", "a//", true },
             { "a-b", "a/", false } })
    {
        EXPECT_EQ(IsPathPrefix(c.path, c.prefix), c.expected) << c.path << " under " << c.prefix;
    }

    // Backslashes in the path are converted, and the slash ending the new prefix is not doubled.
    EXPECT_EQ(S(ReplacePathPrefix("Assets\\Tex\\a.png", "Assets", "/cache/")), "/cache/Tex/a.png");
    EXPECT_EQ(S(ReplacePathPrefix("Other/a.png", "Assets", "/cache")), "Other/a.png");
    EXPECT_EQ(ReplacePathPrefix("Other/a.png", "Assets", "/cache").get_memory_label(), MemLabelIdentifier::String);
    // A rest that climbs out of the prefix is not moved under the new root.
    EXPECT_EQ(S(ReplacePathPrefix("Assets/../../etc/passwd", "Assets", "/cache")), "Assets/../../etc/passwd");
    // The ".." only cancels "a", so the rest stays inside the prefix. It is moved as written, not
    // normalized.
    EXPECT_EQ(S(ReplacePathPrefix("Assets/a/../b", "Assets", "/cache")), "/cache/a/../b");
    // A prefix ending in two slashes holds the path through its first: the rest is what follows that one.
    EXPECT_EQ(S(ReplacePathPrefix("a/b", "a//", "z")), "z/b");
    EXPECT_EQ(S(ReplacePathPrefix("a/bc/d", "a//", "z")), "z/bc/d");
    // A path's own trailing slash stays with it.
    EXPECT_EQ(S(ReplacePathPrefix("Assets/", "Assets", "/cache")), "/cache/");
    EXPECT_EQ(S(ReplacePathPrefix("Assets/", "Assets/", "/cache")), "/cache/");
}

// The root is the prefix of absolute paths only: a relative path under it lost its first
// character to the root's length ("rel/x" became "/new/el/x").
TEST(PathUtilities, RootPrefixHoldsAbsolutePathsOnly)
{
    struct Case { const char* path; bool underRoot; const char* replaced; };
    // "r" is as long as the root itself, so a match judged by length alone would accept it.
    for (const Case& c : std::vector<Case>{
             { "rel/x", false, "rel/x" }, { "r", false, "r" }, { "/abs/x", true, "/new/abs/x" }, { "/", true, "/new/" } })
    {
        EXPECT_EQ(IsPathPrefix(c.path, "/"), c.underRoot) << c.path;
        EXPECT_EQ(S(ReplacePathPrefix(c.path, "/", "/new")), c.replaced) << c.path;
    }
}

// An empty new prefix strips the old one: the rest stays relative, its separator no root.
// An empty old prefix strips nothing, so a path's own root stays.
TEST(PathUtilities, ReplacingWithAnEmptyPrefixKeepsTheRestRelative)
{
    struct Case { const char* path; const char* prefix; const char* replaced; };
    // All separators at the joint go, so "Assets//x" becomes "x" and not "/x", which would be
    // absolute.
    for (const Case& c : std::vector<Case>{
             { "Assets/x", "Assets", "x" }, { "Assets/Tex/a.png", "Assets/", "Tex/a.png" }, { "Assets/", "Assets", "" },
             { "Assets", "Assets", "" }, { "Assets//x", "Assets", "x" }, { "/abs/x", "/", "abs/x" }, { "a/b", "a//", "b" },
             { "/abs/x", "", "/abs/x" }, { "rel/x", "", "rel/x" } })
    {
        EXPECT_EQ(S(ReplacePathPrefix(c.path, c.prefix, "")), c.replaced) << c.path << " under " << c.prefix;
    }
}

// A path that matches the prefix for most of its length at every start: a search
// trying each start in turn does the product of the lengths (hours here).
TEST(TextSearch, FindIsLinearOnNearMisses)
{
    const auto view = [](const std::string& text) { return core::string_ref(text.data(), text.size()); };
    // 8 MiB of text against a 4 MiB needle that differs only in its last character: about 2^22
    // starts times 2^22 comparisons if each start were tried afresh.
    const std::string path(size_t{8} << 20, 'a');
    std::string prefix(size_t{4} << 20, 'A');
    prefix.back() = 'B';
    // The case-sensitive search needs a lower-case needle; the upper-case one would fail on its
    // first character and produce no near misses.
    std::string lower(prefix.size() - 1, 'a');
    lower += 'b';
    for (bool caseInsensitive : { false, true })
        EXPECT_EQ(StripPathPrefix(view(path), view(prefix), false, caseInsensitive).size(), path.size()) << caseInsensitive;
    EXPECT_EQ(FindSubstring(view(path), view(lower)), -1);
    EXPECT_EQ(FindSubstringCaseInsensitive(view(path), view(prefix)), -1);

    const std::string hit = path + "b";
    // The needle fits only at the very end: 8388608 - 4194304 + 1 = 4194305. Starting one later
    // must find nothing.
    const ptrdiff_t at = static_cast<ptrdiff_t>(path.size() - prefix.size() + 1);
    EXPECT_EQ(FindSubstring(view(hit), view(lower)), at);
    EXPECT_EQ(FindSubstringCaseInsensitive(view(hit), view(prefix)), at);
    EXPECT_EQ(FindSubstringCaseInsensitive(view(hit), view(prefix), static_cast<size_t>(at) + 1), -1);

    // Partial matches that overlap the next one.
    struct Case { const char* text; const char* needle; size_t start; ptrdiff_t expected; };
    // After a mismatch the search must fall back to the longest overlap, not restart. In
    // "aabaabaaab" five characters match before the sixth fails; their last two, "aa", can begin a
    // new match, which puts the hit at 3.
    for (const Case& c : std::vector<Case>{
             { "ababABC", "ABABC", 0, 2 }, { "aaAB", "aab", 0, 1 }, { "aabaabaaab", "AABAAAB", 0, 3 },
             { "abcabcABD", "abcabd", 0, 3 }, { "xYxYx", "yx", 2, 3 }, { "abab", "bab", 2, -1 } })
    {
        EXPECT_EQ(FindSubstringCaseInsensitive(c.text, c.needle, c.start), c.expected) << c.text << " " << c.needle;
    }
}

TEST(TextSearch, CompareStartAndFind)
{
    const core::string text("Hello", MemLabelIdentifier::String);
    EXPECT_EQ(CompareWithCase("Hello", text, false), 0);
    EXPECT_EQ(CompareWithCase("hello", text, true), 0);
    // The sign follows the first argument against the second: 'h' has a higher code than 'H', and
    // a string that is a prefix of the other sorts first.
    EXPECT_GT(CompareWithCase("hello", text, false), 0);
    EXPECT_LT(CompareWithCase("Hell", text, false), 0);
    EXPECT_GT(CompareWithCase("Hello!", text, false), 0);

    // Lengths past 2 GiB are borrowed and never read: only the common prefix is compared.
    struct LengthCase { size_t view; size_t text; int sign; };
    const char bytes[] = "ab";
    // Narrowing the length difference to 32 bits would turn 2^32 into 0, equal, and 2^31 into a
    // negative number. The common prefix is at most one byte in these rows, so the small array is
    // enough.
    for (const LengthCase& c : std::vector<LengthCase>{
             { size_t{1} << 32, 0, 1 }, { (size_t{1} << 32) + 1, 1, 1 }, { size_t{1} << 31, 0, 1 },
             { 0, size_t{1} << 32, -1 }, { 0, 0, 0 }, { 1, 2, -1 } })
    {
        core::string borrowed(MemLabelIdentifier::String);
        borrowed.AssignExternal(bytes, c.text);
        const int result = CompareWithCase(core::string_ref(bytes, c.view), borrowed, false);
        // Reduces the result to -1, 0 or 1, since only its sign is checked.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.view << " against " << c.text;
    }

    EXPECT_TRUE(StartsWithCase("Library/x", "library", true));
    EXPECT_FALSE(StartsWithCase("Library/x", "library", false));
    EXPECT_FALSE(StartsWithCase("Lib", "Library", true));

    EXPECT_EQ(FindSubstring("abcabc", "bc"), 1);
    // The start offset limits where the search begins, but the result still counts from the
    // beginning of the text. An empty needle matches at the start offset itself, and an offset
    // past the end finds nothing.
    EXPECT_EQ(FindSubstring("abcabc", "bc", 2), 4);
    EXPECT_EQ(FindSubstring("abc", "", 2), 2);
    EXPECT_EQ(FindSubstring("abc", "abcd"), -1);
    EXPECT_EQ(FindSubstring("abc", "c", 4), -1);
    EXPECT_EQ(FindSubstringCaseInsensitive("xxABC", "abc"), 2);

    const core::string copy = AppendCharacterCopy(core::string("ab", MemLabelIdentifier::Utility), '/');
    EXPECT_EQ(S(copy), "ab/");
    // The copy takes its memory label from the source string.
    EXPECT_EQ(copy.get_memory_label(), MemLabelIdentifier::Utility);
}
