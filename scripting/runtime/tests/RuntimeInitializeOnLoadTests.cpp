/*
 * Follows the start-up lists from JSON text to the method that runs. Parsing turns one file into
 * call records and the other into assembly names and types that share an index. The initializer
 * reads both from a folder, once until it is reset, and fills process-wide tables that the
 * manager's passes and the assembly loader use afterwards. Those tables outlive a test, so the
 * cases measure against a count taken first, use class names of their own, work in a child process
 * or reopen the default assemblies when done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "core/threads/ThreadSanitizerSupport.h"
#include "core/utilities/ModuleRegistry.h"
#include "scripting/runtime/RuntimeInitializeOnLoad.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "sdk/tests/HeapWatch.h"
#include "sdk/tests/TempFolder.h"

namespace
{
// A refused text marks the test as failed, but the calls are returned all the same, so the caller
// goes on and has to check the size before it indexes.
dynamic_array<RuntimeInitializeOnLoadCall> Parse(const std::string& json)
{
    dynamic_array<RuntimeInitializeOnLoadCall> calls;
    EXPECT_TRUE(ParseRuntimeInitializeOnLoads(json.data(), json.size(), calls)) << json;
    return calls;
}

TEST(RuntimeInitializeOnLoadFile, ElementsTakeTheirKeysAndDefaults)
{
    // The list has four elements. The bare 7 is no object and yields no call, so the last element
    // ends up at index 2. Its loadTypes is a string and counts as if the key were absent.
    dynamic_array<RuntimeInitializeOnLoadCall> calls = Parse(
        R"({"root":[{"assemblyName":"A.dll","nameSpace":"N","className":"C","methodName":"M","loadTypes":3,"isZerozaClass":true},)"
        R"({"methodName":"Only"}, 7, {"loadTypes":"x","className":5}]})");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_STREQ(calls[0].assemblyName.c_str(), "A.dll");
    EXPECT_EQ(calls[0].loadTypes, 3);
    EXPECT_TRUE(calls[0].isZerozaClass);
    EXPECT_STREQ(calls[1].methodName.c_str(), "Only");
    EXPECT_TRUE(calls[1].className.empty());
    EXPECT_EQ(calls[1].loadTypes, 0) << "an element without loadTypes runs with load type 0";
    EXPECT_FALSE(calls[1].isZerozaClass);
    EXPECT_EQ(calls[2].loadTypes, 0);

    // A root of another type is read as an empty list. That is not a refusal: Parse expects
    // success here.
    EXPECT_EQ(Parse(R"({"root":null})").size(), 0u);
    EXPECT_EQ(Parse(R"({"root":{"a":1}})").size(), 0u);
}

TEST(RuntimeInitializeOnLoadFile, MalformedTextIsRefusedAndLeavesTheOutputAlone)
{
    for (const std::string bad : {"", "{", "[1,2]", "{\"root\":[}", "null", "{\"root\":[{\"a\":\"\\u12\"}]}"})
    {
        dynamic_array<RuntimeInitializeOnLoadCall> calls;
        // An entry put in beforehand shows that a refused parse neither clears the output nor adds
        // to it.
        calls.emplace_back().methodName = "kept";
        EXPECT_FALSE(ParseRuntimeInitializeOnLoads(bad.data(), bad.size(), calls)) << bad;
        ASSERT_EQ(calls.size(), 1u);
        dynamic_array<core::string> names;
        dynamic_array<int32_t> types;
        EXPECT_FALSE(ParseScriptingAssemblies(bad.data(), bad.size(), names, types)) << bad;
    }
}

TEST(RuntimeInitializeOnLoadFile, NestingIsBoundedWithoutExhaustingTheStack)
{
    // The outer object, the root array and its element already make three levels, so depth - 3
    // inner arrays bring the total to depth: nested(512) writes 509 of them. A depth below 3 would
    // wrap around, as size_t is unsigned.
    const auto nested = [](size_t depth) {
        std::string text = "{\"root\":[{\"methodName\":\"M\",\"extra\":";
        text += std::string(depth - 3, '[') + std::string(depth - 3, ']');
        return text + "}]}";
    };
    dynamic_array<RuntimeInitializeOnLoadCall> calls;
    // The deepest text still accepted; 513 below is the first one refused. The extra key is
    // unknown to the parser, yet its nesting counts.
    const std::string deepest = nested(512);
    EXPECT_TRUE(ParseRuntimeInitializeOnLoads(deepest.data(), deepest.size(), calls));
    EXPECT_EQ(calls.size(), 1u);
    std::string deepObjects;
    // A million levels, in objects here and in arrays below: a parser that called itself for every
    // level before looking at the bound would run out of stack instead of returning false.
    for (int i = 0; i < 1000000; ++i)
        deepObjects += "{\"a\":";
    deepObjects += "1" + std::string(1000000, '}');
    // The last text is given its length because a NUL byte stands in the middle. A parser that
    // stopped at the NUL would see a complete "{}" and accept it.
    for (const std::string& bad : {nested(513), std::string(1000000, '[') + std::string(1000000, ']'), deepObjects,
             std::string("{}\0{", 4)})
    {
        EXPECT_FALSE(ParseRuntimeInitializeOnLoads(bad.data(), bad.size(), calls)) << bad.substr(0, 20);
        dynamic_array<core::string> names;
        dynamic_array<int32_t> types;
        EXPECT_FALSE(ParseScriptingAssemblies(bad.data(), bad.size(), names, types)) << bad.substr(0, 20);
    }
}

TEST(ScriptingAssembliesFile, NamesAndTypesReadAsArrays)
{
    // Names and types belong together by index, so an element of the wrong type is not dropped: 3
    // becomes an empty name at index 1, and "B.dll" stays at index 2.
    const std::string json = R"({"names":["A.dll", 3, "B.dll"],"types":[2, "x", 16]})";
    dynamic_array<core::string> names;
    dynamic_array<int32_t> types;
    ASSERT_TRUE(ParseScriptingAssemblies(json.data(), json.size(), names, types));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[2].c_str(), "B.dll");
    EXPECT_TRUE(names[1].empty());
    EXPECT_EQ(types[2], 16);
    // The outputs still hold three entries each from the parse above. A successful parse replaces
    // them, even where the value is no array and the result is empty.
    const std::string nulls = R"({"names":null,"types":7})";
    ASSERT_TRUE(ParseScriptingAssemblies(nulls.data(), nulls.size(), names, types));
    EXPECT_EQ(names.size(), 0u);
    EXPECT_EQ(types.size(), 0u);
}

// A number whose text looks too large for a double, but whose value is not, leaves the file readable.
TEST(ScriptingAssembliesFile, NumbersThatLookTooLargeAreRead)
{
    // The first two are zero whatever their exponent says. The third is 1 with 400 zeros times ten
    // to the -390, which makes ten to the 10 and fits with ease, although its digits alone would
    // not.
    const std::string json = R"({"names":["A.dll"],"types":[0e400, -0E999999, 1)" + std::string(400, '0') + R"(e-390, 16]})";
    dynamic_array<core::string> names;
    dynamic_array<int32_t> types;
    ASSERT_TRUE(ParseScriptingAssemblies(json.data(), json.size(), names, types));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].c_str(), "A.dll");
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[3], 16);
    // A double ends near 1.8e308. All three lie beyond it, written with an exponent, with a sign
    // or as plain digits, and one such number refuses the whole file.
    for (const std::string& tooLarge : {std::string("1e400"), std::string("-1e309"), "1" + std::string(400, '0')})
    {
        const std::string bad = R"({"names":["A.dll"],"types":[)" + tooLarge + "]}";
        EXPECT_FALSE(ParseScriptingAssemblies(bad.data(), bad.size(), names, types)) << tooLarge;
    }
}

// Load type and engine flag stay as the record's constructor leaves them; a case that needs
// another load type sets it afterwards.
RuntimeInitializeOnLoadCall Call(const char* assembly, const char* nameSpace, const char* className, const char* method)
{
    RuntimeInitializeOnLoadCall call;
    call.assemblyName = assembly;
    call.nameSpace = nameSpace;
    call.className = className;
    call.methodName = method;
    return call;
}

class RuntimeInitializeOnLoadTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        // The methods of Startup append to this one static text, so what a test has run must not
        // carry over to the next.
        BridgeTests::Startup::s_Ran.clear();
        ScriptingTest::TearDown();
    }
};

TEST_F(RuntimeInitializeOnLoadTest, CallsRunAsStaticMethodsAndMissingOnesAreSkippedSilently)
{
    // Only the first and the fifth call can run, which gives "CA". Their assembly names show that
    // the folder and the ".dll" ending do not matter to the lookup. The others name an assembly, a
    // namespace or a method that is not there, or a method that cannot be run without arguments or
    // an instance.
    const RuntimeInitializeOnLoadCall calls[] = {
        Call("BridgeTests", "BridgeTests", "Startup", "C"),
        Call("Zz.dll", "BridgeTests", "Startup", "A"),
        Call("BridgeTests", "Elsewhere", "Startup", "A"),
        Call("BridgeTests", "BridgeTests", "Startup", "Missing"),
        Call("Sub/Dir/BridgeTests.dll", "BridgeTests", "Startup", "A"),
        // The file may name any method: one that needs arguments or an instance has none to run with.
        Call("BridgeTests", "BridgeTests", "Receiver", "Twelve"),
        Call("BridgeTests", "BridgeTests", "Receiver", "Kinds"),
        Call("BridgeTests", "BridgeTests", "Receiver", "ToString"),
    };
    for (const RuntimeInitializeOnLoadCall& call : calls)
        InvokeRuntimeInitializeOnLoadCall(call);
    EXPECT_EQ(BridgeTests::Startup::s_Ran, "CA");
    EXPECT_TRUE(s_Logs.empty());
}

TEST_F(RuntimeInitializeOnLoadTest, TheManagerRunsItsCallsThroughTheRuntimeOnceItHasStarted)
{
    // The table lives for the process: a repeated run finds the calls of the runs before.
    RuntimeInitializeOnLoadManager::ExecuteMethods(3);
    // Whatever already runs at type 3 is recorded first, then cleared, as the next pass runs it
    // again. In a first run this is empty and "B" is expected; when the test is repeated in the
    // same process it is "B" and "BB" is expected.
    const std::string before = BridgeTests::Startup::s_Ran;
    BridgeTests::Startup::s_Ran.clear();
    dynamic_array<RuntimeInitializeOnLoadCall> calls;
    calls.push_back(Call("BridgeTests", "BridgeTests", "Startup", "B"));
    calls.back().loadTypes = 3;
    RuntimeInitializeOnLoadManager::RegisterMethods(calls);
    RuntimeInitializeOnLoadManager::ExecuteMethods(3);
    EXPECT_EQ(BridgeTests::Startup::s_Ran, before + "B");
}

TEST_F(RuntimeInitializeOnLoadTest, InitializerReadsBothFilesOnceAndReportsUnreadableOnes)
{
    const TempFolder temporary;
    const std::filesystem::path folder = temporary.path();
    std::ofstream(folder / "RuntimeInitializeOnLoads.json")
        << R"({"root":[{"assemblyName":"BridgeTests","nameSpace":"BridgeTests","className":"Startup","methodName":"B","loadTypes":4}]})";
    std::ofstream(folder / "ScriptingAssemblies.json") << "{\"names\": [\"ZerozaEngine.CoreModule.dll\"";  // cut off

    const size_t registered = RuntimeInitializeOnLoadManager::GetCalls().size();
    // An earlier test may have used up the single read, in which case both calls below would do
    // nothing.
    ResetRuntimeInitializeOnLoadManagerInitializer();
    RuntimeInitializeOnLoadManagerInitializer(core::string(folder.c_str()));
    RuntimeInitializeOnLoadManagerInitializer(core::string(folder.c_str()));
    // The sound file adds its one call although the other is cut off: the two files are read and
    // reported independently of each other.
    EXPECT_EQ(RuntimeInitializeOnLoadManager::GetCalls().size(), registered + 1) << "the second run does nothing";
    ASSERT_EQ(s_Console.size(), 1u);
    EXPECT_EQ(s_Console[0], "RuntimeInitializeOnLoadManagerInitializer: Failed reading 'ScriptingAssemblies.json'");
    EXPECT_EQ(GetScriptingAssemblyCount(), 3) << "the list stays as it was";

    ResetRuntimeInitializeOnLoadManagerInitializer();
    s_Console.clear();
    // Neither file exists in this folder, so each is reported, which makes two messages.
    RuntimeInitializeOnLoadManagerInitializer(core::string((folder / "absent").c_str()));
    EXPECT_EQ(s_Console.size(), 2u);
    // Leaves the initializer ready to read, so a later test does not find the single read spent.
    ResetRuntimeInitializeOnLoadManagerInitializer();
}

// Every entry, even an empty one of a few bytes, becomes a call: what the table and its runs hold
// must stay a small multiple of the file, not a full record of names per entry and per pass.
TEST_F(RuntimeInitializeOnLoadTest, AFileOfManyEmptyEntriesCostsASmallMultipleOfItsSize)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    const TempFolder temporary;
    const std::filesystem::path folder = temporary.path();
    constexpr size_t kEntries = 100000;
    std::string json = R"({"root":[)";
    // Each entry takes 3 bytes with its comma, so the limit of 24 times the file allows about 72
    // bytes per entry for the parse, the table and all passes together. The named entry appended
    // after the loop closes the list without a trailing comma and makes the count kEntries + 1.
    for (size_t i = 0; i < kEntries; ++i)
        json += "{},";
    json += R"({"className":"C","methodName":"M","loadTypes":1}]})";
    std::ofstream(folder / "RuntimeInitializeOnLoads.json") << json;
    std::ofstream(folder / "ScriptingAssemblies.json") << "{}";

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child process keeps the hundred thousand calls and the counting invoker away from the
    // other tests. It runs this test from the start and so writes its own folder. The loop over
    // the load types covers type 0, where the empty entries go, and type 1 for the named one; the
    // peak is taken after the last pass, so it covers them too.
    EXPECT_EXIT(
        {
            static size_t s_Runs;
            RuntimeInitializeOnLoadManager::SetStaticMethodInvoker([](const RuntimeInitializeOnLoadCall&) { ++s_Runs; });
            ResetRuntimeInitializeOnLoadManagerInitializer();
            HeapWatch::Start();
            RuntimeInitializeOnLoadManagerInitializer(core::string(folder.c_str()));
            for (int32_t loadType = kLoadTypeAfterSceneLoad; loadType <= kLoadTypeSubsystemRegistration; ++loadType)
                RuntimeInitializeOnLoadManager::ExecuteMethods(loadType);
            const int64_t peak = HeapWatch::Peak();
            HeapWatch::Stop();
            const double times = double(peak) / double(json.size());
            std::fprintf(stderr, "runs %zu, peak %lld bytes, %.1f times the file\n", s_Runs, static_cast<long long>(peak), times);
            std::exit(s_Runs == kEntries + 1 && times < 24 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Either list far larger than any build writes is refused without being read, and the log
// says the bound; one of just the bound's size is still read (here it holds no JSON).
TEST_F(RuntimeInitializeOnLoadTest, ListsLargerThanTheBoundAreRefusedUnread)
{
    struct Case
    {
        const char* file;
        uintmax_t size;
        const char* message;
        // Whether the content is expected to be loaded into memory, checked below by the number of
        // bytes allocated.
        bool read;
    };
    // 16u << 20 is 16777216 bytes. One byte more is refused with the bound in the message; the
    // bound itself is read, and then fails with the plain message because the content is no JSON.
    constexpr uintmax_t kBound = 16u << 20;
    const Case cases[] = {
        {"RuntimeInitializeOnLoads.json", kBound + 1,
         "RuntimeInitializeOnLoadManagerInitializer: Failed reading 'RuntimeInitializeOnLoads.json': the file is larger than 16 MiB", false},
        {"ScriptingAssemblies.json", kBound + 1,
         "RuntimeInitializeOnLoadManagerInitializer: Failed reading 'ScriptingAssemblies.json': the file is larger than 16 MiB", false},
        {"RuntimeInitializeOnLoads.json", kBound, "RuntimeInitializeOnLoadManagerInitializer: Failed reading 'RuntimeInitializeOnLoads.json'",
         true},
    };
    for (const Case& entry : cases)
    {
        const TempFolder temporary;
        const std::filesystem::path path = std::filesystem::path(temporary.path()) / entry.file;
        std::ofstream(path).close();
        std::filesystem::resize_file(path, entry.size); // sparse: costs the disk nothing

        // Both tables are compared with their state before the run, as a list that was refused or
        // could not be parsed must change neither.
        const size_t registered = RuntimeInitializeOnLoadManager::GetCalls().size();
        const int32_t assemblies = GetScriptingAssemblyCount();
        s_Console.clear();
        ResetRuntimeInitializeOnLoadManagerInitializer();
        // Without the allocation hooks this is false, and only the messages and the tables are
        // checked.
        const bool watching = HeapWatch::Start();
        RuntimeInitializeOnLoadManagerInitializer(core::string(temporary.path().c_str()));
        const size_t allocated = HeapWatch::Stop();
        ResetRuntimeInitializeOnLoadManagerInitializer();

        ASSERT_EQ(s_Console.size(), 2u) << entry.file << ": the other file is absent";
        // The absent file brings a message of its own. The two may come in either order, so the
        // expected one is looked for in both places.
        EXPECT_TRUE(s_Console[0] == entry.message || s_Console[1] == entry.message) << s_Console[0] << "\n" << s_Console[1];
        EXPECT_EQ(RuntimeInitializeOnLoadManager::GetCalls().size(), registered);
        EXPECT_EQ(GetScriptingAssemblyCount(), assemblies);
        // ThreadSanitizer's hooks do not see aligned allocations, which the engine's heap
        // reads a list into: there only a refusal's small count can be checked.
        if (watching && !(kThreadSanitizerBuild && entry.read))
        {
            // Reading a file of the bound's size needs a buffer at least as large, so the count
            // must exceed kBound; for a refusal it must not.
            EXPECT_EQ(allocated > kBound, entry.read) << entry.file << " " << entry.size << ": " << allocated << " bytes allocated";
        }
    }
}

TEST_F(RuntimeInitializeOnLoadTest, TheScriptingModuleReadsTheListsOncePerEngineRun)
{
    ResetRuntimeInitializeOnLoadManagerInitializer();
    ModuleRegistry registry;
    RegisterScriptingModule(registry);
    // Registering the module a second time must not make it read twice: one Invoke reports each
    // missing file once, which gives 2 messages and not 4.
    RegisterScriptingModule(registry);
    EXPECT_EQ(registry.descriptors.size(), 2u);
    // The test's working folder holds neither file: each read reports both.
    registry.initializeCallbacks.Invoke();
    EXPECT_EQ(s_Console.size(), 2u);
    // The cleanup ends the engine run and allows the next read. The messages are not cleared in
    // between, so two more make 4.
    registry.cleanupCallbacks.Invoke();
    registry.initializeCallbacks.Invoke();
    EXPECT_EQ(s_Console.size(), 4u);
    ResetRuntimeInitializeOnLoadManagerInitializer();
}

TEST_F(RuntimeInitializeOnLoadTest, AssemblyNamesReachingOutOfTheDataFolderAreNotLoaded)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string name;
        bool kept;
    };
    // A name is refused if it is absolute or has ".." as a whole path component, wherever that
    // stands. Two dots inside a longer component, as in "A..B.dll" or "Sub/..A.dll", are part of
    // an ordinary name. The s suffix on the last entry keeps the bytes behind the NUL, which a
    // plain literal would lose.
    const Case cases[] = {
        {"A.dll", true},
        {"Sub/Dir/A.dll", true},
        {"A..B.dll", true},
        {"Sub/..A.dll", true},
        {"/usr/lib/A.dll", false},
        {"../A.dll", false},
        {"Sub/../../A.dll", false},
        {"Sub/..", false},
        {"..", false},
        {"A.dll\0/../../B.dll"s, false},
    };
    for (const Case& entry : cases)
    {
        rapidjson::StringBuffer json;
        rapidjson::Writer<rapidjson::StringBuffer> writer(json);
        writer.StartObject();
        writer.Key("names");
        writer.StartArray();
        writer.String(entry.name.data(), static_cast<rapidjson::SizeType>(entry.name.size()));
        writer.String("Last.dll");
        writer.EndArray();
        writer.EndObject();

        s_Console.clear();
        dynamic_array<core::string> names;
        dynamic_array<int32_t> types;
        ASSERT_TRUE(ParseScriptingAssemblies(json.GetString(), json.GetSize(), names, types)) << json.GetString();
        // A refused name is emptied in place and not removed, because a removal would shift
        // "Last.dll" to the index of another type.
        ASSERT_EQ(names.size(), 2u) << "the entry keeps its index";
        // Compared by size and not as a C string, which would end at a NUL and hide a tail that
        // was kept.
        EXPECT_EQ(std::string(names[0].c_str(), names[0].size()), entry.kept ? entry.name : "") << json.GetString();
        EXPECT_STREQ(names[1].c_str(), "Last.dll") << "the rest of the list is read";
        EXPECT_EQ(s_Console.size(), entry.kept ? 0u : 1u) << json.GetString();
    }
}


// The first listed assembly falls back on the others for classes it lacks; listing it
// again further down must not move its name to the later index, where that fallback ends.
TEST_F(RuntimeInitializeOnLoadTest, AnAssemblyListedAgainOpensOnceAtItsFirstIndex)
{
    const TempFolder temporary;
    const std::filesystem::path folder = temporary.path();
    std::ofstream(folder / "RuntimeInitializeOnLoads.json") << R"({"root":[]})";
    // The two names and the 1000 repeats make 1002 entries, while types lists only two values: the
    // arrays need not be equally long.
    std::string json = R"({"names":["Assembly-CSharp.dll","BridgeTests.dll")";
    for (int i = 0; i < 1000; ++i)
        json += R"(,"Assembly-CSharp.dll")";
    std::ofstream(folder / "ScriptingAssemblies.json") << json << R"(],"types":[16,2]})";

    ResetRuntimeInitializeOnLoadManagerInitializer();
    RuntimeInitializeOnLoadManagerInitializer(core::string(folder.c_str()));
    ResetRuntimeInitializeOnLoadManagerInitializer();
    ASSERT_EQ(GetScriptingAssemblyCount(), 1002) << "every entry keeps its index";
    ScriptingAssemblies assemblies;
    assemblies.LoadAssemblies();
    // Base lives in BridgeTests.dll but is asked for under the first assembly, so it is found only
    // if the fallback still runs from index 0.
    EXPECT_EQ(assemblies.GetClassFromAssembly("Assembly-CSharp.dll", "BridgeTests", "Base"), BridgeTests::Base::StaticClass());
    size_t opened = 0;
    // Of the 1002 indices only the first of each distinct name may hold an image; the repeats stay
    // without one.
    for (int32_t i = 0; i < GetScriptingAssemblyCount(); ++i)
        opened += assemblies.GetAssemblyImage(i) != nullptr ? 1 : 0;
    EXPECT_EQ(opened, 2u);
    EXPECT_TRUE(s_Console.empty());
    // This test has replaced the process-wide assembly list, which the tests after it expect in
    // its default form.
    ReopenDefaultAssemblies();
}

// Only the five load types have a point of start-up to run at; a number naming none, or too
// large for one, must not run its method after the first scene loads instead.
TEST_F(RuntimeInitializeOnLoadTest, CallsOfNoKnownLoadTypeAreLeftOutAndTheRestAreRead)
{
    struct Case
    {
        const char* loadTypes;
        int32_t read; // -1: left out
    };
    // The table below keeps only a pointer into this text, so the text must be declared first and
    // live as long as the table.
    const std::string longFraction = "0." + std::string(400, '0') + "18446744073709551612";
    // A value that is no number counts as 0, as if the key were absent. A number has to be a plain
    // integer from 0 to 4: 1.0 and 0E225 are left out although their values lie in that range.
    // 4294967296 is 2 to the 32nd and would turn into 0 if it were cut to 32 bits.
    const Case cases[] = {
        {"0", 0}, {"4", 4}, {"\"x\"", 0}, {"null", 0},
        {"5", -1}, {"-1", -1}, {"2147483647", -1}, {"4294967296", -1}, {"1.0", -1}, {"1e300", -1},
        {"0E225", -1}, {longFraction.c_str(), -1},
    };
    for (const Case& entry : cases)
    {
        s_Console.clear();
        const std::string json = std::string(R"({"root":[{"className":"C","methodName":"M","loadTypes":)") + entry.loadTypes +
                                 R"(},{"className":"C","methodName":"Next","loadTypes":3}]})";
        const dynamic_array<RuntimeInitializeOnLoadCall> calls = Parse(json);
        // The second entry is sound in every case, so one call remains when the first is left out
        // and two when it is kept. Each entry left out costs one message.
        ASSERT_EQ(calls.size(), entry.read < 0 ? 1u : 2u) << json;
        EXPECT_STREQ(calls.back().methodName.c_str(), "Next") << "the rest of the list is read";
        if (entry.read >= 0)
        {
            EXPECT_EQ(calls[0].loadTypes, entry.read) << json;
        }
        EXPECT_EQ(s_Console.size(), entry.read < 0 ? 1u : 0u) << json;
    }
}

// A name cut short at a NUL byte would run another method than the one listed.
TEST_F(RuntimeInitializeOnLoadTest, CallsWhoseNamesHoldANulByteAreLeftOut)
{
    for (const char* key : {"assemblyName", "nameSpace", "className", "methodName"})
    {
        s_Console.clear();
        // The first of two equal keys is the one read.
        const std::string json = std::string(R"({"root":[{")") + key +
                                 R"(":"Startup\u0000Hidden","assemblyName":"A","nameSpace":"N","className":"C","methodName":"M"},)"
                                 R"({"className":"C","methodName":"Next"}]})";
        const dynamic_array<RuntimeInitializeOnLoadCall> calls = Parse(json);
        ASSERT_EQ(calls.size(), 1u) << key;
        EXPECT_STREQ(calls[0].methodName.c_str(), "Next") << "the rest of the list is read";
        EXPECT_EQ(s_Console.size(), 1u) << key;
    }
}

// Matches on class and method alone. The table holds the calls of other tests too, so callers ask
// for class names that no other test uses.
size_t CountOf(const char* className, const char* methodName)
{
    size_t count = 0;
    for (const RuntimeInitializeOnLoadCall& call : RuntimeInitializeOnLoadManager::GetCalls())
        count += std::strcmp(call.className.c_str(), className) == 0 && std::strcmp(call.methodName.c_str(), methodName) == 0;
    return count;
}

// Starts and cleans up the scripting module once for each list written to the folder.
template <size_t N>
void RunEngineWithLists(const std::filesystem::path& folder, const char* const (&runs)[N])
{
    // The module takes its folder from this process-wide setting. Only the list of calls is
    // written below: the caller has to put ScriptingAssemblies.json there, or every run reports it
    // as missing.
    SetStartupListsFolder(core::string(folder.c_str()));
    // Makes sure the first run reads, even if an earlier test has spent the single read.
    ResetRuntimeInitializeOnLoadManagerInitializer();
    ModuleRegistry registry;
    RegisterScriptingModule(registry);
    for (const char* json : runs)
    {
        // The stream is a temporary and closes at the end of the statement, so the whole text is
        // on disk before the module reads it. Truncating matters because a later list may be
        // shorter than the one before.
        std::ofstream(folder / "RuntimeInitializeOnLoads.json", std::ios::trunc) << json;
        registry.initializeCallbacks.Invoke();
        // Without the cleanup the next round would not read its list, as the read is done once per
        // engine run.
        registry.cleanupCallbacks.Invoke();
    }
    // The temporary folder belongs to the caller and goes away with it, so the setting must not
    // keep pointing there.
    SetStartupListsFolder(core::string());
}

// A player started again in the same process reads the lists again: a method it listed
// before must still run once per start-up point, not once more for every run.
TEST_F(RuntimeInitializeOnLoadTest, AnEngineRunAgainListsEachCallOnce)
{
    const TempFolder temporary;
    const std::filesystem::path folder = temporary.path();
    std::ofstream(folder / "ScriptingAssemblies.json") << "{}";
    // The second list repeats the first and adds one call. A table that simply appended each list
    // would end with Kept twice and Twice four times, where 1 and 2 are expected.
    const char* const runs[] = {
        R"({"root":[{"className":"Rerun","methodName":"Kept"},{"className":"Rerun","methodName":"Twice"},
                    {"className":"Rerun","methodName":"Twice"}]})",
        R"({"root":[{"className":"Rerun","methodName":"Kept"},{"className":"Rerun","methodName":"Twice"},
                    {"className":"Rerun","methodName":"Twice"},{"className":"Rerun","methodName":"Added"}]})",
    };
    RunEngineWithLists(folder, runs);
    EXPECT_EQ(CountOf("Rerun", "Kept"), 1u);
    EXPECT_EQ(CountOf("Rerun", "Twice"), 2u) << "a file may list a call twice";
    EXPECT_EQ(CountOf("Rerun", "Added"), 1u) << "what a later run lists anew joins";
    EXPECT_TRUE(s_Console.empty());
    ReopenDefaultAssemblies();
}

// The calls of a class in the table, as "method:loadType" in table order.
std::string CallsOf(const char* className)
{
    std::string listed;
    for (const RuntimeInitializeOnLoadCall& call : RuntimeInitializeOnLoadManager::GetCalls())
    {
        // The load type is part of the text because the "Moved" case differs in nothing else.
        if (std::strcmp(call.className.c_str(), className) == 0)
            listed += std::string(listed.empty() ? "" : " ") + call.methodName.c_str() + ":" + std::to_string(call.loadTypes);
    }
    return listed;
}

// A player started again may find another list (a new build, another data folder): what
// that list no longer names, or names less often or at another point, must not run still.
// A list that cannot be read leaves the calls of the last one read.
TEST_F(RuntimeInitializeOnLoadTest, AnEngineRunAgainRunsWhatItsListNamesNow)
{
    struct Case
    {
        const char* className;
        // The third run shows that the outcome lasts: a call dropped by the second list must not
        // return, and one that stayed must not double.
        const char* runs[3];
        const char* expected;
    };
    // In "Fewer" the count of equal entries falls from two to one, and the table has to follow.
    // The text that ends after the open bracket cannot be read, so the calls of the first list
    // stay. When the third list then names M again it must match the one still there, giving "M:0"
    // once, and when it is empty that old call must go after all.
    const Case cases[] = {
        {"Dropped",
         {R"({"root":[{"className":"Dropped","methodName":"Kept"},{"className":"Dropped","methodName":"Gone"}]})",
          R"({"root":[{"className":"Dropped","methodName":"Kept"}]})", R"({"root":[{"className":"Dropped","methodName":"Kept"}]})"},
         "Kept:0"},
        {"Fewer",
         {R"({"root":[{"className":"Fewer","methodName":"M"},{"className":"Fewer","methodName":"M"}]})",
          R"({"root":[{"className":"Fewer","methodName":"M"}]})", R"({"root":[{"className":"Fewer","methodName":"M"}]})"},
         "M:0"},
        {"Moved",
         {R"({"root":[{"className":"Moved","methodName":"M","loadTypes":1}]})",
          R"({"root":[{"className":"Moved","methodName":"M","loadTypes":2}]})",
          R"({"root":[{"className":"Moved","methodName":"M","loadTypes":2}]})"},
         "M:2"},
        {"Emptied", {R"({"root":[{"className":"Emptied","methodName":"M"}]})", R"({"root":[]})", R"({"root":[]})"}, ""},
        {"Unreadable",
         {R"({"root":[{"className":"Unreadable","methodName":"M"}]})", R"({"root":[)",
          R"({"root":[{"className":"Unreadable","methodName":"M"}]})"},
         "M:0"},
        {"UnreadableThenEmptied", {R"({"root":[{"className":"UnreadableThenEmptied","methodName":"M"}]})", R"({"root":[)", R"({"root":[]})"},
         ""},
    };
    // All cases share the process-wide table, which is why each has a class name of its own:
    // CallsOf then picks out only what its own lists left behind.
    for (const Case& c : cases)
    {
        const TempFolder temporary;
        const std::filesystem::path folder = temporary.path();
        std::ofstream(folder / "ScriptingAssemblies.json") << "{}";
        RunEngineWithLists(folder, c.runs);
        EXPECT_EQ(CallsOf(c.className), c.expected) << c.className;
    }
    // The unreadable lists have been reported here; the messages are discarded because this test
    // checks the table alone.
    s_Console.clear();
    ReopenDefaultAssemblies();
}
}
