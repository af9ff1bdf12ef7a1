// Material keywords (valid and invalid lists, local indices), render queue,
// override tags, pass enabling and the lighting flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"

// Tests that a material reports the same settings however changes, reads and draws are
// interleaved. Names its shader knows belong to the valid list and other names to the invalid one,
// while an index means something only within one keyword space, so several tests renumber that
// space and check that names survive. AcquireSharedMaterialData()->Release() plays the part of a
// draw. A shader is read again in a fixed order: ReadObject, AfterSerializedRead, AwakeFromLoad,
// then ProcessPendingResets as the frame step. Two tests also measure heap growth over repeated
// reads, where the allocator function declared here is present.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace
{
using Names = std::vector<std::string>;

// The pass calls take an integer id, so the light mode text has to go through the same name table
// first.
int32_t Tag(const char* text)
{
    return ShaderTagNameToID(text);
}

// Order and repeats are carried over unchanged. Several tests depend on that, since they pass the
// same unknown name twice or give names out of order.
dynamic_array<core::string> List(const Names& names)
{
    dynamic_array<core::string> list;
    for (const std::string& name : names)
        list.push_back(core::string(name.c_str()));
    return list;
}

// Both helpers read the material through a const reference and return plain strings by value, so a
// result can be compared after the material has changed again. Calling one just for its read, with
// the result dropped, is how tests below force held-back keyword changes to be settled.
class MaterialSettingsTest : public MaterialTest
{
protected:
    static Names Valid(const Material& material) { return Strings(material.GetValidKeywords()); }
    static Names Invalid(const Material& material) { return Strings(material.GetInvalidKeywords()); }
};

// The names are enabled out of order and one of them twice, so sorting and the dropping of
// duplicates both show: _EMISSION comes second but is listed first, and _UNKNOWN appears once.
TEST_F(MaterialSettingsTest, KeywordsByNameKeepBothListsSortedAndDisjoint)
{
    Material& material = MaterialFor(LitShader());
    material.EnableKeyword("_NORMALMAP");
    material.EnableKeyword("_EMISSION");
    material.EnableKeyword("_UNKNOWN");
    material.EnableKeyword("_UNKNOWN");
    material.EnableKeyword("_ALSO_UNKNOWN");
    EXPECT_EQ(Valid(material), (Names{"_EMISSION", "_NORMALMAP"}));
    EXPECT_EQ(Invalid(material), (Names{"_ALSO_UNKNOWN", "_UNKNOWN"}));
    EXPECT_TRUE(material.IsKeywordEnabled("_EMISSION"));
    EXPECT_FALSE(material.IsKeywordEnabled("_DETAIL"));
    EXPECT_FALSE(material.IsKeywordEnabled("_UNKNOWN")) << "invalid names are never enabled";
    // The joined list is the valid names followed by the invalid ones, each part sorted on its
    // own, so _NORMALMAP stands before _ALSO_UNKNOWN. The keyword string on the next line holds
    // the valid part alone.
    EXPECT_EQ(Strings(material.GetShaderKeywords()), (Names{"_EMISSION", "_NORMALMAP", "_ALSO_UNKNOWN", "_UNKNOWN"}));
    EXPECT_EQ(std::string(material.GetShaderKeywordsString().c_str()), "_EMISSION _NORMALMAP");

    material.DisableKeyword("_EMISSION");
    // One disable is enough although the name was enabled twice, because the second enable added
    // no copy.
    material.DisableKeyword("_UNKNOWN");
    EXPECT_EQ(Valid(material), (Names{"_NORMALMAP"}));
    EXPECT_EQ(Invalid(material), (Names{"_ALSO_UNKNOWN"}));
    EXPECT_FALSE(material.IsKeywordEnabled("_EMISSION"));
}

// Unknown names changed one call at a time end as if each call had edited the
// sorted list in turn, also past the number of changes held back before a merge.
TEST_F(MaterialSettingsTest, UnknownNamesEnabledAndDisabledInTurnKeepTheListAsEachCallLeftIt)
{
    const struct
    {
        const char* what;
        // The starting names go in through SetShaderKeywords, which keeps repeats. EnableKeyword
        // could not set up {"_X", "_X"}, as it leaves a name that is already present alone.
        Names set;
        std::vector<std::pair<std::string, bool>> calls;
        Names invalid;
    } cases[] = {
        {"enable twice", {}, {{"_B", true}, {"_A", true}, {"_B", true}}, {"_A", "_B"}},
        {"enable then disable", {}, {{"_A", true}, {"_B", true}, {"_A", false}}, {"_B"}},
        {"disable then enable", {"_A"}, {{"_A", false}, {"_A", true}}, {"_A"}},
        {"disable an absent name", {"_B"}, {{"_A", false}, {"_C", false}}, {"_B"}},
        {"a repeated name loses one copy per disable", {"_X", "_X", "_Y"}, {{"_X", false}}, {"_X", "_Y"}},
        {"enabling a repeated name keeps its copies", {"_X", "_X"}, {{"_X", true}, {"_W", true}}, {"_W", "_X", "_X"}},
        {"both copies disabled, then one enabled", {"_X", "_X"}, {{"_X", false}, {"_X", false}, {"_X", false}, {"_X", true}}, {"_X"}},
    };
    // Traced for the last case: two copies of _X drop to one, then to none, the third disable
    // finds nothing to remove, and the enable puts back a single copy.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Material& material = MaterialFor(LitShader());
        material.SetShaderKeywords(List(c.set));
        for (const auto& [name, enabled] : c.calls)
            enabled ? material.EnableKeyword(name.c_str()) : material.DisableKeyword(name.c_str());
        EXPECT_EQ(Invalid(material), c.invalid);
        // None of these names is known to the shader, so the full list has no valid part and
        // equals the invalid one.
        EXPECT_EQ(Strings(material.GetShaderKeywords()), c.invalid);
    }

    // Many calls, against the same edits made on a sorted list.
    Material& material = MaterialFor(LitShader());
    // A known keyword is set first so that the end of the test can show that hundreds of unknown
    // names neither disturb it nor draw it into the invalid list.
    material.EnableKeyword("_DETAIL");
    Names expected;
    for (int i = 0; i < 600; ++i)
    {
        // 211 is prime, so the names repeat after exactly 211 calls, and since 211 % 5 is 1 a name
        // moves on one place in the enable and disable cycle each time. _U111 is enabled at call
        // 3, disabled at call 214 and enabled again at call 425.
        const std::string name = "_U" + std::to_string((i * 37) % 211);
        const bool enabled = i % 5 != 4;
        enabled ? material.EnableKeyword(name.c_str()) : material.DisableKeyword(name.c_str());
        // The model applies each edit at once. The order is that of strings, not numbers, so _U10
        // comes before _U2.
        const auto at = std::lower_bound(expected.begin(), expected.end(), name);
        if (enabled && (at == expected.end() || *at != name))
            expected.insert(at, name);
        else if (!enabled && at != expected.end() && *at == name)
            expected.erase(at);
        // Reading settles what is held back, so the check runs only at calls 0, 97, 194 and so on.
        // Comparing after each call would keep the changes from ever piling up.
        if (i % 97 == 0)
        {
            ASSERT_EQ(Invalid(material), expected) << "after call " << i;
        }
    }
    EXPECT_EQ(Invalid(material), expected);
    EXPECT_EQ(Valid(material), (Names{"_DETAIL"}));
}

// Known keywords changed one call at a time and read only after whatever comes
// next read as a twin material read after every call does: a shader assigned,
// an id stored alone, a reset, a draw, copies, storing, reading over it, the
// keyword list or state set, the shader read again, grown or destroyed.
TEST_F(MaterialSettingsTest, KnownKeywordsChangedInTurnReadAsAfterEachCallWhateverFollows)
{
    static constexpr int kKnown = 12;
    const auto known = [](int i) { return "_K" + std::to_string(i); };
    // Takes count names starting at first and wrapping round after _K11. formOf(name, 0, 12) lists
    // _K0 to _K11, (3, 6) lists _K3 to _K8, and (5, 12) lists _K5 to _K11 and then _K0 to _K4,
    // which gives _K0 place 7 instead of 0.
    const auto formOf = [&known](const char* name, int first, int count) {
        SerializedShader parsed = LitForm(name);
        parsed.m_KeywordNames.clear();
        for (int i = first; i < first + count; ++i)
            parsed.m_KeywordNames.push_back(core::string(known(i % kKnown).c_str()));
        return parsed;
    };
    // By name and by index, an unknown name now and then; `after` follows each call.
    const auto change = [&known](Material& m, int round, const std::function<void()>& after) {
        // The name and the on or off choice both follow from i % 12, so within one round a name is
        // treated the same way each time. Round 0 turns off _K1, _K4, _K7 and _K10 and turns on
        // the rest; round 1 turns off _K2, _K5, _K8 and _K11; round 2 turns off _K0, _K3, _K6 and
        // _K9. Later rounds therefore undo what earlier ones left on.
        for (int i = 0; i < 40; ++i)
        {
            const std::string name = known((i * 5 + round) % kKnown);
            const bool enabled = i % 3 != 2;
            // Looked up again for each call because the material may have lost its shader. Call 38
            // meets both special conditions: with a shader it goes by index, without one it
            // enables the unknown name _U2.
            const Shader* shader = m.GetShaderIfLoaded();
            if (i % 7 == 3 && shader != nullptr)
                m.SetLocalKeyword(shader->GetKeywordSpace().FindKeyword(name.c_str()), enabled);
            else if (i % 11 == 5)
                m.EnableKeyword(("_U" + std::to_string(i % 4)).c_str());
            else
                enabled ? m.EnableKeyword(name.c_str()) : m.DisableKeyword(name.c_str());
            after();
        }
    };
    const auto expectSame = [&known](const Material& lazy, const Material& eager) {
        // The loop runs one step past the known names. Step 12 looks at _GROWN and at index 12,
        // the first index after a space of twelve keywords, so a keyword added later is compared
        // as well.
        for (int i = 0; i <= kKnown; ++i)
        {
            const std::string name = i < kKnown ? known(i) : "_GROWN";
            EXPECT_EQ(lazy.IsKeywordEnabled(name.c_str()), eager.IsKeywordEnabled(name.c_str())) << name;
            EXPECT_EQ(lazy.IsLocalKeywordEnabled(static_cast<uint16_t>(i)), eager.IsLocalKeywordEnabled(static_cast<uint16_t>(i))) << i;
        }
        EXPECT_EQ(std::string(lazy.GetShaderKeywordsString().c_str()), std::string(eager.GetShaderKeywordsString().c_str()));
        EXPECT_EQ(Valid(lazy), Valid(eager));
        EXPECT_EQ(Invalid(lazy), Invalid(eager));
        EXPECT_EQ(Strings(lazy.GetShaderKeywords()), Strings(eager.GetShaderKeywords()));
        const SharedMaterialData* a = lazy.GetSharedMaterialData();
        const SharedMaterialData* b = eager.GetSharedMaterialData();
        // Either both twins have shared data or neither does. A failed ASSERT leaves just this
        // lambda, and the calling test goes on to its next step.
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a != nullptr)
        {
            EXPECT_TRUE(a->keywordState == b->keywordState);
        }
    };

    // `eager`: the twin read after every call, there as well.
    using Each = std::function<Material&(Material&, Shader& fewer, bool eager)>;
    // The returned reference is the material to go on with. For the copying cases it is a
    // different object from the one passed in, so callers must use the result and not their old
    // reference.
    const Each same = [](Material& m, Shader&, bool) -> Material& { return m; };
    const struct
    {
        const char* what;
        // Done once, to the shader both materials draw with.
        std::function<void(Shader&)> shared;
        // Done to each material; the one read afterwards.
        Each each;
    } cases[] = {
        {"nothing else", nullptr, same},
        {"another shader assigned", nullptr, [](Material& m, Shader& fewer, bool) -> Material& { return m.SetShader(&fewer), m; }},
        {"its shader assigned again", nullptr, [](Material& m, Shader&, bool) -> Material& { return m.SetShader(m.GetShaderIfLoaded()), m; }},
        {"another shader's id stored alone", nullptr,
         [](Material& m, Shader& fewer, bool) -> Material& { return m.SetShaderInstanceID(fewer.GetInstanceID()), m; }},
        {"another shader's id stored alone, then drawn", nullptr,
         [](Material& m, Shader& fewer, bool) -> Material& {
             m.SetShaderInstanceID(fewer.GetInstanceID());
             // Acquiring hands back a reference that the caller owns, so it is released at once;
             // the effect wanted here is the building of the shared data.
             m.AcquireSharedMaterialData()->Release();
             return m;
         }},
        {"reset", nullptr, [](Material& m, Shader&, bool) -> Material& { return m.Reset(), m; }},
        {"drawn", nullptr, [](Material& m, Shader&, bool) -> Material& { return m.AcquireSharedMaterialData()->Release(), m; }},
        {"its settings copied to another", nullptr,
         [this](Material& m, Shader& fewer, bool eager) -> Material& {
             // The target gets a change of its own before the copy. In the lazy run that change is
             // still unread when the settings arrive, so it must not be applied on top of them
             // afterwards; in the eager run it is settled first, and both have to end the same.
             Material& copy = MaterialFor(fewer);
             copy.EnableKeyword("_K4");
             if (eager)
                 Valid(copy);
             copy.CopySettingsFrom(m);
             return copy;
         }},
        {"copied", nullptr, [this](Material& m, Shader&, bool) -> Material& { return Track(Material::CreateMaterialCopy(m, 0)); }},
        {"stored and read into another", nullptr,
         [this](Material& m, Shader&, bool) -> Material& {
             Material& read = New<Material>();
             EXPECT_TRUE(ReadObject(WriteObject(m), read));
             read.AwakeFromLoad(0);
             return read;
         }},
        {"read over from stored bytes", nullptr,
         [this, &known](Material& m, Shader& fewer, bool) -> Material& {
             // The stored material uses the shader with fewer keywords, one name that shader knows
             // (_K4) and one it lacks. Reading those bytes into m has to replace m's own unread
             // changes, not merge with them.
             Material& stored = MaterialFor(fewer);
             stored.EnableKeyword(known(4).c_str());
             stored.EnableKeyword("_STORED");
             EXPECT_TRUE(ReadObject(WriteObject(stored), m));
             m.AwakeFromLoad(0);
             return m;
         }},
        {"its keyword list set", nullptr,
         [&known](Material& m, Shader&, bool) -> Material& {
             m.SetShaderKeywords(List({known(1), "_U9"}));
             return m;
         }},
        {"its keyword state set", nullptr,
         [](Material& m, Shader&, bool) -> Material& {
             // The state is made from the space of the material's current shader, so index 2 means
             // the third keyword in that shader's list, _K2 here.
             LocalKeywordState state(m.GetShaderIfLoaded()->GetKeywordSpace(), MemLabelId::Shader);
             state.Enable(2);
             m.SetKeywordState(state);
             return m;
         }},
        {"its shader read again in another order",
         [&formOf](Shader& shader) {
             // The same twelve names come back rotated by five. Each index now stands for another
             // name, so bits kept from before the read would report the wrong keywords.
             ASSERT_TRUE(ReadObject(BytesOf(formOf("Reordered", 5, kKnown)), shader));
             shader.AfterSerializedRead();
             shader.AwakeFromLoad(0);
         },
         same},
        {"its shader grown", [](Shader& shader) { const_cast<LocalKeywordSpace&>(shader.GetKeywordSpace()).FindOrAddKeyword("_GROWN", true); },
         same},
        {"its shader destroyed", [this](Shader& shader) { Destroy(shader); }, same},
        {"its built data destroyed", nullptr, [](Material& m, Shader&, bool) -> Material& { return m.CleanupBeforeDestroy(), m; }},
    };
    for (const auto& c : cases)
    {
        for (const bool readBetween : {true, false})
        {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(readBetween ? "read before the next calls" : "changed again unread");
            // Fresh shaders are loaded for each run, because some cases renumber, grow or destroy
            // the shader and would otherwise affect the next run.
            Shader& shader = LoadQuietly(formOf(c.what, 0, kKnown));
            Shader& fewer = LoadQuietly(formOf("Fewer", 3, 6));
            Material& lazy = MaterialFor(shader);
            Material& eager = MaterialFor(shader);
            std::set<std::string> enabled;
            // The lazy twin gets an empty callback, so its forty changes are still unread when the
            // case's own step happens.
            change(lazy, 0, [] {});
            int call = 0;
            // The twin's list after each call, against the edits made on a set.
            change(eager, 0, [&] {
                const int i = call++;
                const std::string name = known((i * 5) % kKnown);
                // Repeats the choice of branch made in change for a material that has its shader:
                // index calls and plain calls edit a known name, and the remaining calls touch an
                // unknown one that has no place in this set. Call 38 counts as an index call and
                // turns _K10 off. The set's string order is the order the valid list must have.
                if (i % 7 == 3 || i % 11 != 5)
                    i % 3 != 2 ? (void)enabled.insert(name) : (void)enabled.erase(name);
                EXPECT_EQ(Valid(eager), Names(enabled.begin(), enabled.end())) << "after call " << i;
            });
            // Runs after both twins have been changed and once only, since they share the shader.
            // By then the eager twin has read its keywords and the lazy one has not.
            if (c.shared)
                c.shared(shader);
            Material& lazyAfter = c.each(lazy, fewer, false);
            Material& eagerAfter = c.each(eager, fewer, true);
            Valid(eagerAfter);
            // Comparing also reads the lazy material. Leaving it out in the second run lets
            // changes from before and after the case's step be pending together.
            if (readBetween)
                expectSame(lazyAfter, eagerAfter);

            // Changed again after it, as a script would go on, then drawn.
            change(lazyAfter, 1, [] {});
            change(eagerAfter, 1, [&eagerAfter] { Valid(eagerAfter); });
            expectSame(lazyAfter, eagerAfter);
            change(lazyAfter, 2, [] {});
            change(eagerAfter, 2, [&eagerAfter] { Valid(eagerAfter); });
            // Both are drawn before the last comparison, so the keyword states in the shared data
            // are compared after a build as well as after plain reads.
            for (Material* m : {&lazyAfter, &eagerAfter})
                m->AcquireSharedMaterialData()->Release();
            expectSame(lazyAfter, eagerAfter);
            Shader::ProcessPendingResets();
        }
    }
}

// One material serves the whole table, so each row also shows that the new list replaces the
// previous one. Known names are sorted into the valid list, and an unknown name given twice stays
// twice.
TEST_F(MaterialSettingsTest, SettingTheKeywordListSplitsItAndKeepsRepeatedUnknownNames)
{
    Material& material = MaterialFor(LitShader());
    const struct
    {
        Names given;
        Names valid;
        Names invalid;
    } cases[] = {
        {{"_DETAIL", "_X", "_EMISSION", "_X"}, {"_DETAIL", "_EMISSION"}, {"_X", "_X"}},
        // The same state again keeps the valid list.
        {{"_EMISSION", "_DETAIL"}, {"_DETAIL", "_EMISSION"}, {}},
        {{}, {}, {}},
        {{"_B", "_A"}, {}, {"_A", "_B"}},
    };
    for (const auto& c : cases)
    {
        material.SetShaderKeywords(List(c.given));
        EXPECT_EQ(Valid(material), c.valid);
        EXPECT_EQ(Invalid(material), c.invalid);
        for (const std::string& name : c.valid)
            EXPECT_TRUE(material.IsKeywordEnabled(name.c_str())) << name;
    }
}

// A stored file may repeat a known name, in one list or across both; the enabled
// names read back once each, at once and after the same list is set again.
TEST_F(MaterialSettingsTest, AKnownNameRepeatedInTheStoredListsReadsBackOnce)
{
    const struct
    {
        const char* what;
        Names valid;
        Names invalid;
    } cases[] = {
        {"twice in the valid list", {"_DETAIL", "_DETAIL", "_EMISSION"}, {}},
        {"in both lists", {"_DETAIL", "_EMISSION"}, {"_DETAIL"}},
        {"twice in the invalid list", {"_EMISSION"}, {"_DETAIL", "_DETAIL"}},
    };
    for (const auto& c : cases)
    {
        Material& material = MaterialFor(LitShader());
        const dynamic_array<core::string> valid = List(c.valid);
        const dynamic_array<core::string> invalid = List(c.invalid);
        // Writing straight into the stored lists skips the checks of the keyword setters and
        // leaves them as a file would. AwakeFromLoad then has to sort out repeats and move _DETAIL
        // over from the invalid list, as the shader knows it.
        material.GetValidKeywords().assign(valid.begin(), valid.end());
        material.GetInvalidKeywords().assign(invalid.begin(), invalid.end());
        material.AwakeFromLoad(0);
        EXPECT_EQ(Strings(material.GetShaderKeywords()), (Names{"_DETAIL", "_EMISSION"})) << c.what;
        EXPECT_EQ(std::string(material.GetShaderKeywordsString().c_str()), "_DETAIL _EMISSION") << c.what;

        material.SetShaderKeywords(List({"_EMISSION", "_DETAIL"}));
        EXPECT_EQ(Valid(material), (Names{"_DETAIL", "_EMISSION"})) << c.what;
        // A single disable must remove the name entirely. If a second stored copy had survived,
        // _DETAIL would still show up in the list read next.
        material.DisableKeyword("_DETAIL");
        EXPECT_EQ(Strings(material.GetShaderKeywords()), Names{"_EMISSION"}) << c.what;
    }
}

// The split into valid and invalid depends on the current shader, so it is made again on
// assignment. _DETAIL and _OTHER change places here, and neither name is lost.
TEST_F(MaterialSettingsTest, AKeywordTheShaderLacksBecomesValidWithAShaderThatKnowsIt)
{
    Shader& other = OtherShader();
    Shader& lit = LitShader();
    Material& material = MaterialFor(other);
    material.EnableKeyword("_DETAIL");
    material.EnableKeyword("_OTHER");
    EXPECT_EQ(Invalid(material), (Names{"_DETAIL"}));

    material.SetShader(&lit);
    EXPECT_EQ(Valid(material), (Names{"_DETAIL"}));
    EXPECT_EQ(Invalid(material), (Names{"_OTHER"}));
    EXPECT_TRUE(material.IsKeywordEnabled("_DETAIL"));

    // Without a shader every name is invalid.
    Material& bare = NewMaterial();
    bare.SetShaderKeywords(List({"_Z", "_A"}));
    EXPECT_EQ(Invalid(bare), (Names{"_A", "_Z"}));
    EXPECT_EQ(Valid(bare), Names{});
}

// A keyword lookup can give the no-keyword index, and an index can come from a wider space, so the
// index calls must accept both without touching _DETAIL, the one keyword that is really on.
TEST_F(MaterialSettingsTest, LocalKeywordIndicesIgnoreTheNoKeywordIndex)
{
    Shader& shader = LitShader();
    Material& material = MaterialFor(shader);
    const uint16_t detail = shader.GetKeywordSpace().FindKeyword("_DETAIL");
    material.EnableLocalKeyword(detail);
    material.EnableLocalKeyword(kInvalidLocalKeyword);
    // An index past the state (from another shader's space) changes nothing.
    material.EnableLocalKeyword(500);
    EXPECT_FALSE(material.IsLocalKeywordEnabled(500));
    EXPECT_TRUE(material.IsLocalKeywordEnabled(detail));
    EXPECT_FALSE(material.IsLocalKeywordEnabled(kInvalidLocalKeyword));
    EXPECT_EQ(Valid(material), (Names{"_DETAIL"}));
    material.SetLocalKeyword(detail, false);
    EXPECT_EQ(Valid(material), Names{});

    LocalKeywordState state(shader.GetKeywordSpace(), MemLabelId::Shader);
    state.Enable(shader.GetKeywordSpace().FindKeyword("_NORMALMAP"));
    // The given state replaces the current one as a whole, and the list of names is then derived
    // from its bits.
    material.SetKeywordState(state);
    EXPECT_EQ(Valid(material), (Names{"_NORMALMAP"}));
}

// A shader read again numbers its keywords as the new read lists them; the
// material's keywords go by their names, not by the indices they had.
TEST_F(MaterialSettingsTest, KeywordsKeepTheirNamesWhenTheShaderIsReadAgainInAnotherOrder)
{
    for (const bool onLoadingThread : {false, true})
    {
        SCOPED_TRACE(onLoadingThread ? "read again on a loading thread" : "read again on the main thread");
        Shader& lit = LitShader();
        Material& material = MaterialFor(lit);
        material.EnableKeyword("_DETAIL");
        // Builds the shared data under the first numbering, so that there is a state that can go
        // stale when the shader is read again.
        material.AcquireSharedMaterialData()->Release();
        ASSERT_TRUE(material.IsSharedMaterialDataReady());
        Material& listed = MaterialFor(lit);
        listed.EnableKeyword("_DETAIL");
        SerializedShader again = LitForm();
        again.m_KeywordNames = {"_DETAIL", "_EMISSION", "_NORMALMAP"};
        const dynamic_array<uint8_t> bytes = BytesOf(again);
        // Taken before the read, because afterwards the same name finds a different index.
        const uint16_t oldDetail = lit.GetKeywordSpace().FindKeyword("_DETAIL");
        bool read = false;
        const auto readAgain = [&] {
            read = ReadObject(bytes, lit);
            lit.AfterSerializedRead();
        };
        if (onLoadingThread)
        {
            // Joining at once keeps the main thread waiting, so the read changes threads without
            // running alongside anything. AwakeFromLoad still follows on the main thread in both
            // runs.
            std::thread(readAgain).join();
        }
        else
        {
            readAgain();
        }
        ASSERT_TRUE(read);
        lit.AwakeFromLoad(0);
        ASSERT_EQ(lit.GetKeywordSpace().FindKeyword("_NORMALMAP"), oldDetail) << "the old index names another keyword now";

        EXPECT_TRUE(material.IsKeywordEnabled("_DETAIL"));
        EXPECT_FALSE(material.IsKeywordEnabled("_NORMALMAP"));
        // The old index now belongs to _NORMALMAP, which is off. An answer of true would mean that
        // the bit had been kept by position.
        EXPECT_FALSE(material.IsLocalKeywordEnabled(oldDetail));
        EXPECT_FALSE(material.IsSharedMaterialDataReady()) << "drawn as it is, the state would name other keywords";
        SharedMaterialData* drawn = material.AcquireSharedMaterialData();
        // The count comes first: exactly one bit is set, and the next check shows that it is the
        // one _DETAIL has in the new numbering.
        EXPECT_EQ(drawn->keywordState.PopCount(), 1u);
        EXPECT_TRUE(lit.GetKeywordSpace().IsKeywordEnabled(lit.GetKeywordSpace().FindKeyword("_DETAIL"), drawn->keywordState));
        drawn->Release();
        material.EnableKeyword("_EMISSION");
        EXPECT_EQ(Valid(material), (Names{"_DETAIL", "_EMISSION"}));
        // A list whose bits equal the old state's by index is not the same list.
        listed.SetShaderKeywords(List({"_NORMALMAP"}));
        EXPECT_EQ(Valid(listed), (Names{"_NORMALMAP"}));
        EXPECT_TRUE(listed.IsKeywordEnabled("_NORMALMAP"));
        EXPECT_FALSE(listed.IsKeywordEnabled("_DETAIL"));
        // A replaced runtime shader goes at the frame step.
        Shader::ProcessPendingResets();
    }
}

// A host may read a shader again every frame. A read whose keywords number as the
// space's do keeps the space: nothing made from it goes stale, and no space piles up.
TEST_F(MaterialSettingsTest, AShaderReadAgainWithItsKeywordsKeepsItsSpace)
{
    Shader& lit = LitShader();
    Material& material = MaterialFor(lit);
    material.EnableKeyword("_DETAIL");
    material.AcquireSharedMaterialData()->Release();
    // Kept as an address because the test is about identity: an equal but newly made space would
    // leave states built from the old one stale.
    const LocalKeywordSpace* first = &lit.GetKeywordSpace();
    const uint16_t detail = first->FindKeyword("_DETAIL");
    const dynamic_array<uint8_t> bytes = BytesOf(LitForm());
    const auto readAgain = [&] {
        ASSERT_TRUE(ReadObject(bytes, lit));
        lit.AfterSerializedRead();
        lit.AwakeFromLoad(0);
        Shader::ProcessPendingResets();
    };
    readAgain();
    EXPECT_EQ(&lit.GetKeywordSpace(), first);
    EXPECT_FALSE(lit.IsRetiredKeywordSpace(first));
    EXPECT_TRUE(material.IsSharedMaterialDataReady()) << "the state still names its keywords";
    EXPECT_TRUE(material.IsLocalKeywordEnabled(detail));
    EXPECT_EQ(Valid(material), (Names{"_DETAIL"}));

    // The weak declaration leaves this address null when nothing linked in defines the function.
    // The test then ends here, with the checks above already done.
    if (__sanitizer_get_current_allocated_bytes == nullptr)
        return;
    // One more read before the baseline lets allocations that happen once settle, so that the loop
    // measures repeated cost alone.
    readAgain();
    constexpr int kReads = 200;
    const size_t before = __sanitizer_get_current_allocated_bytes();
    for (int i = 0; i < kReads; ++i)
        readAgain();
    const size_t after = __sanitizer_get_current_allocated_bytes();
    // The allowance is for all 200 reads together, about 20 bytes each. Even 21 bytes kept per
    // read makes 4200 and fails. The difference is worked out only on failure, when after is the
    // larger, so the unsigned subtraction cannot wrap.
    EXPECT_LE(after, before + 4096) << (after - before) / kReads << " bytes per read";
}

// A host may switch a shader between a few stored forms every frame. A read numbering
// its keywords as a space the shader had before takes that space back: spaces do not
// pile up, and what was made from it names its keywords again.
TEST_F(MaterialSettingsTest, AShaderReadBackToAnEarlierNumberingTakesThatSpaceBack)
{
    Shader& lit = LitShader();
    Material& material = MaterialFor(lit);
    material.EnableKeyword("_DETAIL");
    material.AcquireSharedMaterialData()->Release();
    const LocalKeywordSpace* first = &lit.GetKeywordSpace();
    const uint16_t detail = first->FindKeyword("_DETAIL");
    SerializedShader reordered = LitForm();
    // The same three names in another order, so the space differs in numbering alone.
    reordered.m_KeywordNames = {"_DETAIL", "_EMISSION", "_NORMALMAP"};
    const dynamic_array<uint8_t> original = BytesOf(LitForm());
    const dynamic_array<uint8_t> other = BytesOf(reordered);
    const auto readAgain = [&](const dynamic_array<uint8_t>& bytes) {
        ASSERT_TRUE(ReadObject(bytes, lit));
        lit.AfterSerializedRead();
        lit.AwakeFromLoad(0);
        Shader::ProcessPendingResets();
    };
    readAgain(other);
    const LocalKeywordSpace* second = &lit.GetKeywordSpace();
    ASSERT_NE(second, first);
    EXPECT_TRUE(lit.IsRetiredKeywordSpace(first));
    EXPECT_FALSE(material.IsSharedMaterialDataReady()) << "the state names other keywords in the second space";

    readAgain(original);
    EXPECT_EQ(&lit.GetKeywordSpace(), first);
    EXPECT_FALSE(lit.IsRetiredKeywordSpace(first));
    EXPECT_TRUE(lit.IsRetiredKeywordSpace(second));
    EXPECT_TRUE(material.IsSharedMaterialDataReady()) << "the state numbered by the first space names its keywords again";
    EXPECT_TRUE(material.IsLocalKeywordEnabled(detail));
    EXPECT_EQ(Valid(material), (Names{"_DETAIL"}));
    readAgain(other);
    EXPECT_EQ(&lit.GetKeywordSpace(), second);
    EXPECT_TRUE(lit.IsRetiredKeywordSpace(first));

    if (__sanitizer_get_current_allocated_bytes == nullptr)
        return;
    // Returns to the original form first, so that the loop, which begins with the other one,
    // changes the numbering on each of its reads. Both spaces exist by now, and growth past the
    // allowance would mean that new ones were being made.
    readAgain(original);
    constexpr int kReads = 200;
    const size_t before = __sanitizer_get_current_allocated_bytes();
    for (int i = 0; i < kReads; ++i)
        readAgain(i % 2 == 0 ? other : original);
    const size_t after = __sanitizer_get_current_allocated_bytes();
    EXPECT_LE(after, before + 4096) << (after - before) / kReads << " bytes per read";
}

// A change by name after the shader was read again or grew, before anything drew the
// material: the names already enabled keep their meaning under the new numbering.
TEST_F(MaterialSettingsTest, AKeywordChangedByNameAfterTheShaderChangedItsNumberingKeepsTheOthers)
{
    // _DETAIL's old index names _NORMALMAP after this read.
    const auto readAgain = [](Shader& shader) {
        SerializedShader again = LitForm();
        again.m_KeywordNames = {"_DETAIL", "_EMISSION", "_NORMALMAP"};
        ASSERT_TRUE(ReadObject(BytesOf(again), shader));
        shader.AfterSerializedRead();
        shader.AwakeFromLoad(0);
    };
    const struct
    {
        const char* what;
        std::function<void(Shader&)> change;
        const char* name;
        bool enabled;
        Names valid;
    } cases[] = {
        {"read again in another order, one enabled", readAgain, "_EMISSION", true, {"_DETAIL", "_EMISSION"}},
        {"read again in another order, one disabled", readAgain, "_NORMALMAP", false, {"_DETAIL"}},
        {"grown, the new keyword enabled",
         [](Shader& shader) { const_cast<LocalKeywordSpace&>(shader.GetKeywordSpace()).FindOrAddKeyword("_GROWN", true); }, "_GROWN", true,
         {"_DETAIL", "_GROWN"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Shader& lit = LitShader();
        Material& material = MaterialFor(lit);
        material.EnableKeyword("_DETAIL");
        // Settles _DETAIL under the numbering in force now, so the change below meets a bit whose
        // index is about to mean something else.
        Valid(material);
        c.change(lit);
        // In the second case _NORMALMAP is turned off at the index _DETAIL used to have. Clearing
        // that bit without renumbering first would turn _DETAIL off instead.
        c.enabled ? material.EnableKeyword(c.name) : material.DisableKeyword(c.name);
        EXPECT_EQ(Valid(material), c.valid);
        const LocalKeywordSpace& space = lit.GetKeywordSpace();
        SharedMaterialData* drawn = material.AcquireSharedMaterialData();
        // Matching the count to the names rules out stray bits, which the check by name below
        // would not notice.
        EXPECT_EQ(drawn->keywordState.PopCount(), c.valid.size());
        for (const std::string& name : c.valid)
        {
            EXPECT_TRUE(space.IsKeywordEnabled(space.FindKeyword(name.c_str()), drawn->keywordState)) << name;
        }
        drawn->Release();
        Shader::ProcessPendingResets();
    }
}

// The id of a shader with fewer keywords stored alone leaves the state as wide as the
// built shader's space; once the stored shader's space grows, the bits past what it had
// at the change must not be read as its new keywords.
TEST_F(MaterialSettingsTest, KeywordsChangedForAStoredShaderWithFewerKeywordsIgnoreItsLaterGrowth)
{
    for (const bool readBetween : {true, false})
    {
        SCOPED_TRACE(readBetween ? "read before the growth" : "unread until after it");
        Shader& lit = LitShader();
        Shader& other = OtherShader();
        Material& material = MaterialFor(lit);
        material.EnableKeyword("_DETAIL");
        Valid(material);
        // Stores the id and nothing else, so the shared data stays the one built for the first
        // shader, wider than the space that names are now looked up in.
        material.SetShaderInstanceID(other.GetInstanceID());
        material.EnableKeyword("_OTHER");
        if (readBetween)
        {
            EXPECT_EQ(Valid(material), (Names{"_OTHER"}));
        }
        LocalKeywordSpace& space = const_cast<LocalKeywordSpace&>(other.GetKeywordSpace());
        // Two keywords are added so that the second lands on the index _DETAIL has in the first
        // shader. If that bit were still set and in range, _G2 would read as enabled although no
        // one enabled it.
        space.FindOrAddKeyword("_G1", true);
        // Where the built shader's _DETAIL bit is.
        ASSERT_EQ(space.FindOrAddKeyword("_G2", true), lit.GetKeywordSpace().FindKeyword("_DETAIL"));
        EXPECT_EQ(Valid(material), (Names{"_OTHER"}));
    }
}

// A built layer still numbered by the space its shader had before it was read
// again (a shader destroyed before its materials caught up) moves to the next
// shader by the names its bits had then.
TEST_F(MaterialSettingsTest, ChangingShaderNamesAStateByTheSpaceThatNumberedIt)
{
    Shader& lit = LitShader();
    Shader& next = LitShader("Next");
    // Built by hand and not through a material, so nothing brings its state up to date when the
    // shader is read again.
    SharedMaterialData* data = VISTREL_NEW(SharedMaterialData, MemLabelId::Material)(MemLabelId::Material);
    data->SetShader(&lit, false);
    ASSERT_TRUE(lit.GetKeywordSpace().EnableKeywordByName("_DETAIL", data->keywordState));
    SerializedShader again = LitForm();
    again.m_KeywordNames = {"_DETAIL", "_EMISSION", "_NORMALMAP"};
    ASSERT_TRUE(ReadObject(BytesOf(again), lit));
    lit.AfterSerializedRead();
    lit.AwakeFromLoad(0);
    // Confirms the starting point: the state still points at the replaced space, which the shader
    // has to remember for the bits to be turned back into names.
    ASSERT_TRUE(lit.IsRetiredKeywordSpace(data->keywordState.GetSpace()));

    // The next shader lists its keywords in the first order. Naming the bit by the current space
    // of the old shader would give _NORMALMAP; naming it by the space that numbered it gives
    // _DETAIL.
    data->SetShader(&next, true);
    dynamic_array<core::string> names;
    next.GetKeywordSpace().GetEnabledKeywordStrings(data->keywordState, false, names);
    EXPECT_EQ(Strings(names), Names{"_DETAIL"});
    EXPECT_EQ(data->keywordState.GetSpace(), &next.GetKeywordSpace());
    // Gives back the reference that came with creating the data. It was never handed to a
    // material, so no one else would release it.
    data->Release();
    Shader::ProcessPendingResets();
}

// A negative custom value means that the shader decides, and it is stored as given: after -7 the
// queue is 3000 while the custom queue still reads -7. Zero is a real queue and not a sign for
// unset.
TEST_F(MaterialSettingsTest, RenderQueueIsTheCustomOneUnlessItIsNegative)
{
    Material& material = MaterialFor(LitShader());
    const int32_t shaderQueue = material.GetRenderQueue();
    EXPECT_EQ(shaderQueue, 3000) << "the shader's transparent queue";
    const struct
    {
        int32_t custom;
        int32_t queue;
    } cases[] = {{-1, shaderQueue}, {-7, shaderQueue}, {0, 0}, {1000, 1000}, {9999, 9999}};
    for (const auto& c : cases)
    {
        material.SetCustomRenderQueue(c.custom);
        EXPECT_EQ(material.GetRenderQueue(), c.queue) << c.custom;
        EXPECT_EQ(material.GetCustomRenderQueue(), c.custom);
    }
}

// Assigning a shader has this effect even when it is the one already in use, so code that
// reassigns a shader must set its queue and RenderType override afterwards. Overrides of other
// tags stay.
TEST_F(MaterialSettingsTest, AssigningTheShaderAgainResetsTheQueueAndTheRenderTypeOverride)
{
    Shader& shader = LitShader();
    Material& material = MaterialFor(shader);
    material.SetCustomRenderQueue(2450);
    material.SetOverrideTag("RenderType", "TransparentCutout");
    material.SetOverrideTag("Other", "Kept");
    material.SetShader(&shader);
    EXPECT_EQ(material.GetCustomRenderQueue(), -1);
    EXPECT_EQ(std::string(material.GetTag("RenderType", false, "none").c_str()), "Opaque");
    EXPECT_EQ(std::string(material.GetTag("Other", false, "none").c_str()), "Kept");
}

TEST_F(MaterialSettingsTest, OverrideTagsWinOverTheShadersTagsUntilRemoved)
{
    Material& material = MaterialFor(LitShader());
    const struct
    {
        const char* tag;
        const char* overrideValue; // null: no override set
        const char* expected;
    } cases[] = {
        {"RenderType", nullptr, "Opaque"},
        {"RenderType", "Transparent", "Transparent"},
        {"RenderType", "", "Opaque"},
        {"Missing", nullptr, "fallback"},
        {"Missing", "Here", "Here"},
        {"Missing", "", "fallback"},
    };
    // The rows share one material, so an override set in one row is still there in the next and
    // the order counts: each tag is read without an override, then with one, then after its
    // removal.
    for (const auto& c : cases)
    {
        if (c.overrideValue != nullptr)
            material.SetOverrideTag(c.tag, c.overrideValue);
        for (bool currentOnly : {false, true})
            EXPECT_EQ(std::string(material.GetTag(c.tag, currentOnly, "fallback").c_str()), c.expected) << c.tag << " " << currentOnly;
    }
    // Removing an override has to take its entry out of the map; a leftover entry would go
    // unnoticed by the reads above.
    EXPECT_TRUE(material.GetSharedMaterialData()->overrideTags.empty());
}

// Disabled light modes are kept as a list without repeats. Three calls for two modes leave two
// entries, and enabling a mode erases its entry, which would not be enough if the second call had
// added another.
TEST_F(MaterialSettingsTest, PassesDisabledByLightModeAreRecordedOnce)
{
    Material& material = MaterialFor(LitShader());
    const int32_t shadow = Tag("SHADOWCASTER");
    const int32_t always = Tag("ALWAYS");
    material.SetShaderPassEnabled(shadow, false);
    material.SetShaderPassEnabled(shadow, false);
    material.SetShaderPassEnabled(always, false);
    EXPECT_EQ(material.GetSharedMaterialData()->disabledPasses.size(), 2u);
    EXPECT_FALSE(material.GetShaderPassEnabled(shadow));
    material.SetShaderPassEnabled(shadow, true);
    EXPECT_TRUE(material.GetShaderPassEnabled(shadow));
    EXPECT_FALSE(material.GetShaderPassEnabled(always));
    EXPECT_EQ(material.GetSharedMaterialData()->disabledPasses.size(), 1u);
}

// The lightmap and double-sided values are read back from the material, while instancing is
// checked in the shared data. It is also turned off again, to show that the flag is cleared there
// and not just set.
TEST_F(MaterialSettingsTest, LightingFlagsAreStoredAndInstancingReachesTheSharedData)
{
    Material& material = MaterialFor(LitShader());
    material.SetLightmapFlags(2);
    material.SetDoubleSidedGI(true);
    material.SetEnableInstancingVariants(true);
    EXPECT_EQ(material.GetLightmapFlags(), 2u);
    EXPECT_TRUE(material.GetDoubleSidedGI());
    EXPECT_TRUE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kInstancingVariants));
    material.SetEnableInstancingVariants(false);
    EXPECT_FALSE(material.GetSharedMaterialData()->HasFlag(SharedMaterialData::kInstancingVariants));
}
} // namespace
