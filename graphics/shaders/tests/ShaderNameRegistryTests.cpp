// Shaders found by name: the registry's table as stored, legacy names, hidden
// duplicates, and the lookup a shader uses for the shaders it refers to.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "files/serialization/RemapPPtrTransfer.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/tests/SerializedFormHelpers.h"
#include "objects/managers/ManagerContext.h"

namespace
{
// The value is 0b111101, so it includes the 4 bit that one case below clears: 61 with 4 removed is
// 57, which no longer counts as fully hidden.
constexpr uint32_t kFullyHidden = 61;

// The ensure hook is a plain function pointer and cannot carry a fixture, so its calls are
// recorded in this file-wide list. SetUp empties it, otherwise the counts would run on from one
// test to the next.
std::vector<Shader*> s_EnsuredShaders;
void RecordEnsured(Shader& shader)
{
    s_EnsuredShaders.push_back(&shader);
}

class ShaderNameRegistryTest : public testing::Test
{
protected:
    // Puts a fresh registry in the manager slot, because FindShaderForReference and
    // GetShaderNameRegistry take theirs from the context and not from the test.
    void SetUp() override
    {
        m_SavedRegistry = ManagerContextTryGet(ManagerContext::kShaderNameRegistry);
        // New also lists the registry in m_Objects, so TearDown destroys it together with the
        // shaders and nothing else may delete it.
        m_Registry = &New<ShaderNameRegistry>();
        SetManagerInContext(ManagerContext::kShaderNameRegistry, m_Registry);
        s_EnsuredShaders.clear();
        SetEnsureRuntimeShaderHook(&RecordEnsured);
    }
    void TearDown() override
    {
        SetEnsureRuntimeShaderHook(nullptr);
        // The earlier manager goes back before the objects are destroyed, so the slot does not
        // point at a registry that is already gone.
        SetManagerInContext(ManagerContext::kShaderNameRegistry, m_SavedRegistry);
        for (Object* object : m_Objects)
            Object::DestroyAndUnregister(object);
    }
    // Creates an engine object that the fixture owns. A test that destroys one early must first
    // take it out of m_Objects, or TearDown destroys it a second time.
    template<class T>
    T& New()
    {
        // The id 0 asks for a new run-time id. The cast holds because the type info passed is that
        // of T itself.
        auto* object = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
        m_Objects.push_back(object);
        return *object;
    }
    // A shader of that name, registered under it unless told otherwise.
    Shader& AddShader(const char* name, uint32_t hideFlags = 0, const char* registeredName = nullptr)
    {
        Shader& shader = New<Shader>();
        shader.SetName(name);
        shader.SetHideFlags(hideFlags);
        // The table is keyed by instance id and holds its own copy of the pairing, separate from
        // the name set on the shader. The two can therefore differ when a registered name is
        // given.
        m_Registry->SetShaderName(shader.GetInstanceID(), registeredName != nullptr ? registeredName : name);
        return shader;
    }
    // Asks the fixture's registry directly and passes the length explicitly, as FindShader works
    // on a pointer and a size.
    Shader* Find(const std::string& name) const { return m_Registry->FindShader(name.data(), name.size()); }

    Object* m_SavedRegistry = nullptr;
    ShaderNameRegistry* m_Registry = nullptr;
    std::vector<Object*> m_Objects;
};

TEST_F(ShaderNameRegistryTest, TheRegistryIsTheGlobalManagerOfSlotFourWithPersistentId94)
{
    ManagerContext context{};
    FillManagerContextTypes(context);
    EXPECT_EQ(context.types[ManagerContext::kShaderNameRegistry], &ShaderNameRegistry::GetTypeInfo());
    EXPECT_EQ(ShaderNameRegistry::GetTypeInfo().persistentTypeID, 94);
    EXPECT_STREQ(ShaderNameRegistry::GetTypeInfo().className, "ShaderNameRegistry");
    // This holds because SetUp stored the fixture's registry in the same context slot that the
    // global getter reads.
    EXPECT_EQ(GetShaderNameRegistry(), m_Registry);
}

// Nothing is trimmed or folded before the match. One leading space is part of some legacy names,
// as in " Diffuse", while two spaces, a trailing space or lower case give no redirection. A
// current name such as "Legacy Shaders/Diffuse" is not redirected again.
TEST_F(ShaderNameRegistryTest, LegacyNamesRedirectOnlyOnAnExactMatch)
{
    struct Case
    {
        const char* name;
        const char* current;
    };
    const Case cases[] = {
        {"Diffuse", "Legacy Shaders/Diffuse"},
        {" Diffuse", "Legacy Shaders/Diffuse"},
        {"Transparent/Cutout/Bumped Diffuse", "Legacy Shaders/Transparent/Cutout/Bumped Diffuse"},
        {"Diffuse Fast", "Legacy Shaders/Diffuse Fast"},
        {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"},
        {"RenderFX/Skybox", "Skybox/6 Sided"},
        {"RenderFX/Skybox Cubed", "Skybox/Cubemap"},
        {"Lightmapped/Specular", "Legacy Shaders/Lightmapped/Specular"},
        {"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass"},
        {"diffuse", ""},
        {"Diffuse ", ""},
        {"  Diffuse", ""},
        {"Legacy Shaders/Diffuse", ""},
        {"", ""},
    };
    // The result is turned into a std::string, so a name without redirection must still give a
    // valid C string and not null.
    for (const Case& c : cases)
        EXPECT_EQ(std::string(FindCurrentLegacyShaderName(c.name)), c.current) << '"' << c.name << '"';
}

// The lookup has two steps: the name as given, then its legacy redirection. The last check passes
// length 7 of "Diffuse Fast", which leaves "Diffuse" and so finds "Legacy Shaders/Diffuse". Read
// up to the terminator it would redirect to "Legacy Shaders/Diffuse Fast", which is not registered
// here.
TEST_F(ShaderNameRegistryTest, FindShaderTakesTheRegisteredNameThenTheLegacyRedirection)
{
    Shader& legacyDiffuse = AddShader("Legacy Shaders/Diffuse");
    Shader& skybox = AddShader("Skybox/6 Sided");
    // Both " Decal" and the name it redirects to are registered, so either step could answer and
    // only their order decides the result.
    Shader& ownDecal = AddShader(" Decal");
    AddShader("Legacy Shaders/Decal");

    EXPECT_EQ(Find("Legacy Shaders/Diffuse"), &legacyDiffuse);
    EXPECT_EQ(Find("Diffuse"), &legacyDiffuse);
    EXPECT_EQ(Find("RenderFX/Skybox"), &skybox);
    EXPECT_EQ(Find(" Decal"), &ownDecal) << "a registered name wins over its redirection";
    EXPECT_EQ(Find("diffuse"), nullptr);
    EXPECT_EQ(Find("Specular"), nullptr) << "redirected to a name nobody registered";
    // The beginning of a registered name is not a match, even where it ends at a slash.
    EXPECT_EQ(Find("Legacy Shaders"), nullptr);
    // The length given counts, not a terminator.
    EXPECT_EQ(m_Registry->FindShader("Diffuse Fast", 7), &legacyDiffuse);
}

TEST_F(ShaderNameRegistryTest, AShaderWithoutTheFullHiddenFlagsWinsAndAmongThemTheLast)
{
    struct Case
    {
        std::vector<uint32_t> hideFlags;
        int winner;
    };
    // Winners are indices in id order. With flags {0, 1, 61} the first two are not fully hidden
    // and the later of them, index 1, wins. With {61, 61} no shader is preferred and the first one
    // is returned. With {57, 61} one cleared bit is enough to win.
    const Case cases[] = {
        {{kFullyHidden, 0}, 1},
        {{0, kFullyHidden}, 0},
        {{0, 1, kFullyHidden}, 1},
        {{kFullyHidden, kFullyHidden}, 0},
        {{kFullyHidden & ~4u, kFullyHidden}, 0},
    };
    for (const Case& c : cases)
    {
        // Index order is id order.
        std::vector<Shader*> shaders;
        for (size_t i = 0; i < c.hideFlags.size(); ++i)
            shaders.push_back(&AddShader("Twin"));
        // New ids need not rise in order of creation, so the shaders are sorted first and get
        // their hide flags afterwards. Flags given at creation could end up at another index than
        // the case means.
        std::sort(shaders.begin(), shaders.end(), [](Shader* a, Shader* b) { return a->GetInstanceID() < b->GetInstanceID(); });
        for (size_t i = 0; i < shaders.size(); ++i)
            shaders[i]->SetHideFlags(c.hideFlags[i]);
        EXPECT_EQ(Find("Twin"), shaders[c.winner]) << c.hideFlags.size() << " shaders, winner " << c.winner;
        // The shaders live until TearDown, so they are moved to another name. Otherwise the next
        // case would find them among its own "Twin" shaders.
        for (Shader* shader : shaders)
            m_Registry->SetShaderName(shader->GetInstanceID(), "Retired");
    }
}

TEST_F(ShaderNameRegistryTest, IdsThatResolveToNoShaderAreSkipped)
{
    Shader& live = AddShader("Shared");
    Shader& gone = AddShader("Shared");
    // An id that resolves to a live object of another type. The lookup must check the type and not
    // only that an object exists.
    Object& notAShader = New<ShaderNameRegistry>();
    m_Registry->SetShaderName(notAShader.GetInstanceID(), "Shared");
    // No object is created with -77 or -78. The first shares its name with a live shader, the
    // second is alone under "Lonely", so that lookup has nothing to fall back on.
    m_Registry->SetShaderName(-77, "Shared");
    m_Registry->SetShaderName(-78, "Lonely");
    // Taken out of the fixture's list first, since TearDown would otherwise destroy it again. Its
    // table entry is not removed by the test, which leaves an id whose object is gone.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), &gone));
    Object::DestroyAndUnregister(&gone);

    EXPECT_EQ(Find("Shared"), &live);
    EXPECT_EQ(Find("Lonely"), nullptr);
}

// Tools name the shaders of a bundle one at a time, and a bundle holds
// thousands: naming one must not redo the work of every name before it.
TEST_F(ShaderNameRegistryTest, NamingShadersOneAtATimeTakesTimeInProportionToTheirCount)
{
    constexpr int32_t kShaders = 5000;
    constexpr int32_t kFirstId = 1 << 29; // clear of the ids objects are given
    // std::clock counts processor time, so time spent waiting for other processes on a busy
    // machine does not count against the limit.
    const std::clock_t start = std::clock();
    for (int32_t id = 1; id <= kShaders; ++id)
        m_Registry->SetShaderName(kFirstId + id, ("Bundle/" + std::to_string(id)).c_str());
    // The second pass gives all 5000 ids one of seven names, about 714 ids to a name. Moving an id
    // between names must stay cheap even when many ids share one name.
    for (int32_t id = 1; id <= kShaders; ++id)
        m_Registry->SetShaderName(kFirstId + id, ("Renamed/" + std::to_string(id % 7)).c_str());
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    // Well under a millisecond a name even under the sanitizers; a rebuild per name takes many seconds.
    EXPECT_LT(seconds, 2.0);

    // A real shader under a name that hundreds of ids without objects already hold, so the lookup
    // must pass over them to reach it.
    Shader& named = AddShader("Renamed/3");
    EXPECT_EQ(Find("Renamed/3"), &named);
    // Id 3 had this name before the second loop. Renaming must also take the id out of the lookup
    // by its old name.
    EXPECT_EQ(Find("Bundle/3"), nullptr);
    // Renaming replaces an entry instead of adding one: 5000 ids remain, plus the shader added
    // above.
    EXPECT_EQ(m_Registry->GetObjectToName().size(), size_t(kShaders) + 1);
}

// The stored table: entry count, then per shader reference the file index,
// the 64-bit path id, the name and its padding; then the preload flag.
StoredBytes StoredTable(const std::vector<std::pair<int32_t, std::string>>& entries, bool preload)
{
    StoredBytes stored;
    stored.Word(static_cast<uint32_t>(entries.size()));
    // The path id is written as two 32-bit words, low word first, and the high word repeats the
    // sign. An id of -2 becomes 0xFFFFFFFE, 0xFFFFFFFF, and an id of 7 becomes 7, 0. The file
    // index in front of it is 0.
    for (const auto& [id, name] : entries)
        stored.Word(0).Word(static_cast<uint32_t>(id)).Word(id < 0 ? 0xFFFFFFFFu : 0).String(name);
    stored.Byte(preload ? 1 : 0);
    return stored;
}

TEST_F(ShaderNameRegistryTest, TheStreamedFormListsShadersInIdOrderAndReadsBackTheIndex)
{
    Shader& second = AddShader("B/Second");
    // Registered after "B/Second" although it sorts before it, so neither the order of names nor
    // that of registration is sure to give the expected bytes.
    Shader& first = AddShader("A/First");
    m_Registry->SetPreloadShaders(true);
    // Which of the two got the lower id is not assumed. The expected order is worked out from the
    // ids themselves, and the names follow their ids.
    const int32_t firstID = second.GetInstanceID() < first.GetInstanceID() ? second.GetInstanceID() : first.GetInstanceID();
    const int32_t lastID = second.GetInstanceID() < first.GetInstanceID() ? first.GetInstanceID() : second.GetInstanceID();
    const std::string firstName = firstID == first.GetInstanceID() ? "A/First" : "B/Second";
    const std::string lastName = firstID == first.GetInstanceID() ? "B/Second" : "A/First";

    const dynamic_array<uint8_t> bytes = WriteObject(*m_Registry);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), StoredTable({{firstID, firstName}, {lastID, lastName}}, true).Vector());

    // Only the pairs of id and name are stored. Finding shaders by name in this second registry
    // shows that reading also rebuilds the lookup from name to id.
    ShaderNameRegistry& read = New<ShaderNameRegistry>();
    ASSERT_TRUE(ReadObject(bytes, read));
    EXPECT_TRUE(read.GetPreloadShaders());
    EXPECT_EQ(read.GetObjectToName().size(), 2u);
    EXPECT_EQ(read.FindShader("A/First", 7), &first);
    EXPECT_EQ(read.FindShader("B/Second", 8), &second);
}

TEST_F(ShaderNameRegistryTest, AnIdStoredTwiceKeepsItsFirstName)
{
    Shader& shader = New<Shader>();
    const int32_t id = shader.GetInstanceID();
    ShaderNameRegistry& read = New<ShaderNameRegistry>();
    // StoredTable takes a vector of pairs, so it can write the same id twice, which a map could
    // not. The second name must reach neither the table nor the lookup by name.
    ASSERT_TRUE(ReadObject(StoredTable({{id, "Kept"}, {id, "Dropped"}}, false).bytes, read));
    ASSERT_EQ(read.GetObjectToName().size(), 1u);
    EXPECT_EQ(read.GetObjectToName().at(id), "Kept");
    EXPECT_EQ(read.FindShader("Kept", 4), &shader);
    EXPECT_EQ(read.FindShader("Dropped", 7), nullptr);
}

TEST_F(ShaderNameRegistryTest, UnderThePreloadOnlyOptionTheTableIsSkippedUnlessThePreloadFlagWasSet)
{
    constexpr uint32_t kPreloadOnly = 0x02000000;
    AddShader("Old");
    Shader& fresh = New<Shader>();

    // Not preloading: only the flag is read, the table stays as it was.
    StoredBytes flagOnly;
    // The stream is one byte long, so a read that also expected the table would run out of data.
    flagOnly.Byte(1);
    ASSERT_TRUE(ReadObject(flagOnly.bytes, *m_Registry, kPreloadOnly));
    EXPECT_TRUE(m_Registry->GetPreloadShaders());
    EXPECT_NE(Find("Old"), nullptr);

    // Preloading before the pass: the table is read.
    ASSERT_TRUE(ReadObject(StoredTable({{fresh.GetInstanceID(), "Fresh"}}, false).bytes, *m_Registry, kPreloadOnly));
    // The decision uses the flag held before the read, which the one-byte read had set. The flag
    // at the end of this stream is false and applies from the next transfer on.
    EXPECT_FALSE(m_Registry->GetPreloadShaders());
    EXPECT_EQ(Find("Old"), nullptr);
    EXPECT_EQ(Find("Fresh"), &fresh);

    // The write follows the same rule.
    const dynamic_array<uint8_t> written = WriteObject(*m_Registry, kPreloadOnly);
    // The flag is now false, so the table is left out and the single byte written is the flag
    // itself.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>{0});
}

TEST_F(ShaderNameRegistryTest, TheTreeNamesTheTableAndTheFlag)
{
    TypeTree tree;
    BuildObjectTree(*m_Registry, tree);
    EXPECT_EQ(DescribeTree(tree), (std::vector<std::string>{
                                      "Base:ShaderNameRegistry",
                                      " m_Shaders:NameToObjectMap",
                                      "  m_ObjectToName:map",
                                      "   Array:Array",
                                      "    size:int",
                                      "    data:pair",
                                      "     first:PPtr<Shader>",
                                      "      m_FileID:int",
                                      "      m_PathID:SInt64",
                                      "     second:string",
                                      "      Array:Array",
                                      "       size:int",
                                      "       data:char",
                                      " m_PreloadShaders:bool",
                                  }));
    // The flag is the last node of the tree and takes one byte, which agrees with the single byte
    // that StoredTable puts at the end.
    EXPECT_EQ(tree.Node(tree.NodeCount() - 1).m_ByteSize, 1);
}

// A stored registry whose table has another layout than the current one.
struct StoredRegistryWithoutTable
{
    bool m_PreloadShaders = true;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The member has the same name as the flag's node in the registry's tree, so this field is
        // what the two layouts share.
        TRANSFER(m_PreloadShaders);
    }
};

TEST_F(ShaderNameRegistryTest, TheCheckedReadTakesTheTableAndKeepsItWhenTheDataLacksIt)
{
    Shader& shader = AddShader("Checked");
    TypeTree tree;
    BuildObjectTree(*m_Registry, tree);
    ShaderNameRegistry& read = New<ShaderNameRegistry>();
    ASSERT_TRUE(SafeReadObject(WriteObject(*m_Registry), tree, read));
    EXPECT_EQ(read.FindShader("Checked", 7), &shader);

    StoredRegistryWithoutTable stored;
    TypeTree flagOnlyTree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "ShaderNameRegistry", flagOnlyTree);
    // Reads into the registry that already holds "Checked", since only a filled table can show
    // that data without one leaves it alone.
    ASSERT_TRUE(SafeReadObject(bytes, flagOnlyTree, read));
    EXPECT_TRUE(read.GetPreloadShaders());
    EXPECT_EQ(read.FindShader("Checked", 7), &shader) << "a missing table keeps the names";
}

// Replaces exactly one id, hands back the others as they came and records what it was asked. The
// test can so check both the result and which ids the transfer visited.
class OffsetRemap : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override
    {
        visited.push_back(instanceID);
        return instanceID == target ? replacement : instanceID;
    }
    int32_t target = 0;
    int32_t replacement = 0;
    std::vector<int32_t> visited;
};

TEST_F(ShaderNameRegistryTest, TheRemapReplacesShaderIdsAndTheIndexFollows)
{
    Shader& before = AddShader("Moved");
    Shader& after = New<Shader>();
    OffsetRemap functor;
    functor.target = before.GetInstanceID();
    functor.replacement = after.GetInstanceID();
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    m_Registry->TransferRemapPPtr(remap);
    // One visit only: the replacement shader was created without being registered, so the table
    // held a single id.
    EXPECT_EQ(functor.visited, std::vector<int32_t>{before.GetInstanceID()});
    EXPECT_EQ(Find("Moved"), &after);
    EXPECT_EQ(m_Registry->GetObjectToName().count(before.GetInstanceID()), 0u);
}

TEST_F(ShaderNameRegistryTest, ReferencesThroughTheRegistryAddEachFoundShaderOnce)
{
    Shader& base = AddShader("Base/Lit");
    Shader& legacy = AddShader("Legacy Shaders/VertexLit");
    // The 5 stands for a reference already in the list. It must stay in front, with the found
    // shaders added behind it.
    std::vector<int32_t> ids{5};
    // Three rounds with two successful lookups each give the six ensure calls checked below, while
    // the list grows by only two ids. A shader already listed is prepared again but not added
    // again.
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_EQ(FindShaderForReference("Base/Lit", ids, false), &base);
        EXPECT_EQ(FindShaderForReference(" VertexLit", ids, false), &legacy);
        EXPECT_EQ(FindShaderForReference("Missing", ids, false), nullptr);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{5, base.GetInstanceID(), legacy.GetInstanceID()}));
    EXPECT_EQ(s_EnsuredShaders.size(), 6u) << "every found shader gets its runtime form";

    // Without a registry in the context the lookup must answer null and not fail.
    SetManagerInContext(ManagerContext::kShaderNameRegistry, nullptr);
    EXPECT_EQ(FindShaderForReference("Base/Lit", ids, false), nullptr);
}

TEST_F(ShaderNameRegistryTest, ReferencesAmongGivenShadersMatchOwnOrCurrentLegacyNamesAndNeverAskTheRegistry)
{
    Shader& lit = AddShader("Base/Lit");
    Shader& legacy = New<Shader>();
    legacy.SetName("Legacy Shaders/Diffuse");
    Shader& unregistered = New<Shader>();
    unregistered.SetName("Side/Only");

    // With the last argument true only the listed ids are searched. "Base/Lit" is registered, yet
    // an empty list gives null and stays empty.
    std::vector<int32_t> empty;
    EXPECT_EQ(FindShaderForReference("Base/Lit", empty, true), nullptr);
    EXPECT_TRUE(empty.empty());

    // The ids 0 and -991 lead to no shader and must be passed over without ending the search. The
    // last shader has no registry entry and can be found only by its own name.
    std::vector<int32_t> given{0, -991, lit.GetInstanceID(), legacy.GetInstanceID(), unregistered.GetInstanceID()};
    const std::vector<int32_t> unchanged = given;
    // The search goes through the list in order and prepares lit and legacy before it reaches this
    // match. That is why lit is the first shader in the hook's record.
    EXPECT_EQ(FindShaderForReference("Side/Only", given, true), &unregistered);
    EXPECT_EQ(FindShaderForReference("Diffuse", given, true), &legacy);
    EXPECT_EQ(FindShaderForReference("Legacy Shaders/Diffuse", given, true), &legacy);
    EXPECT_EQ(FindShaderForReference("Base/Lit", given, true), &lit);
    EXPECT_EQ(FindShaderForReference("base/lit", given, true), nullptr);
    EXPECT_EQ(given, unchanged);
    // Each listed shader is prepared before its name is compared.
    EXPECT_EQ(s_EnsuredShaders.front(), &lit);
}
} // namespace
