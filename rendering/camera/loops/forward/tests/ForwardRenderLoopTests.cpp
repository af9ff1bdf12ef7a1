/*
 * Checks the forward rendering path from pass selection to the finished loop: which shader passes
 * become entries, how entries sort, how they split into render jobs, and when queue callbacks and
 * camera events run. Selection and ordering use tables of small cases with exact expected results,
 * while seeded random lists compare the job-based sort with a serial one and probe the comparators
 * for contradictions. The job split is replayed one job after the other, so that traces for
 * several job counts can be compared with the single-job trace. Callbacks, camera events and
 * device batches write to one event list through the shared pointer s_Events, which has to be set
 * before anything that records runs. The loop fixture installs a recording device and hook, and
 * restores the global hooks when it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/PassSupport.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/ShaderTagsFixture.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/forward/ForwardPassSelection.h"
#include "rendering/camera/loops/forward/ForwardPassSort.h"
#include "rendering/camera/loops/forward/ForwardRenderJobs.h"
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/tests/JobWorkerCounts.h"

namespace
{
    const char* const kLightModes[] = { "ALWAYS", "VERTEX", "VERTEXLM", "VERTEXLMRGBM", "FORWARDBASE", "FORWARDADD", "PREPASSBASE",
                                        "PREPASSFINAL", "SHADOWCASTER" };

    // A subshader whose passes have the given light modes ("" for no tag); it owns its passes.
    class TestSubShader
    {
    public:
        // softVegetationPass is the index of the one pass that gets the soft vegetation flag; the
        // default -1 equals no index, so no pass is flagged. Passes keep the order of lightModes,
        // which makes a position in that list the pass index the tests expect in their pass words.
        explicit TestSubShader(const std::vector<std::string>& lightModes, int32_t softVegetationPass = -1)
            : m_SubShader(MemLabelId::Shader)
        {
            for (size_t i = 0; i < lightModes.size(); ++i)
            {
                ShaderPass& pass = *VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
                // An empty name adds no tag, so the pass reaches selection with no light mode at
                // all rather than with an empty one. The expected words give such a pass type 0.
                if (!lightModes[i].empty())
                {
                    dynamic_array<std::pair<int32_t, int32_t>> tags(MemLabelId::Shader);
                    // The tag is a pair of integers: the light mode key and the id of the mode's
                    // name. The disabled modes in the selection test go through the same name
                    // lookup, so both sides are compared as ids.
                    tags.push_back({ kShaderTagLightMode, ShaderTagNameToID(lightModes[i].c_str()) });
                    pass.tags.AppendAndSort(tags);
                }
                if (int32_t(i) == softVegetationPass)
                    pass.passFlags |= kPassFlagRequiresSoftVegetation;
                SubShaderPassEntry entry;
                entry.pass = &pass;
                m_SubShader.passes.push_back(entry);
            }
        }
        const SubShader& Get() const { return m_SubShader; }

    private:
        SubShader m_SubShader;
    };

    // One row of the selection table. The last two fields may be left out of a row, but since
    // initialization goes by position, a row that sets disabled has to write -1 for
    // softVegetationPass first.
    struct PassSelectionCase
    {
        const char* name;
        std::vector<std::string> lightModes;
        ForwardPassFilter filter;
        std::vector<uint32_t> passWords; // expected, in order
        int32_t softVegetationPass = -1;
        std::vector<std::string> disabled = {};
    };

    constexpr uint32_t kFirst = kForwardPassFirstOfObject;
    constexpr uint32_t kMulti = kForwardPassMultiPass;
    // Builds an expected pass word from the pass index in the low 8 bits, the light mode type from
    // bit 8 up, and the flags. The shift binds tighter than the or, so Word(1, 5, kMulti) is 0x501
    // plus the multi-pass bit. The types used below are 0 for untagged, 1 for VERTEX, 2 for
    // VERTEXLM, 4 for FORWARDBASE and 5 for FORWARDADD. An index above 255 would spill into the
    // type.
    uint32_t Word(uint32_t index, uint32_t type, uint32_t bits)
    {
        return index | type << 8 | bits;
    }

    // softVegetation defaults to true, so a row loses a pass over it only when it asks for that.
    // The disabled light modes are not set here; the test fills them in for each row.
    ForwardPassFilter Filter(bool vertexLit, bool lightmapped, bool additional, bool softVegetation = true)
    {
        ForwardPassFilter filter;
        filter.vertexLit = vertexLit;
        filter.lightmapped = lightmapped;
        filter.additionalPixelLights = additional;
        filter.softVegetation = softVegetation;
        return filter;
    }
}

using ForwardPassSelection = ShaderTagsFixture;

TEST_F(ForwardPassSelection, PicksThePassesTheForwardPathRuns)
{
    const std::vector<std::string> lit = { "FORWARDBASE", "FORWARDADD", "SHADOWCASTER" };
    const std::vector<std::string> vertexLit = { "VERTEX", "VERTEXLM", "" };
    // The first and multi-pass bits are expected from the passes that survive the filter, not from
    // their positions in the subshader. When soft vegetation drops pass 0, pass 1 becomes both the
    // first and the only one, hence Word(1, 5, kFirst) without kMulti. The SHADOWCASTER pass of
    // lit qualifies in no row.
    const PassSelectionCase cases[] = {
        { "one light: only the base pass, single-pass", lit, Filter(false, false, false), { Word(0, 4, kFirst) } },
        { "additional pixel lights add the additive pass", lit, Filter(false, false, true),
          { Word(0, 4, kFirst | kMulti), Word(1, 5, kMulti) } },
        { "untagged passes count as ALWAYS", { "", "FORWARDBASE", "" }, Filter(false, false, false),
          { Word(0, 0, kFirst | kMulti), Word(1, 4, kMulti), Word(2, 0, kMulti) } },
        { "vertex-lit, unlightmapped: VERTEX and ALWAYS", vertexLit, Filter(true, false, true),
          { Word(0, 1, kFirst | kMulti), Word(2, 0, kMulti) } },
        { "vertex-lit, lightmapped: VERTEXLM and ALWAYS", vertexLit, Filter(true, true, false),
          { Word(1, 2, kFirst | kMulti), Word(2, 0, kMulti) } },
        { "forward passes are not drawn by a vertex-lit subshader", lit, Filter(true, false, true), {} },
        { "a pass needing soft vegetation is dropped without it", lit, Filter(false, false, true, false), { Word(1, 5, kFirst) }, 0 },
        { "the same pass stays with soft vegetation", lit, Filter(false, false, false, true), { Word(0, 4, kFirst) }, 0 },
        { "a material's disabled light mode is not drawn", lit, Filter(false, false, true), { Word(0, 4, kFirst) }, -1, { "FORWARDADD" } },
    };
    for (const PassSelectionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TestSubShader subShader(c.lightModes, c.softVegetationPass);
        ForwardPassFilter filter = c.filter;
        // The filter gets only a pointer into this vector and a count, so the vector must be
        // complete before data() is taken and must live until the passes have been appended.
        std::vector<int32_t> disabled;
        for (const std::string& mode : c.disabled)
            disabled.push_back(ShaderTagNameToID(mode.c_str()));
        filter.disabledLightModes = disabled.data();
        filter.disabledCount = int32_t(disabled.size());
        dynamic_array<ForwardPassEntry> entries(MemLabelId::TempJobAlloc);
        // The return value is the number of entries appended. Object index 7 is arbitrary but not
        // zero, so an entry whose index was left at zero is noticed below.
        EXPECT_EQ(AppendForwardPasses(entries, subShader.Get(), 7, filter), int32_t(c.passWords.size()));
        // A wrong count ends the test here, because the loop indexes passWords with entry
        // positions.
        ASSERT_EQ(entries.size(), c.passWords.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            EXPECT_EQ(entries[i].passWord, c.passWords[i]) << "entry " << i;
            EXPECT_EQ(entries[i].objectIndex, 7u);
            // The entry holds the pass pointer as well as the index packed into its word; both
            // have to name the same pass.
            EXPECT_EQ(entries[i].pass, subShader.Get().passes[entries[i].PassIndex()].pass);
        }
    }
}

TEST_F(ForwardPassSelection, ThreeQualifyingPassesAreAllMarkedMultiPassAndOnlyTheFirstFirst)
{
    const TestSubShader subShader({ "FORWARDBASE", "FORWARDADD", "" });
    dynamic_array<ForwardPassEntry> entries(MemLabelId::TempJobAlloc);
    // Additional lights are requested because FORWARDADD would otherwise drop out and leave two
    // entries. With three there is a middle one, which must carry the multi-pass bit but not the
    // first bit. Masking with both flags keeps index and type out of the comparison.
    AppendForwardPasses(entries, subShader.Get(), 0, Filter(false, false, true));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].passWord & (kFirst | kMulti), kFirst | kMulti);
    EXPECT_EQ(entries[1].passWord & (kFirst | kMulti), kMulti);
    EXPECT_EQ(entries[2].passWord & (kFirst | kMulti), kMulti);
}

// pathSubShader holds subshader indices, -1 for none: slot 0 vertex-lit, slot 1 vertex-lit with
// lightmaps, slot 2 forward. The forward slot is taken unless the vertex-lit path is asked for or
// the slot is -1; after that, lightmapped picks slot 1 over slot 0, so { 3, 4, -1 } with lightmaps
// gives 4. With no subshader at all the index is -1 while the flag still reads vertex-lit, so the
// index alone tells whether there is anything to draw.
TEST(ForwardSubShaderChoice, ChoosesTheForwardSubShaderOrFallsBackToVertexLit)
{
    struct Case
    {
        const char* name;
        int32_t vertex, vertexLM, forward;
        bool vertexLitPath, lightmapped;
        int32_t expected;
        bool expectedVertexLit;
    };
    const Case cases[] = {
        { "forward path uses the forward subshader", 0, 1, 2, false, false, 2, false },
        { "vertex-lit path, unlightmapped", 0, 1, 2, true, false, 0, true },
        { "vertex-lit path, lightmapped", 0, 1, 2, true, true, 1, true },
        { "no forward subshader falls back to vertex-lit", 3, 4, -1, false, true, 4, true },
        { "neither: no subshader", -1, -1, -1, false, false, -1, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuntimeShader runtime(MemLabelId::Shader);
        runtime.pathSubShader[0] = c.vertex;
        runtime.pathSubShader[1] = c.vertexLM;
        runtime.pathSubShader[2] = c.forward;
        bool vertexLit = false;
        EXPECT_EQ(ChooseForwardSubShader(runtime, c.vertexLitPath, c.lightmapped, vertexLit), c.expected);
        EXPECT_EQ(vertexLit, c.expectedVertexLit);
    }
}

namespace
{
    // Two objects and one entry of each; `a` and `b` tweak them.
    struct SortCase
    {
        const char* name;
        // A plain function pointer, so the lambdas in the tables cannot capture; whatever they
        // change comes in through the four references.
        void (*tweak)(RenderObjectData& a, RenderObjectData& b, ForwardPassEntry& ea, ForwardPassEntry& eb);
        bool aFirst;
        bool coarseDepth = true;
    };

    // Sets both sides to the same queue, group and pass word and lets them differ only in node and
    // object index, then applies the case. Since a has the lower index it wins a full tie, so a
    // row that expects false shows that some key outranked the index.
    void ExpectOrder(const SortCase& c, bool opaque)
    {
        SCOPED_TRACE(c.name);
        RenderObjectData objects[2];
        objects[0].nodeIndex = 0;
        objects[1].nodeIndex = 1;
        objects[0].renderQueue = objects[1].renderQueue = opaque ? 2000 : 3000;
        objects[0].groupWord = objects[1].groupWord = 0xFFFFF000u;
        ForwardPassEntry a, b;
        a.objectIndex = 0;
        b.objectIndex = 1;
        a.passWord = b.passWord = kFirst;
        // Has to follow the defaults above, which would otherwise overwrite the case's values.
        c.tweak(objects[0], objects[1], a, b);
        ForwardSortContext context{ objects, c.coarseDepth };
        const auto less = opaque ? &ForwardOpaqueLess : &ForwardTransparentLess;
        // Asking in both directions also catches a comparator that answers false twice: two
        // different objects must never tie.
        EXPECT_EQ(less(context, a, b), c.aFirst);
        EXPECT_EQ(less(context, b, a), !c.aFirst);
    }
}

TEST(ForwardPassSort, OpaqueEntriesSortByStateThenFrontToBack)
{
    // Rows go from the strongest key to the weakest, and some also set another key in favour of
    // the losing side, so that swapped keys show up. Distances are stored negated: a sortValue of
    // -1 is near, -1000000 is far, and the larger value is the nearer object.
    const SortCase cases[] = {
        { "sort key first, compared unsigned",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry&) {
              // Read as unsigned, -1 is 0xFFFFFFFF and sorts after 1; a signed comparison would
              // put b first. The queue, 2400 against 2000, also favours b and must not be reached.
              a.sortKey = 1;
              b.sortKey = -1;
              a.renderQueue = 2400;
          },
          true },
        { "then the render queue",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry&) {
              a.renderQueue = 1999;
              b.sortValue = -1;
          },
          true },
        { "first passes of objects before their later passes",
          [](RenderObjectData&, RenderObjectData&, ForwardPassEntry&, ForwardPassEntry& eb) { eb.passWord = 1; }, true },
        { "statically batched entries before the others",
          [](RenderObjectData&, RenderObjectData& b, ForwardPassEntry& ea, ForwardPassEntry&) {
              // Only a gets a static batch word, with 2 in its upper 16 bits; b keeps the default
              // and counts as unbatched.
              ea.staticBatchWord = 2u << 16;
              b.sortValue = -0.001f;
          },
          true },
        { "batched entries by static batch group",
          [](RenderObjectData&, RenderObjectData&, ForwardPassEntry& ea, ForwardPassEntry& eb) {
              // Equal batch words leave the decision to the group, which compares as signed: -1
              // goes before 1, whereas as unsigned it would go last.
              ea.staticBatchWord = eb.staticBatchWord = 2u << 16;
              ea.staticBatchGroup = -1;
              eb.staticBatchGroup = 1;
          },
          true },
        { "nearer depth byte first",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry& eb) {
              a.sortValue = -1;       // near
              b.sortValue = -1000000; // far
              eb.lightmapIndices = 5; // would win on lightmaps
          },
          true },
        { "without coarse depth lightmaps decide before depth",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry& eb) {
              // The same values as in the previous row, now with coarse depth off, and the result
              // flips: lightmap indices are compared before distance, so b leads although it is
              // far away.
              a.sortValue = -1;
              b.sortValue = -1000000;
              eb.lightmapIndices = 5;
          },
          false, false },
        { "same depth byte: batch key",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry&) {
              // Neither distance is touched, so both entries share a depth byte and the lower
              // batch key leads, 3 before 9.
              a.batchKey = 9;
              b.batchKey = 3;
          },
          false },
        { "instancing key descending",
          [](RenderObjectData& a, RenderObjectData&, ForwardPassEntry&, ForwardPassEntry&) { a.instancingKey = 1; }, true },
        { "then nearer first",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry&) {
              a.sortValue = -4.0f;
              b.sortValue = -4.5f;
          },
          true },
        { "ties end on the object index",
          [](RenderObjectData&, RenderObjectData&, ForwardPassEntry&, ForwardPassEntry&) {}, true },
    };
    for (const SortCase& c : cases)
        ExpectOrder(c, true);
}

TEST(ForwardPassSort, TransparentEntriesSortBackToFront)
{
    // Distance is reversed here, -100 before -1, since blended surfaces depend on what is already
    // drawn behind them. State such as the batch key may therefore decide only between entries at
    // the same distance.
    const SortCase cases[] = {
        { "farther first",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry&) {
              a.sortValue = -100;
              b.sortValue = -1;
              a.batchKey = 7;
          },
          true },
        { "queue before distance",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry&) {
              // Queue 2900 is below the 3000 that a keeps, so b leads even though a is farther
              // away.
              b.renderQueue = 2900;
              a.sortValue = -100;
          },
          false },
        { "same distance: sorting group",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry& ea, ForwardPassEntry&) {
              // The group number sits from bit 12 up and sorts ascending, so b with group 1 goes
              // before a with group 2.
              a.groupWord = 2 << 12;
              b.groupWord = 1 << 12;
              ea.canvasOrder = 0;
          },
          false },
        { "then canvas order ascending",
          [](RenderObjectData&, RenderObjectData&, ForwardPassEntry& ea, ForwardPassEntry& eb) {
              ea.canvasOrder = 3;
              eb.canvasOrder = 2;
          },
          false },
        { "same node with different batch keys: material slot",
          [](RenderObjectData& a, RenderObjectData& b, ForwardPassEntry&, ForwardPassEntry&) {
              // Moving b to node 0 makes the two entries slots of one node. The slot then outranks
              // the batch key: slot 2 goes before slot 4 although a has the lower key.
              b.nodeIndex = 0;
              a.materialSlot = 4;
              b.materialSlot = 2;
              a.batchKey = 1;
              b.batchKey = 2;
          },
          false },
        { "ties end on the object index",
          [](RenderObjectData&, RenderObjectData&, ForwardPassEntry&, ForwardPassEntry&) {}, true },
    };
    for (const SortCase& c : cases)
        ExpectOrder(c, false);
}

TEST(ForwardPassSort, CoarseDepthFollowsTheOpaqueSortModeAndTheGPU)
{
    // Mode 0 lets the second argument decide, and true turns coarse depth off. Modes 1 and 2 are
    // each tested with the argument that would give the opposite answer in mode 0, so they have to
    // override it.
    EXPECT_TRUE(ForwardCoarseDepth(0, false));
    EXPECT_FALSE(ForwardCoarseDepth(0, true));
    EXPECT_TRUE(ForwardCoarseDepth(1, true));
    EXPECT_FALSE(ForwardCoarseDepth(2, false));
}

namespace
{
    // Entries with few distinct values per key, so that most comparisons run
    // deep into the comparators; one entry per object, so the sorted order is
    // unique, and up to three objects (material slots) per node, at the node's
    // distance.
    struct RandomForwardEntries
    {
        std::vector<RenderObjectData> objects;
        dynamic_array<ForwardPassEntry> entries{ MemLabelId::TempJobAlloc };
    };

    // One node in `nanEvery` (0: none) gets a NaN distance, as NaN bounds give.
    RandomForwardEntries MakeRandomForwardEntries(size_t count, unsigned seed, uint32_t nanEvery = 0)
    {
        // A fixed seed gives the same list on each run, so a failure can be repeated. pick returns
        // 0 to values - 1 and must not be called with 0, which would be a modulo by zero.
        std::mt19937 random(seed);
        const auto pick = [&random](uint32_t values) { return uint32_t(random() % values); };
        RandomForwardEntries list;
        // Sized before the loop, because object below is a reference into this vector and would
        // dangle if the vector grew.
        list.objects.resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            RenderObjectData& object = list.objects[i];
            object.sortKey = int32_t(pick(2)) - 1;
            object.renderQueue = int16_t(pick(2) ? 2000 : 3000);
            // Three consecutive objects make one node. The first draws the distance and the other
            // two copy it from the object before them, so a NaN also spreads over its whole node.
            // Index 0 starts a node, which keeps i - 1 from underflowing. Distances are multiples
            // of 0.5 down to -3.5 or of 300 down to -2100, giving many equal values as well as
            // widely spaced ones.
            const bool firstOfNode = i % 3 == 0;
            object.sortValue = firstOfNode ? -float(pick(8)) * (pick(2) ? 0.5f : 300.0f) : list.objects[i - 1].sortValue;
            // Testing nanEvery first avoids the modulo by zero and leaves the random sequence
            // unchanged when no NaN is wanted. With 4, about a quarter of the nodes are hit: 150
            // entries form 50 nodes, so roughly 12 of them.
            if (firstOfNode && nanEvery != 0 && pick(nanEvery) == 0)
                object.sortValue = std::numeric_limits<float>::quiet_NaN();
            object.batchKey = pick(3);
            object.instancingKey = pick(2);
            object.groupWord = pick(4) == 0 ? pick(2) << 12 : 0xFFFFF000u;
            object.nodeIndex = uint32_t(i / 3);
            // Slots are 0, 2 and 4 within a node, so node and slot together identify one object.
            object.materialSlot = uint32_t(i % 3) << 1;
            ForwardPassEntry entry;
            entry.objectIndex = uint32_t(i);
            entry.passWord = pick(3) | (pick(2) ? kForwardPassFirstOfObject : 0u);
            entry.lightmapIndices = pick(3) == 0 ? pick(2) : 0xFFFFFFFFu;
            // About one entry in four is batched. Its upper half is 1 or 2, so the word stays
            // non-zero even when the lower half is 0.
            entry.staticBatchWord = pick(4) == 0 ? pick(2) | (1u + pick(2)) << 16 : 0;
            entry.staticBatchGroup = int32_t(pick(3)) - 1;
            entry.canvasOrder = uint16_t(pick(2));
            list.entries.push_back(entry);
        }
        return list;
    }

    // Reduces entries to their object indices, which is enough to compare two orders because each
    // object has a single entry in these lists. Taking a pointer range lets it read both container
    // types used here.
    std::vector<uint32_t> ObjectOrder(const ForwardPassEntry* begin, const ForwardPassEntry* end)
    {
        std::vector<uint32_t> order;
        for (const ForwardPassEntry* entry = begin; entry != end; ++entry)
            order.push_back(entry->objectIndex);
        return order;
    }

    // Pairs both ways round and broken transitivity.
    template<class Less>
    int StrictWeakOrderViolations(const dynamic_array<ForwardPassEntry>& entries, const Less& less)
    {
        // The pair loop also meets each entry with itself, so a comparator that puts an entry
        // before itself is counted too. The innermost loop runs only when a precedes b, and then
        // each c that follows b must follow a as well. The cost is cubic: 150 entries mean up to
        // 3,375,000 triples, so keep the lists short.
        int violations = 0;
        for (const ForwardPassEntry& a : entries)
            for (const ForwardPassEntry& b : entries)
            {
                violations += less(a, b) && less(b, a);
                if (less(a, b))
                    for (const ForwardPassEntry& c : entries)
                        violations += less(b, c) && !less(a, c);
            }
        return violations;
    }
}

TEST(ForwardPassSort, TheJobsGiveTheSerialOrderWithAnyWorkerCount)
{
    ForEachJobWorkerCount({ 1, 2, 8 }, [](int32_t workers) {
        for (const bool opaque : { true, false })
            for (const bool coarseDepth : { true, false })
                for (size_t length : { 0, 1, 255, 256, 1000, 20000 })
                {
                    SCOPED_TRACE(testing::Message() << workers << " workers, " << length << " entries, " << (opaque ? "opaque" : "transparent")
                                                    << (coarseDepth ? ", coarse depth" : ""));
                    // The seed differs for each length, order and depth setting but leaves out the
                    // worker count, so all worker counts sort the same lists. For 1000 opaque
                    // entries without coarse depth it is 4002.
                    RandomForwardEntries list = MakeRandomForwardEntries(length, unsigned(length * 4 + opaque * 2 + coarseDepth));
                    const ForwardSortContext context{ list.objects.data(), coarseDepth };
                    // Copied before scheduling, because the jobs reorder list.entries in place.
                    std::vector<ForwardPassEntry> expected(list.entries.begin(), list.entries.end());
                    std::sort(expected.begin(), expected.end(), [&](const ForwardPassEntry& a, const ForwardPassEntry& b) {
                        return opaque ? ForwardOpaqueLess(context, a, b) : ForwardTransparentLess(context, a, b);
                    });
                    JobFence done;
                    ScheduleForwardPassSort(list.entries, context, opaque, done);
                    // An empty list must schedule nothing and leave the fence empty; from one
                    // entry upward there has to be a job to wait for, even if nothing can move.
                    EXPECT_EQ(done.IsEmpty(), length == 0);
                    // The entries may still be moving until this returns, and list and context
                    // have to stay alive that long.
                    WaitForFence(done);
                    EXPECT_EQ(ObjectOrder(list.entries.begin(), list.entries.end()),
                              ObjectOrder(expected.data(), expected.data() + expected.size()));
                }
    });
}

TEST(ForwardPassSort, BothOrdersAreStrictWeakOrders)
{
    // Each pair of these three is decided by a different rule: one node's two
    // slots, then another node at the same distance whose batch key falls
    // between theirs.
    RenderObjectData objects[3];
    // If batch keys were compared across nodes, the three would form a ring: 0 before 1 by slot (0
    // and 2), 1 before 2 by key (1 and 3), and 2 before 0 by key (3 and 5). No order satisfies
    // that, and a sort would return whatever its input order led to. Node index therefore has to
    // outrank batch key between nodes at the same distance.
    const uint32_t nodes[] = { 0, 0, 1 }, slots[] = { 0, 2, 0 }, batchKeys[] = { 5, 1, 3 };
    std::vector<ForwardPassEntry> cycle(3);
    for (uint32_t i = 0; i < 3; ++i)
    {
        objects[i].renderQueue = 3000;
        objects[i].groupWord = 0xFFFFF000u;
        objects[i].nodeIndex = nodes[i];
        objects[i].materialSlot = slots[i];
        objects[i].batchKey = batchKeys[i];
        cycle[i].objectIndex = i;
        cycle[i].passWord = kFirst;
    }
    const ForwardSortContext cycleContext{ objects, true };
    const auto transparentLess = [&](const ForwardPassEntry& a, const ForwardPassEntry& b) {
        return ForwardTransparentLess(cycleContext, a, b);
    };
    std::vector<uint32_t> firstOrder;
    // next_permutation stops after the highest permutation, so starting from the lowest makes the
    // loop visit all 6 input orders. It needs the same index comparison as this sort.
    std::sort(cycle.begin(), cycle.end(), [](const ForwardPassEntry& a, const ForwardPassEntry& b) { return a.objectIndex < b.objectIndex; });
    do
    {
        std::vector<ForwardPassEntry> sorted = cycle;
        std::sort(sorted.begin(), sorted.end(), transparentLess);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), transparentLess));
        const std::vector<uint32_t> order = ObjectOrder(sorted.data(), sorted.data() + sorted.size());
        // The first permutation sets the reference that the later ones must reproduce.
        if (firstOrder.empty())
            firstOrder = order;
        EXPECT_EQ(order, firstOrder) << "the order depends on the input order";
    } while (std::next_permutation(cycle.begin(), cycle.end(),
                                   [](const ForwardPassEntry& a, const ForwardPassEntry& b) { return a.objectIndex < b.objectIndex; }));
    EXPECT_EQ(firstOrder, (std::vector<uint32_t>{ 0, 1, 2 })) << "one node's slots in order, then the next node";

    for (const bool opaque : { true, false })
        for (const bool coarseDepth : { true, false })
        {
            SCOPED_TRACE(testing::Message() << (opaque ? "opaque" : "transparent") << (coarseDepth ? ", coarse depth" : ""));
            // The seeds run from 0 to 3, a different list for each combination of order and depth
            // setting.
            const RandomForwardEntries list = MakeRandomForwardEntries(150, opaque * 2 + coarseDepth);
            const ForwardSortContext context{ list.objects.data(), coarseDepth };
            const auto less = [&](const ForwardPassEntry& a, const ForwardPassEntry& b) {
                return opaque ? ForwardOpaqueLess(context, a, b) : ForwardTransparentLess(context, a, b);
            };
            EXPECT_EQ(StrictWeakOrderViolations(list.entries, less), 0);
        }
}

TEST(ForwardPassSort, NaNDistancesSortAsTheFarthest)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool opaque : { true, false })
        for (const bool coarseDepth : { true, false })
        {
            SCOPED_TRACE(testing::Message() << (opaque ? "opaque" : "transparent") << (coarseDepth ? ", coarse depth" : ""));
            const auto less = opaque ? &ForwardOpaqueLess : &ForwardTransparentLess;
            // A NaN distance between two finite ones must not let them swap.
            RenderObjectData objects[3];
            dynamic_array<ForwardPassEntry> entries(MemLabelId::TempJobAlloc);
            // Every plain comparison with NaN is false, so such an entry would look as far away as
            // both neighbours and fall through to the index. In the transparent order that gives 0
            // before 1 and 1 before 2 by index, but 2 before 0 by distance, a ring without a valid
            // order. Treating NaN as a real extreme breaks it.
            const float distances[] = { -1.0f, nan, -9.0f };
            for (uint32_t i = 0; i < 3; ++i)
            {
                objects[i].renderQueue = opaque ? 2000 : 3000;
                objects[i].groupWord = 0xFFFFF000u;
                objects[i].nodeIndex = i;
                objects[i].sortValue = distances[i];
                ForwardPassEntry entry;
                entry.objectIndex = i;
                entry.passWord = kFirst;
                entries.push_back(entry);
            }
            const ForwardSortContext context{ objects, coarseDepth };
            std::sort(entries.begin(), entries.end(),
                      [&](const ForwardPassEntry& a, const ForwardPassEntry& b) { return less(context, a, b); });
            // Opaque runs from near to far: -1, -9, then NaN. Transparent is the exact reverse.
            const std::vector<uint32_t> expected = opaque ? std::vector<uint32_t>{ 0, 2, 1 } : std::vector<uint32_t>{ 1, 2, 0 };
            EXPECT_EQ(ObjectOrder(entries.begin(), entries.end()), expected)
                << "nearer first for opaque entries, farther first for transparent ones, NaN the farthest";
            // After the transparent sort entry 0 is the NaN one, so this also checks that a NaN
            // entry does not precede itself.
            EXPECT_FALSE(less(context, entries[0], entries[0]));
        }

    for (const bool opaque : { true, false })
        for (const bool coarseDepth : { true, false })
        {
            SCOPED_TRACE(testing::Message() << (opaque ? "opaque" : "transparent") << (coarseDepth ? ", coarse depth" : ""));
            // Seeds 40 to 43, this time with about every fourth node at a NaN distance, so NaN
            // entries also meet each other and entries that differ in the remaining keys.
            const RandomForwardEntries list = MakeRandomForwardEntries(150, 40 + opaque * 2 + coarseDepth, 4);
            const ForwardSortContext context{ list.objects.data(), coarseDepth };
            const auto less = [&](const ForwardPassEntry& a, const ForwardPassEntry& b) {
                return opaque ? ForwardOpaqueLess(context, a, b) : ForwardTransparentLess(context, a, b);
            };
            EXPECT_EQ(StrictWeakOrderViolations(list.entries, less), 0);
        }

    // The job split must not change where NaN entries land.
    ForEachJobWorkerCount({ 1, 8 }, [](int32_t workers) {
        for (const bool opaque : { true, false })
        {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << (opaque ? "opaque" : "transparent"));
            RandomForwardEntries list = MakeRandomForwardEntries(5000, 7 + opaque, 4);
            const ForwardSortContext context{ list.objects.data(), true };
            // Taken before the jobs start, since they sort the list in place. 5000 entries form
            // 1667 nodes, of which around 417 have NaN distances, so the pieces the jobs work on
            // should contain many of them.
            std::vector<ForwardPassEntry> expected(list.entries.begin(), list.entries.end());
            std::stable_sort(expected.begin(), expected.end(), [&](const ForwardPassEntry& a, const ForwardPassEntry& b) {
                return opaque ? ForwardOpaqueLess(context, a, b) : ForwardTransparentLess(context, a, b);
            });
            JobFence done;
            ScheduleForwardPassSort(list.entries, context, opaque, done);
            WaitForFence(done);
            EXPECT_EQ(ObjectOrder(list.entries.begin(), list.entries.end()), ObjectOrder(expected.data(), expected.data() + expected.size()));
        }
    });
}

TEST(ForwardRenderJobs, SplitsEntriesIntoJobsOfTheMinimumSizeOrMore)
{
    struct Case
    {
        uint32_t entries;
        int32_t jobs, minimum;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
    };
    // 1000 entries for 4 jobs give 251 per job, one more than 1000 / 4, and leave 247 for the
    // last. For 250 entries an even split would fall below the minimum, so jobs take 100 each and
    // the last gets the remaining 50; only the last job may be smaller than the minimum. Zero
    // entries still give one empty range, which a part needs to run its callbacks.
    const Case cases[] = {
        { 0, 4, 100, { { 0, 0 } } },
        { 99, 4, 100, { { 0, 99 } } },
        { 250, 4, 100, { { 0, 100 }, { 100, 200 }, { 200, 250 } } },
        { 1000, 4, 100, { { 0, 251 }, { 251, 502 }, { 502, 753 }, { 753, 1000 } } },
        { 1000, 1, 100, { { 0, 1000 } } },
        { 1000, 3, 128, { { 0, 334 }, { 334, 668 }, { 668, 1000 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, " << c.jobs << " jobs, minimum " << c.minimum);
        dynamic_array<ForwardJobRange> jobs(MemLabelId::TempJobAlloc);
        SplitForwardRenderJobs(c.entries, ForwardEntriesPerJob(c.entries, c.jobs, c.minimum), GetForwardPartQueues(true), jobs);
        ASSERT_EQ(jobs.size(), c.ranges.size());
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            EXPECT_EQ(jobs[i].first, c.ranges[i].first);
            EXPECT_EQ(jobs[i].end, c.ranges[i].second);
            // Exactly the final range is marked last; that mark decides which job runs the
            // callbacks behind the last entry.
            EXPECT_EQ(jobs[i].last, i + 1 == jobs.size());
        }
    }
}

namespace
{
    // Callbacks and the camera event hook are plain functions without captures, so they find their
    // list through this pointer. It is dereferenced unchecked and the pushes take no lock: set it
    // first, and let only one recorder run at a time.
    std::vector<std::string>* s_Events = nullptr;

    void RecordCallback(const RenderLoopCallbackNode& node, void*)
    {
        s_Events->push_back("callback " + std::to_string(node.nodeIndex) + " @" + std::to_string(node.queue));
    }

    // Runs the jobs of a part one after the other as the render jobs walk them
    // and records entries and callbacks in the order they come.
    std::vector<std::string> WalkPart(const std::vector<int16_t>& entryQueues, const std::vector<RenderLoopCallbackNode>& callbacks,
                                      int32_t jobCount, int32_t minimum, bool opaque)
    {
        std::vector<std::string> events;
        // Points the recorder at the local list for this call only. The pointer is set to null at
        // the end rather than restored, so calling this from inside the loop fixture would cut off
        // the fixture's own recording.
        s_Events = &events;
        dynamic_array<RenderObjectData> objects(MemLabelId::TempJobAlloc);
        dynamic_array<ForwardPassEntry> entries(MemLabelId::TempJobAlloc);
        for (size_t i = 0; i < entryQueues.size(); ++i)
        {
            RenderObjectData object;
            object.renderQueue = entryQueues[i];
            objects.push_back(object);
            ForwardPassEntry entry;
            // Entry e refers to object e, so entryQueues[e] is the queue the walk sees for it.
            // Queues have to be passed in ascending order, as a sorted part would have them.
            entry.objectIndex = uint32_t(i);
            entries.push_back(entry);
        }
        const ForwardPartQueues queues = GetForwardPartQueues(opaque);
        const uint32_t perJob = ForwardEntriesPerJob(uint32_t(entries.size()), jobCount, minimum);
        dynamic_array<ForwardJobRange> jobs(MemLabelId::TempJobAlloc);
        SplitForwardRenderJobs(uint32_t(entries.size()), perJob, queues, jobs);
        // With several jobs, each needs to know which callback it starts at, or a later job would
        // repeat those an earlier one has run. A single job starts at the beginning and keeps the
        // range as the split made it.
        if (jobs.size() > 1)
            AssignCallbackCursors(jobs, perJob, entries.data(), objects.data(), callbacks.data(), int32_t(callbacks.size()));
        for (const ForwardJobRange& job : jobs)
        {
            ForwardCallbackWalk walk(callbacks.data(), int32_t(callbacks.size()), job, nullptr);
            for (uint32_t e = job.first; e < job.end; ++e)
            {
                // Called before the entry is recorded, so a callback runs ahead of the entries of
                // its own queue: the one at 1000 comes before the first entry with queue 1000.
                walk.Reach(objects[entries[e].objectIndex].renderQueue);
                events.push_back("entry " + std::to_string(e));
            }
            // Only the last job runs what remains up to the end of the part. If each job did so,
            // callbacks behind the last entry would run once per job.
            if (job.last)
                walk.Finish(queues.endQueue);
        }
        s_Events = nullptr;
        return events;
    }

    // The id becomes nodeIndex, which is what the recorded text shows. Kind 2 is the kind the
    // forward walk runs; passing another makes a callback it has to skip.
    RenderLoopCallbackNode Callback(uint32_t id, int32_t queue, int32_t kind = 2)
    {
        RenderLoopCallbackNode node;
        node.nodeIndex = id;
        node.queue = queue;
        node.kind = kind;
        node.render = &RecordCallback;
        return node;
    }
}

TEST(ForwardRenderJobs, CallbacksRunOnceInQueueOrderWhateverTheJobCount)
{
    std::vector<int16_t> queues;
    // 120 entries at queue 1000, then 90 at 2000 and 90 at 2450.
    for (int i = 0; i < 300; ++i)
        queues.push_back(int16_t(i < 120 ? 1000 : i < 210 ? 2000 : 2450));
    const std::vector<RenderLoopCallbackNode> callbacks = { Callback(1, 500),  Callback(2, 1000), Callback(3, 1500, 1),
                                                            Callback(4, 2000), Callback(5, 2460), Callback(6, 2600) };
    const std::vector<std::string> single = WalkPart(queues, callbacks, 1, 100, true);
    const std::vector<std::string> expectedHead = { "callback 1 @500", "callback 2 @1000", "entry 0" };
    ASSERT_GE(single.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(single.begin(), single.begin() + 3), expectedHead);
    // Two callbacks and the 120 entries of queue 1000 fill positions 0 to 121, so the callback at
    // 2000 lands at 122. Had the one at 1500 run, it would sit here instead.
    EXPECT_EQ(single[122], "callback 4 @2000"); // kind 1 at 1500 is not the forward loop's
    EXPECT_EQ(single.back(), "callback 5 @2460"); // 2600 belongs to the transparent part
    // With 8 jobs the minimum of 100 allows no more than three. Job borders such as entry 100 or
    // 200 then fall in the middle of a queue, where the next job must not run that queue's
    // callback again.
    for (int32_t jobs : { 2, 3, 8 })
        EXPECT_EQ(WalkPart(queues, callbacks, jobs, 100, true), single) << jobs << " jobs";
}

TEST(ForwardRenderJobs, AnEmptyPartStillRunsItsCallbacksInOneJob)
{
    // The queues sit on the borders of the two parts: 0 to 2500 belongs to the opaque part and
    // 2501 to 4999 to the transparent one, while the callback at 5000 runs in neither. With no
    // entries Reach is never called, so Finish alone has to run them all.
    const std::vector<RenderLoopCallbackNode> callbacks = { Callback(1, 0), Callback(2, 2500), Callback(3, 2501), Callback(4, 4999),
                                                            Callback(5, 5000) };
    EXPECT_EQ(WalkPart({}, callbacks, 4, 100, true), (std::vector<std::string>{ "callback 1 @0", "callback 2 @2500" }));
    EXPECT_EQ(WalkPart({}, callbacks, 4, 100, false), (std::vector<std::string>{ "callback 3 @2501", "callback 4 @4999" }));
}

namespace
{
    // Splits work as a device with three job workers would and records each batch of render jobs.
    class ForwardJobDevice : public ClearRecordingDevice
    {
    public:
        int32_t GetGraphicsJobCount(int32_t) override { return 3; }
        int32_t GetMinGraphicsJobItemCount() override { return 100; }
        void ExecuteParallelRenderJobs(int32_t count, GfxParallelRenderJob job, GfxParallelRenderItem** items, void* userData,
                                       const JobFence& fence) override
        {
            // Recorded before the batch is handed on, so the batch appears in the trace ahead of
            // the callbacks its jobs run.
            s_Events->push_back("jobs " + std::to_string(count));
            GfxDevice::ExecuteParallelRenderJobs(count, job, items, userData, fence);
        }
    };

    class ForwardRenderLoopTest : public testing::Test
    {
    protected:
        // The hooks are copied here, before the body replaces one of them, so the destructor can
        // put the originals back. m_Device is declared before m_Scope because the scope is built
        // from it, and is therefore destroyed after it.
        ForwardRenderLoopTest() : m_Scope(m_Device), m_SavedHooks(GetBuiltinRenderLoopHooks())
        {
            // Set before the hook is installed and the context is created, so that nothing can
            // record through a null pointer.
            s_Events = &m_Events;
            CreateCameraManager();
            m_Camera = &MakeSceneCamera();
            m_Scene.referenceCount = 1000; // owned by the test
            GetBuiltinRenderLoopHooks().executeCameraEvent = [](Camera&, int32_t event) {
                s_Events->push_back("event " + std::to_string(event));
            };
            m_Context = CreateRenderLoopContext(*m_Camera, &m_Scene, nullptr);
        }
        ~ForwardRenderLoopTest() override
        {
            // Undoes the setup in reverse: the context goes before the camera it was created for,
            // and the camera before its manager. The hooks are restored before s_Events is
            // cleared, so the recording hook is gone by the time its target is.
            ReleaseRenderLoopContext(m_Context);
            DestroyCamera(*m_Camera);
            DestroyCameraManager();
            GetBuiltinRenderLoopHooks() = m_SavedHooks;
            s_Events = nullptr;
        }

        std::vector<std::string> Run(bool opaque)
        {
            // Clears the list, so each call returns only its own events and a test can run both
            // parts one after the other. The object list stays empty; what is recorded comes from
            // callbacks, camera events and job batches.
            m_Events.clear();
            dynamic_array<RenderObjectData> objects(MemLabelId::TempJobAlloc);
            ForwardLoopOptions options;
            options.opaque = opaque;
            DoForwardRenderLoop(*m_Context, objects, options);
            return m_Events;
        }

        std::vector<std::string> m_Events;
        ForwardJobDevice m_Device;
        CurrentGfxDeviceScope m_Scope;
        BuiltinRenderLoopHooks m_SavedHooks;
        Camera* m_Camera = nullptr;
        RenderLoopScene m_Scene;
        RenderLoopContext* m_Context = nullptr;
    };
}

TEST_F(ForwardRenderLoopTest, AnEmptyPartRunsItsOwnCallbacksInOneJobBetweenItsCameraEvents)
{
    const RenderLoopCallbackNode callbacks[] = { Callback(1, 0), Callback(2, 2500), Callback(3, 2501), Callback(4, 4999) };
    // The context already points to m_Scene, so callbacks set now are seen by the next run. The
    // scene holds only a pointer to this local array, which must outlive both runs.
    m_Scene.callbacks = callbacks;
    m_Scene.callbackCount = 4;
    // The device offers three jobs, but without entries there is a single one to carry the
    // callbacks. Events 10 and 11 enclose the opaque part, 16 and 17 the transparent one, and the
    // batch has to fall between them.
    EXPECT_EQ(Run(true), (std::vector<std::string>{ "event 10", "jobs 1", "callback 1 @0", "callback 2 @2500", "event 11" }));
    EXPECT_EQ(Run(false), (std::vector<std::string>{ "event 16", "jobs 1", "callback 3 @2501", "callback 4 @4999", "event 17" }));
}

TEST_F(ForwardRenderLoopTest, NothingToDrawSchedulesNoJobButKeepsTheCameraEvents)
{
    // The scene has no callbacks in this test, so even the single empty job is left out and no
    // batch is recorded. The camera events do not depend on there being work and still come in
    // order.
    EXPECT_EQ(Run(true), (std::vector<std::string>{ "event 10", "event 11" }));
}
