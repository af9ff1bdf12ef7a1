// The default property sheet built from the properties a stored shader declares.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

#include "core/log/Console.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/ShaderDeclaredDefaults.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"

namespace
{
// The value handed to ColorSpaceScope so that colours are stored through GammaToLinearSpace, while
// plain vectors stay as declared.
constexpr int32_t kLinear = 1;
// Type numbers as a declaration carries them in m_Type. The sheet has its own kShaderProperty
// types, and the two do not map one to one: kColor and kVector both land in kShaderPropertyVector,
// kFloat and kRange in kShaderPropertyFloat.
enum : int32_t
{
    kColor = 0,
    kVector = 1,
    kFloat = 2,
    kRange = 3,
    kTexture = 4,
    kInt = 5,
};
// Set on a kColor declaration, this flag bit keeps the stored value unconverted and the property
// without a colour mark.
constexpr uint32_t kNotColor = 0x10;

// Fills the components with one value, so a check may read whichever of x, y, z or w it needs and
// still know what was declared.
SerializedProperty Declared(const char* name, int32_t type, float value, uint32_t flags = 0, const char* defaultTexture = "")
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    property.m_Flags = flags;
    for (float& component : property.m_DefValue)
        component = value;
    property.m_DefTexture.m_DefaultName = defaultTexture;
    return property;
}

// Declared defaults are floats, so an int travels as its bit pattern. A cast would turn 7 into
// 7.0f, whose bits read back as 1088421888; copying the bytes returns 7. The pattern of -3 is a
// NaN, so it must be copied on and not used in arithmetic.
float IntBits(int32_t value)
{
    float bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Holds one reference to a new sheet and releases it at the end of the scope. Copying is deleted
// because two holders would release that one reference twice.
struct BuiltSheet
{
    BuiltSheet() : sheet(VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader)) {}
    ~BuiltSheet() { sheet->Release(); }
    BuiltSheet(const BuiltSheet&) = delete;
    BuiltSheet& operator=(const BuiltSheet&) = delete;

    // Properties of one type sit in a single run of indices, end exclusive, so the difference is
    // their number.
    int32_t Count(int32_t type) const { return sheet->GetTypeEnd(type) - sheet->GetTypeBegin(type); }
    template<class Value>
    Value Stored(const char* name, int32_t type) const
    {
        // EXPECT_GE records a failure but does not return. The guard below then keeps a negative
        // offset from being read, and the caller gets this zeroed value.
        Value value{};
        const int32_t offset = sheet->GetPropertyOffset(FastPropertyName(name), type);
        EXPECT_GE(offset, 0) << name;
        if (offset >= 0)
            std::memcpy(&value, sheet->GetValueData() + offset, sizeof(value));
        return value;
    }
    // A missing property also gives false, so a check that expects no colour mark needs a Stored
    // call beside it to prove that the property exists.
    bool IsColor(const char* name, int32_t type) const
    {
        const int32_t index = sheet->FindPropertyIndex(FastPropertyName(name), type);
        return index >= 0 && (sheet->GetDescriptor(index) & ShaderPropertyDescriptor::kColor) != 0;
    }

    ShaderPropertySheet* sheet;
};

// This thread's processor time: the wall clock also counts the time other
// programs run on a busy machine.
double ThreadSeconds()
{
    // Readings are useful as differences taken on one thread. A reading of 2 s and 500000000 ns
    // becomes 2.5.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Declarations past the sheet's value space each log an error.
struct SilencedConsole
{
    SilencedConsole() { SilenceConsole(); }
    // Sets the hook to null and does not put back one installed before the scope.
    ~SilencedConsole() { SetConsolePrintHook(nullptr); }
    SilencedConsole(const SilencedConsole&) = delete;
    SilencedConsole& operator=(const SilencedConsole&) = delete;
};
} // namespace

TEST(ShaderDeclaredDefaultsTest, ANameDeclaredAgainKeepsOnePropertyWithTheLastDefaultsAndAnyColourMark)
{
    // The name table has to exist before the checks turn strings into FastPropertyName.
    InitPropertyNameTable();
    // Must outlive the builds in the loop below, because the expected colour values assume linear
    // space while the sheet is filled.
    const ColorSpaceScope linear(kLinear);
    // The order inside declared is part of the input: several cases hold the same kinds of entries
    // and differ in sequence alone.
    struct Case
    {
        const char* name;
        std::vector<SerializedProperty> declared;
        std::function<void(const BuiltSheet&)> check;
    };
    const Case cases[] = {
        {"a float, then a range",
         {Declared("_F", kFloat, 1.0f), Declared("_F", kRange, 2.0f)},
         [](const BuiltSheet& built) {
             // Range and float share one sheet type, so the second declaration finds the first and
             // replaces 1.0 with 2.0.
             EXPECT_EQ(built.Count(kShaderPropertyFloat), 1);
             EXPECT_EQ(built.Stored<float>("_F", kShaderPropertyFloat), 2.0f);
         }},
        {"a colour, then a plain vector",
         {Declared("_C", kColor, 1.0f), Declared("_C", kVector, 0.5f)},
         [](const BuiltSheet& built) {
             EXPECT_EQ(built.Count(kShaderPropertyVector), 1);
             // The mark outlasts the later plain declaration, and that declaration's 0.5 is then
             // treated as a colour.
             EXPECT_TRUE(built.IsColor("_C", kShaderPropertyVector));
             const Vector4f stored = built.Stored<Vector4f>("_C", kShaderPropertyVector);
             EXPECT_FLOAT_EQ(stored.x, GammaToLinearSpace(0.5f));
             // Alpha is not converted: w stays at the declared 0.5 while x goes through the curve.
             EXPECT_EQ(stored.w, 0.5f);
         }},
        {"a plain vector, then a colour",
         {Declared("_C", kVector, 0.5f), Declared("_C", kColor, 0.25f)},
         [](const BuiltSheet& built) {
             // The mark may also arrive with the second declaration, whose 0.25 is then the value
             // that gets converted.
             EXPECT_TRUE(built.IsColor("_C", kShaderPropertyVector));
             EXPECT_FLOAT_EQ(built.Stored<Vector4f>("_C", kShaderPropertyVector).y, GammaToLinearSpace(0.25f));
         }},
        {"vectors marked as no colour stay data",
         {Declared("_V", kColor, 0.5f, kNotColor), Declared("_V", kVector, 0.25f)},
         [](const BuiltSheet& built) {
             // With the flag set, the kColor entry adds no mark, so the last value is stored as
             // the plain 0.25.
             EXPECT_FALSE(built.IsColor("_V", kShaderPropertyVector));
             EXPECT_EQ(built.Stored<Vector4f>("_V", kShaderPropertyVector).x, 0.25f);
         }},
        {"an int",
         {Declared("_I", kInt, IntBits(7)), Declared("_I", kInt, IntBits(-3))},
         [](const BuiltSheet& built) {
             EXPECT_EQ(built.Count(kShaderPropertyInt), 1);
             EXPECT_EQ(built.Stored<int32_t>("_I", kShaderPropertyInt), -3);
         }},
        {"one name as a float and as a vector is two properties",
         {Declared("_X", kFloat, 1.0f), Declared("_X", kVector, 2.0f)},
         [](const BuiltSheet& built) {
             // A property is identified by name and type together, so neither declaration
             // overwrites the other.
             EXPECT_EQ(built.Stored<float>("_X", kShaderPropertyFloat), 1.0f);
             EXPECT_EQ(built.Stored<Vector4f>("_X", kShaderPropertyVector).z, 2.0f);
         }},
        {"a texture",
         {Declared("_T", kTexture, 0, 0, "white"), Declared("_T", kTexture, 0, 0, "black")},
         [](const BuiltSheet& built) {
             EXPECT_EQ(built.Count(kShaderPropertyTexture), 1);
             // One texture brings three companion vectors. Declaring it twice must reuse them, not
             // make six.
             EXPECT_EQ(built.Count(kShaderPropertyVector), 3);
             EXPECT_EQ(built.Stored<TexEnv>("_T", kShaderPropertyTexture).defaultTextureName, FastPropertyName("black"));
         }},
        {"a vector named as a texture's companion after the texture",
         {Declared("_T", kTexture, 0), Declared("_T_ST", kVector, 3.0f)},
         [](const BuiltSheet& built) {
             // The companion already exists when the vector is declared, so its value is replaced
             // and the count stays at three.
             EXPECT_EQ(built.Count(kShaderPropertyVector), 3);
             EXPECT_EQ(built.Stored<Vector4f>("_T_ST", kShaderPropertyVector).x, 3.0f);
         }},
        {"a vector named as a texture's companion before the texture",
         {Declared("_T_ST", kVector, 3.0f), Declared("_T", kTexture, 0)},
         [](const BuiltSheet& built) {
             EXPECT_EQ(built.Count(kShaderPropertyVector), 3);
             // The texture comes last and writes its own companion defaults over the declared 3.0,
             // leaving 1.0 in x.
             EXPECT_EQ(built.Stored<Vector4f>("_T_ST", kShaderPropertyVector).x, 1.0f);
         }},
        {"a vector named as a texture's companion before and after the texture",
         {Declared("_T_ST", kVector, 2.0f), Declared("_T", kTexture, 0), Declared("_T_ST", kVector, 3.0f)},
         [](const BuiltSheet& built) {
             EXPECT_EQ(built.Count(kShaderPropertyVector), 3);
             // The value goes from 2.0 to the texture's 1.0 and then to 3.0: the last writer wins.
             EXPECT_EQ(built.Stored<Vector4f>("_T_ST", kShaderPropertyVector).x, 3.0f);
         }},
        {"a texture declared again after a vector named as its companion",
         {Declared("_T", kTexture, 0), Declared("_T_ST", kVector, 3.0f), Declared("_T", kTexture, 0)},
         [](const BuiltSheet& built) {
             EXPECT_EQ(built.Count(kShaderPropertyVector), 3);
             // Declaring the texture again resets its companion, even though the texture itself
             // was already known.
             EXPECT_EQ(built.Stored<Vector4f>("_T_ST", kShaderPropertyVector).x, 1.0f);
         }},
        {"a texture declared again between two of its companions' vectors",
         {Declared("_T", kTexture, 0), Declared("_T_ST", kVector, 3.0f), Declared("_T_TexelSize", kVector, 4.0f),
          Declared("_T", kTexture, 0), Declared("_T_TexelSize", kVector, 5.0f)},
         [](const BuiltSheet& built) {
             EXPECT_EQ(built.Count(kShaderPropertyVector), 3);
             // The second texture entry resets both companions. The 3.0 is lost because nothing
             // follows it, while _T_TexelSize is declared once more afterwards and ends at 5.0.
             EXPECT_EQ(built.Stored<Vector4f>("_T_ST", kShaderPropertyVector).x, 1.0f);
             EXPECT_EQ(built.Stored<Vector4f>("_T_TexelSize", kShaderPropertyVector).x, 5.0f);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<SerializedProperty> declared;
        for (const SerializedProperty& property : c.declared)
            declared.push_back(property);
        // A fresh sheet for each case, so properties and colour marks do not carry over.
        BuiltSheet built;
        BuildDeclaredDefaultSheet(declared, *built.sheet);
        c.check(built);
    }
}

// Declared lists are outside input: a search of the sheet for each declaration
// made a few megabytes of them take minutes.
TEST(ShaderDeclaredDefaultsTest, ManyDeclarationsBuildInTimeGrowingWithTheirCount)
{
    InitPropertyNameTable();
    struct Case
    {
        const char* name;
        int32_t distinct;
        int32_t type;
        // Declarations of the last distinct name after all of them.
        int32_t repeats;
    };
    // The sizes make a linear search per declaration costly. In the repeated case the name sought
    // is the last of 40000, so 150000 front to back searches would take about 6 billion
    // comparisons.
    const Case cases[] = {
        {"distinct floats", 100000, kFloat, 0},
        {"one float declared again and again", 40000, kFloat, 150000},
        {"distinct ints", 100000, kInt, 0},
        {"distinct vectors past the value space", 120000, kVector, 0},
        {"distinct textures past the value space", 150000, kTexture, 0},
    };
    const SilencedConsole silenced;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<SerializedProperty> declared;
        // The value is irrelevant here, even for ints, because the test looks at time and not at
        // stored defaults.
        for (int32_t i = 0; i < c.distinct; ++i)
            declared.push_back(Declared(("_Declared" + std::to_string(i)).c_str(), c.type, 1.0f));
        // The index stays at distinct - 1, so the repeats all name the same property,
        // _Declared39999 in the repeated case.
        for (int32_t i = 0; i < c.repeats; ++i)
            declared.push_back(declared[size_t(c.distinct - 1)]);
        BuiltSheet built;
        // Started after the list is filled, so making the names is not counted.
        const double start = ThreadSeconds();
        BuildDeclaredDefaultSheet(declared, *built.sheet);
        const double seconds = ThreadSeconds() - start;
        // A search per declaration took a minute for each of these lists.
        EXPECT_LT(seconds, 20.0);
        // Guards against a build that is quick because it stored nothing. Lists past the value
        // space still keep some properties.
        EXPECT_GT(built.sheet->GetPropertyCount(), 0);
    }
}
