/*
 * Runs UpgradeCounterBuffers over small kernels built as text and compares the rewritten source,
 * the slot table and the error. The string builders at the top spell parameters, counter
 * declarations and data-pointer lines exactly as the rewrite matches them, so their spaces and
 * star positions are part of the tests. RunUpgrade hands the joined text over and gathers the
 * outputs in one Upgrade. A table entry is indexed by the counted buffer's slot and holds its
 * counter's slot plus one, with 0 for a buffer that got no counter.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graphics/metal/MetalCounterBufferUpgrade.h"

namespace
{
// Both lines end in a newline and start with an indent, so a source loses them without a trace
// once the counter has a slot of its own. The declaration has to come first: after the second line
// the name points past the counter, and the counter's address would come out one element too far.
std::string CountedBuffer(const std::string& name)
{
    return "    device atomic_uint *" + name + "_counter = reinterpret_cast<device atomic_uint *> (" + name +
           ");\n"
           "    " +
           name + " = reinterpret_cast<device " + name + "_Type *> (reinterpret_cast<device atomic_uint *> (" + name + ") + 1);\n";
}

// The text starts with a comma because the kernel text always has "uint i" before it. The star
// touches the name; a parameter spelled "T* name" is not counted as a buffer by the rewrite.
std::string Parameter(const std::string& name, int32_t index)
{
    return ",\n\t\tdevice T *" + name + " [[ buffer(" + std::to_string(index) + ") ]]";
}

// The form the rewrite itself emits, with the star on the type, unlike the parameters it reads.
std::string AddedCounter(const std::string& name, int32_t index)
{
    return ",\n\t\tdevice atomic_uint* " + name + "_counter [[ buffer(" + std::to_string(index) + ") ]]";
}

// Name and buffer are apart so that a case can declare a counter into some other expression. No
// indent or newline is added, which lets a case glue text to either side.
std::string CounterDeclaration(const std::string& name, const std::string& buffer)
{
    return "device atomic_uint *" + name + "_counter = reinterpret_cast<device atomic_uint *> (" + buffer + ");";
}

std::string DataPointer(const std::string& name)
{
    return name + " = reinterpret_cast<device " + name + "_Type *> (reinterpret_cast<device atomic_uint *> (" + name + ") + 1);";
}

// No newline follows the opening brace, so a body brings its own. An empty body gives "{\n}\n",
// which is just what remains when every line of a body is removed together with the whitespace
// before it.
std::string Kernel(const std::string& parameters, const std::string& body)
{
    return "kernel void k(uint i" + parameters + ")\n{" + body + "\n}\n";
}

struct Upgrade
{
    // False both when there was nothing to do and when the upgrade failed; only the error text
    // tells the two apart.
    bool rewritten;
    std::string source;
    std::string error;
    // Zeroed here, so an entry the call does not write reads as "no counter".
    uint8_t remap[kMetalBufferSlotCount] = {};
};

Upgrade RunUpgrade(const std::string& source)
{
    Upgrade result;
    // The length goes along with the pointer, so a source with a NUL byte inside it, as one case
    // below has, is read to its end.
    result.rewritten = UpgradeCounterBuffers(source.data(), source.size(), result.source, result.remap, result.error);
    return result;
}
}  // namespace

// A counter declaration alone does not start a rewrite; a data-pointer line must be present. The
// output source stays empty then, so a caller has to go on with its own text.
TEST(UpgradeCounterBuffers, SourceWithoutMovedDataPointersIsLeftAlone)
{
    const std::string source = "kernel void k(uint i" + Parameter("a", 0) +
                               ")\n{\n    device atomic_uint *a_counter = reinterpret_cast<device atomic_uint *> (a);\n}\n";
    const Upgrade result = RunUpgrade(source);
    EXPECT_FALSE(result.rewritten);
    EXPECT_TRUE(result.source.empty());
    EXPECT_TRUE(result.error.empty());
}

TEST(UpgradeCounterBuffers, CountersMoveToTheLowestFreeSlotsInNameOrder)
{
    // "zeta" comes first in the source, "alpha" first by name.
    const std::string source = "kernel void k(uint i" + Parameter("zeta", 0) + Parameter("alpha", 1) + Parameter("plain", 2) + ")\n{\n" +
                               CountedBuffer("zeta") + CountedBuffer("alpha") + "    plain[0] = 1;\n}\n";
    const Upgrade result = RunUpgrade(source);
    ASSERT_TRUE(result.rewritten);
    const std::string expected = "kernel void k(uint i" + Parameter("zeta", 0) + Parameter("alpha", 1) + Parameter("plain", 2) +
                                 ",\n\t\tdevice atomic_uint* alpha_counter [[ buffer(3) ]]"
                                 ",\n\t\tdevice atomic_uint* zeta_counter [[ buffer(4) ]]" +
                                 ")\n{\n    plain[0] = 1;\n}\n";
    EXPECT_EQ(result.source, expected);
    // Slots 0 to 2 are taken, so alpha's counter gets slot 3, stored as 4, and zeta's gets slot 4,
    // stored as 5.
    EXPECT_EQ(result.remap[1], 4);
    EXPECT_EQ(result.remap[0], 5);
    EXPECT_EQ(result.remap[2], 0);
}

// The declaration of a_counter reads b, not a, so it is no counter of a: no parameter is added and
// the table stays zero. The result still counts as rewritten, because the data-pointer line was
// taken out.
TEST(UpgradeCounterBuffers, CounterDeclaredIntoAnotherBufferStaysButItsDataPointerGoes)
{
    const std::string foreign = "    device atomic_uint *a_counter = reinterpret_cast<device atomic_uint *> (b);\n";
    const std::string moved = "    a = reinterpret_cast<device a_Type *> (reinterpret_cast<device atomic_uint *> (a) + 1);\n";
    const std::string source = "kernel void k(uint i" + Parameter("a", 0) + ")\n{\n" + foreign + moved + "}\n";
    const Upgrade result = RunUpgrade(source);
    ASSERT_TRUE(result.rewritten);
    EXPECT_EQ(result.source, "kernel void k(uint i" + Parameter("a", 0) + ")\n{\n" + foreign + "}\n");
    EXPECT_EQ(result.remap[0], 0);
}

TEST(UpgradeCounterBuffers, NoFreeSlotForACounterIsAnError)
{
    std::string parameters;
    // Binds every slot, so the counter of b7 finds none left.
    for (int32_t index = 0; index < kMetalBufferSlotCount; ++index)
        parameters += Parameter("b" + std::to_string(index), index);
    const Upgrade result = RunUpgrade("kernel void k(uint i" + parameters + ")\n{\n" + CountedBuffer("b7") + "}\n");
    EXPECT_FALSE(result.rewritten);
    EXPECT_NE(result.error.find("too many buffer bindings (max is 31)"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("Counters in Metal are bound as separate buffers"), std::string::npos);
}

// A match takes the whitespace before it, line breaks included, and leaves what follows: "x;", a
// break, the data pointer, a break and "y;" become "x;", one break and "y;". The name is whatever
// run of non-blank characters stands before " = ", so "y+x" goes whole. Any other spacing is no
// match, which is not an error.
TEST(UpgradeCounterBuffers, RewritesFollowTheLineFormsExactly)
{
    using std::string;
    // Starts at the space before the equals sign, so a case can put an odd name, or none, in
    // front.
    const string dataPointerTail = " = reinterpret_cast<device a_Type *> (reinterpret_cast<device atomic_uint *> (a) + 1);";
    struct Case
    {
        const char* what;
        string source;
        bool rewritten;
        // Empty for a source left alone, but also for one that was removed entirely; the flag
        // above separates the two.
        string expected;
        std::vector<std::pair<int, int>> remap;  // entries that become non-zero
    } cases[] = {
        {"data pointer alone, at start and end", DataPointer("a"), true, "", {}},
        {"leading whitespace across lines goes with the line", "x;\r\n\v\f\t " + DataPointer("a") + "\r\ny;", true, "x;\r\ny;", {}},
        {"high and NUL bytes are part of the name", "x;\n\xa0" + DataPointer("a") + "\n" + string("\0", 1) + DataPointer("b") + ";", true,
         "x;;", {}},
        {"several on one line; the name runs back to the previous match",
         "{ " + DataPointer("a") + " " + DataPointer("b") + "x;" + DataPointer("c") + " }", true, "{ }", {}},
        {"name glued to earlier text", "  y+x" + dataPointerTail + "\n", true, "\n", {}},
        {"type and buffer may hold punctuation",
         "p = reinterpret_cast<device my_Type_Type *> (reinterpret_cast<device atomic_uint *> ((p)) + 1);", true, "", {}},
        {"tab instead of space", "a =\treinterpret_cast<device a_Type *> (reinterpret_cast<device atomic_uint *> (a) + 1);", false, "", {}},
        {"empty type name", "a = reinterpret_cast<device _Type *> (reinterpret_cast<device atomic_uint *> (a) + 1);", false, "", {}},
        {"empty buffer", "a = reinterpret_cast<device a_Type *> (reinterpret_cast<device atomic_uint *> () + 1);", false, "", {}},
        {"no name", "\n" + dataPointerTail, false, "", {}},
        {"doubled space", "a = reinterpret_cast<device a_Type *> (reinterpret_cast<device atomic_uint *> (a)  + 1);", false, "", {}},
        {"buffer of a declaration is read greedily",
         Kernel(Parameter("a", 0), "\n    " + CounterDeclaration("a", "a);b") + "\n    " + DataPointer("a")), true,
         Kernel(Parameter("a", 0), "\n    " + CounterDeclaration("a", "a);b")), {}},
        {"declaration glued to text on both sides",
         Kernel(Parameter("a", 0), "\n    x" + CounterDeclaration("a", "a") + "y\n    " + DataPointer("a")), true,
         Kernel(Parameter("a", 0) + AddedCounter("a", 1), "\n    xy"), {{0, 2}}},
        {"counter name ending in _counter",
         Kernel(Parameter("a_counter", 2), "\n" + CounterDeclaration("a_counter", "a_counter") + "\n" + DataPointer("p")), true,
         Kernel(Parameter("a_counter", 2) + AddedCounter("a_counter", 0), ""), {{2, 1}}},
        {"reference parameters count, \"T* name\" ones do not",
         Kernel(",\n\t\tdevice T& a [[ buffer(2) ]]" + Parameter("b", 0) + ",\n\t\tdevice T* c [[ buffer(1) ]]",
                "\n    " + CounterDeclaration("a", "a") + "\n    " + CounterDeclaration("b", "b") + "\n    " + DataPointer("a")),
         true,
         Kernel(",\n\t\tdevice T& a [[ buffer(2) ]]" + Parameter("b", 0) + AddedCounter("a", 1) + AddedCounter("b", 3) +
                    ",\n\t\tdevice T* c [[ buffer(1) ]]",
                ""),
         {{2, 2}, {0, 4}}},
        {"pointer to pointer parameter keeps its star in the name",
         Kernel(",\n\t\tdevice T **a [[ buffer(0) ]]" + Parameter("b", 1), "\n" + CounterDeclaration("*a", "*a") + "\n" + DataPointer("a")), true,
         Kernel(",\n\t\tdevice T **a [[ buffer(0) ]]" + Parameter("b", 1) + AddedCounter("*a", 2), ""), {{0, 3}}},
        {"indices past the table take no slot",
         Kernel(Parameter("a", 31) + ",\n\t\tdevice T *z [[ buffer(00000) ]]", "\n" + CounterDeclaration("a", "a") + "\n" + DataPointer("a")), true,
         Kernel(Parameter("a", 31) + ",\n\t\tdevice T *z [[ buffer(00000) ]]" + AddedCounter("a", 0), ""), {}},
        {"data pointers of every function go, not only those after the last buffer parameter",
         Kernel(Parameter("a", 0), "\n    " + CounterDeclaration("a", "a") + "\n    " + DataPointer("a")) +
             Kernel(Parameter("c", 1), "\n    " + DataPointer("c")),
         true, Kernel(Parameter("a", 0), "") + Kernel(Parameter("c", 1) + AddedCounter("a", 2), ""), {{0, 3}}},
        {"a counted buffer whose parameter is not found gets a counter but remaps no other buffer",
         Kernel(Parameter("p", 0) + ",\n\t\tdevice T* a [[ buffer(2) ]]", "\n    " + CounterDeclaration("a", "a") + "\n    " + DataPointer("a")),
         true, Kernel(Parameter("p", 0) + AddedCounter("a", 1) + ",\n\t\tdevice T* a [[ buffer(2) ]]", ""), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Upgrade result = RunUpgrade(c.source);
        EXPECT_EQ(result.rewritten, c.rewritten);
        EXPECT_EQ(result.source, c.expected);
        EXPECT_TRUE(result.error.empty());
        // The listed pairs are spread over a zeroed table, so an entry nobody expected fails as
        // well. The pair {2, 1} means that the counter of buffer 2 sits in slot 0; without the
        // added one it would look like no counter.
        uint8_t expectedRemap[kMetalBufferSlotCount] = {};
        for (const auto& [index, value] : c.remap)
            expectedRemap[index] = static_cast<uint8_t>(value);
        for (int32_t index = 0; index < kMetalBufferSlotCount; ++index)
            EXPECT_EQ(result.remap[index], expectedRemap[index]) << "buffer " << index;
    }
}

// A matcher that recurses for each character would use up the stack on runs this long, so each
// case stretches a different part of the text: plain code, whitespace, an indent or a name.
TEST(UpgradeCounterBuffers, LongLinesAreRewrittenWithoutRunningOutOfStack)
{
    const std::string spaces(200000, ' ');
    std::string table = "constant int table[] = {";
    // Each turn adds a digit and a comma, about 80000 characters without a space or line break.
    for (int32_t value = 0; value < 40000; ++value)
        table += std::to_string(value % 10) + ",";
    table += "0};\n";
    const std::string longName(200000, 'n');
    // Begins with a newline and indent, so the rewrite removes all of it and leaves an empty body.
    const std::string counted = "\n    " + CounterDeclaration("a", "a") + "\n    " + DataPointer("a");
    const std::string rewritten = Kernel(Parameter("a", 0) + AddedCounter("a", 1), "");
    struct Case
    {
        const char* what;
        std::string source;
        std::string expected;
    } cases[] = {
        {"constant array on one line", table + Kernel(Parameter("a", 0), counted), table + rewritten},
        {"whitespace run among the parameters", Kernel("," + spaces + Parameter("a", 0), counted),
         Kernel("," + spaces + Parameter("a", 0) + AddedCounter("a", 1), "")},
        {"indentation of a data pointer",
         Kernel(Parameter("a", 0), "\n    " + CounterDeclaration("a", "a") + "\n" + spaces + DataPointer("a")), rewritten},
        {"name of a data pointer", Kernel(Parameter("a", 0), counted + "\n" + longName + DataPointer("a")), rewritten},
        {"minified body", Kernel(Parameter("a", 0), counted + "\n" + table + table),
         Kernel(Parameter("a", 0) + AddedCounter("a", 1), "\n" + table + table)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Upgrade result = RunUpgrade(c.source);
        EXPECT_TRUE(result.rewritten);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, up to hundreds
        // of thousands of characters, on a failure.
        EXPECT_TRUE(result.source == c.expected) << "rewritten source differs";
        // Buffer 0 is the one slot in use, so the counter goes to slot 1, stored as 2.
        EXPECT_EQ(result.remap[0], 2);
    }
}
