/*
 * Checks the texture base class through its effects on a graphics device, using a texture and a
 * device that record what reaches them. The fixture makes the recording device current, creates
 * the textures and destroys those still listed when a test ends. The texture's unloads and reloads
 * share one event list with the device's reload calls, so a test can compare their order.
 * Filtering modes, the master limit, hooks, mounted handlers and path remaps outlive a single
 * texture, so tests that change them put them back at their end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/profiler/ProfilerMarker.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureModuleStartup.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "sdk/runtime/InternalCalls.h"
#include "scripting/runtime/tests/RegisterInternalCallsOnce.h"

namespace
{
// Written by both the texture and the device, so the order of calls across the two can be
// compared. The fixture clears it before each test.
std::vector<std::string> g_DeviceEvents;

// A texture whose size, dimension, element count and format are plain fields, so a test can change
// its shape between two calls without any pixels or upload.
class TestTexture : public Texture
{
    VISTREL_CLASS(TestTexture, Texture)
public:
    explicit TestTexture(MemLabelId label) : Texture(label) {}

    int32_t GetImageWidth() const override { return width; }
    int32_t GetImageHeight() const override { return height; }
    int32_t GetDimension() const override { return dimension; }
    int32_t GetElementCount() const override { return elements; }
    GraphicsFormat GetGraphicsFormat() const override { return format; }
    void ApplySamplerSettings() override
    {
        // Counts the call, then forwards it to the base, so the device still receives the
        // parameters.
        ++samplerApplications;
        Texture::ApplySamplerSettings();
    }
    bool IgnoresMasterTextureLimit() const override { return ignoresLimit; }
    // Unload and reload only note the id; no device resource is touched.
    void UnloadFromDevice(bool) override { g_DeviceEvents.push_back("unload " + std::to_string(GetTextureID())); }
    void ReloadToDevice() override { g_DeviceEvents.push_back("reload " + std::to_string(GetTextureID())); }
    bool ExtractImage(Image&, int32_t, bool, int32_t) const override { return false; }
    using Texture::SetMipCount;

    int32_t width = 64, height = 64, dimension = 2, elements = 1;
    GraphicsFormat format = kGraphicsFormatNone;
    int32_t samplerApplications = 0;
    bool ignoresLimit = true;
};

// Records the sampler state and names that textures send.
class RecordingDevice : public StubGfxDevice
{
public:
    void SetTextureParams(TextureID texture, const GfxSamplerParams& params) override { applied.push_back({texture, params}); }
    void SetTextureName(TextureID texture, const char* name) override { names.push_back(std::to_string(texture) + " " + name); }
    int32_t BeginTextureReload() override
    {
        // The returned 42 has to come back through EndTextureReload. The event "end reload 42"
        // thus shows that the state was carried across the reloads.
        g_DeviceEvents.push_back("begin reload");
        return 42;
    }
    void EndTextureReload(int32_t state) override { g_DeviceEvents.push_back("end reload " + std::to_string(state)); }

    // Searches from the newest entry back, since a texture can be sent many times and the last
    // parameters count. Returns null if the texture was never sent. The pointer leads into the
    // vector, so a later SetTextureParams can make it dangle.
    const GfxSamplerParams* LastFor(TextureID texture) const
    {
        for (auto entry = applied.rbegin(); entry != applied.rend(); ++entry)
        {
            if (entry->first == texture)
                return &entry->second;
        }
        return nullptr;
    }

    std::vector<std::pair<TextureID, GfxSamplerParams>> applied;
    std::vector<std::string> names;
};

// Owns the textures made with NewTexture until Destroy or TearDown. A test that lets a texture go
// in another way must take it out of m_Textures first.
class TextureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_DeviceEvents.clear();
    }
    void TearDown() override
    {
        // This runs before the fixture's members are destroyed, so the recording device is still
        // current while the textures go.
        for (TestTexture* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        // The hooks are shared by the whole process; a hook left in place would answer the loads
        // of later tests.
        GetTextureAsyncLoaderHooks() = {};
    }

    TestTexture& NewTexture()
    {
        auto* texture = static_cast<TestTexture*>(
            Object::CreateOfType(TestTexture::GetTypeInfo(), &TestTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        m_Textures.push_back(texture);
        return *texture;
    }
    void Destroy(TestTexture& texture)
    {
        // Removed from the list first, or TearDown would destroy the same texture a second time.
        std::erase(m_Textures, &texture);
        Object::DestroyAndUnregister(&texture);
    }

    // Declared before the scope that makes it current: members are destroyed in reverse order, so
    // the device outlives that scope.
    RecordingDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};
    std::vector<TestTexture*> m_Textures;
};

TEST_F(TextureTest, NewTextureDefaults)
{
    TestTexture& texture = NewTexture();
    EXPECT_NE(texture.GetTextureID(), 0);
    EXPECT_EQ(texture.GetMipmapCount(), 1);
    EXPECT_FALSE(texture.HasMipmaps());
    EXPECT_EQ(texture.GetTexelSizeX(), 1.0f);
    EXPECT_EQ(texture.GetTexelSizeY(), 1.0f);
    EXPECT_EQ(texture.GetFilterMode(), 1);
    EXPECT_EQ(texture.GetAnisoLevel(), 1);
    // The OR is 0 only if each of the three wrap modes is 0.
    EXPECT_EQ(texture.GetWrapModeU() | texture.GetWrapModeV() | texture.GetWrapModeW(), 0);
    EXPECT_EQ(texture.GetStoredColorSpace(), 0);
    EXPECT_FALSE(texture.IsUploadedToDevice());

    // The base fields of the serialized form: name, fallback format and two flags, aligned.
    texture.SetName("t");
    dynamic_array<uint8_t> bytes = WriteObject(texture);
    // The name "t" takes 8 bytes, so the fallback format lies at offset 8 and the flags at 12 and
    // 13. Two bytes of padding bring the total to 16.
    ASSERT_EQ(bytes.size(), 8u + 4 + 1 + 1 + 2);
    int32_t fallback = 0;
    std::memcpy(&fallback, bytes.data() + 8, 4);
    EXPECT_EQ(fallback, 4);
}

TEST_F(TextureTest, IdsAreUniqueAndFoundAgain)
{
    std::vector<TestTexture*> textures;
    for (int i = 0; i < 5; ++i)
    {
        textures.push_back(&NewTexture());
        EXPECT_EQ(Texture::FindByTextureID(textures.back()->GetTextureID()), nullptr); // only registered ones
        textures.back()->RegisterTextureID();
    }
    // Checks each texture against those before it, which covers every pair once.
    for (size_t i = 0; i < textures.size(); ++i)
    {
        EXPECT_EQ(Texture::FindByTextureID(textures[i]->GetTextureID()), textures[i]);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(textures[i]->GetTextureID(), textures[j]->GetTextureID());
    }
    // The id is copied out first, because the texture cannot be asked for it once destroyed.
    const TextureID destroyed = textures[2]->GetTextureID();
    Destroy(*textures[2]);
    EXPECT_EQ(Texture::FindByTextureID(destroyed), nullptr);
    EXPECT_EQ(Texture::FindByTextureID(textures[3]->GetTextureID()), textures[3]);
    EXPECT_EQ(Texture::FindByTextureID(0), nullptr);
}

// A path that lets an id go without unmapping it leaves an entry behind; the
// texture that holds the id next must be the one found.
TEST_F(TextureTest, AnIdMappedAgainFindsItsLatestHolderUntilThatOneIsDestroyed)
{
    TestTexture& earlier = NewTexture();
    TestTexture& later = NewTexture();
    const TextureID id = earlier.GetTextureID();
    earlier.RegisterTextureID();
    // Puts a second texture under an id that the first still has registered. The newer mapping
    // replaces the older one in lookups.
    later.MapTextureID(id);
    EXPECT_EQ(Texture::FindByTextureID(id), &later);
    Destroy(earlier);
    EXPECT_EQ(Texture::FindByTextureID(id), &later) << "the earlier holder's clean-up leaves the later entry";
    later.UnmapTextureID(id);
    EXPECT_EQ(Texture::FindByTextureID(id), nullptr);
}

TEST_F(TextureTest, DestroyedTextureIsUnboundFromTheGlobalProperties)
{
    // A keyword space that already exists belongs to someone else, so the test creates and cleans
    // up one only if there is none.
    const bool ownsSpace = GetGlobalShaderKeywordSpace() == nullptr;
    if (ownsSpace)
        InitGlobalShaderKeywordSpace();
    InitPropertyNameTable();
    GlobalShaderState* globals = CreateGlobalShaderState();

    TestTexture& doomed = NewTexture();
    TestTexture& kept = NewTexture();
    TexEnv bound[2] = {};
    bound[0].texture = doomed.GetTextureID();
    bound[1].texture = kept.GetTextureID();
    bound[0].dimension = bound[1].dimension = 2;
    globals->SetArray(FastPropertyName("_Doomed"), kShaderPropertyTexture, &bound[0], 1, 0);
    // The same texture is bound twice, alone and as the first element of an array. Its destruction
    // has to clear both places and leave the array's second element alone.
    globals->SetArray(FastPropertyName("_Pair"), kShaderPropertyTexture, bound, 2, 0);
    Destroy(doomed);

    const auto valueOf = [&](const char* name, int32_t element) {
        // Looks the property up by name on each call and copies one element out of the raw value
        // buffer. Element 1 of _Pair starts sizeof(TexEnv) bytes after the property's own offset.
        const int32_t index = globals->FindPropertyIndex(FastPropertyName(name), kShaderPropertyTexture);
        TexEnv value;
        std::memcpy(&value, globals->GetValueData() + ShaderPropertyDescriptor::Offset(globals->GetDescriptor(index)) + element * sizeof(TexEnv),
                    sizeof value);
        return value;
    };
    EXPECT_EQ(valueOf("_Doomed", 0).texture, 0);
    // Only the id is cleared. The dimension stays at 2, so the slot still tells which kind of
    // texture belongs there.
    EXPECT_EQ(valueOf("_Doomed", 0).dimension, 2);
    EXPECT_EQ(valueOf("_Pair", 0).texture, 0);
    EXPECT_EQ(valueOf("_Pair", 1).texture, kept.GetTextureID());

    DestroyGlobalShaderState();
    if (ownsSpace)
        CleanupGlobalShaderKeywordSpace();
}

TEST_F(TextureTest, SamplerSettersReapplyOnlyOnChange)
{
    TestTexture& texture = NewTexture();
    texture.width = 100; // not a power of two
    struct Step
    {
        const char* what;
        void (*change)(TestTexture&);
        // A running total over the whole table, not a count per step, so the order of the steps
        // matters. Setting U and V takes the total from 2 to 4, as each setter applies on its own.
        // SetWrapMode then adds only one, though it covers three axes, and adds none when
        // repeated.
        size_t appliesAfter;
    };
    const Step steps[] = {
        {"same filter", [](TestTexture& t) { t.SetFilterMode(1); }, 0},
        {"new filter", [](TestTexture& t) { t.SetFilterMode(2); }, 1},
        {"same bias", [](TestTexture& t) { t.SetMipMapBias(0.0f); }, 1},
        {"new bias", [](TestTexture& t) { t.SetMipMapBias(0.25f); }, 2},
        {"U and V only", [](TestTexture& t) { t.SetWrapModeU(1), t.SetWrapModeV(1); }, 4},
        {"all three, W differs", [](TestTexture& t) { t.SetWrapMode(1); }, 5},
        {"all three again", [](TestTexture& t) { t.SetWrapMode(1); }, 5},
        {"usage mode", [](TestTexture& t) { t.SetUsageMode(2); }, 6},
        {"colour space without applying", [](TestTexture& t) { t.SetColorSpaceNoApply(1); }, 6},
        {"aniso", [](TestTexture& t) { t.SetAnisoLevel(4); }, 7},
    };
    for (const Step& step : steps)
    {
        step.change(texture);
        EXPECT_EQ(m_Device.applied.size(), step.appliesAfter) << step.what;
    }
    // The separate U and V setters left W at 0; SetWrapMode brought it to 1.
    EXPECT_EQ(texture.GetWrapModeW(), 1);
    const GfxSamplerParams* last = m_Device.LastFor(texture.GetTextureID());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->filter, 1); // trilinear without mipmaps
    EXPECT_EQ(last->mipBias, 0.25f);
    EXPECT_EQ(last->anisotropy, 4);
    EXPECT_EQ(last->shadowSamplingMode, 2);

    texture.SetName("first");
    texture.SetName("first");
    texture.SetName("second");
    // Two entries for three calls: a name equal to the current one is not sent to the device
    // again.
    EXPECT_EQ(m_Device.names,
              (std::vector<std::string> {std::to_string(texture.GetTextureID()) + " first", std::to_string(texture.GetTextureID()) + " second"}));
}

TEST_F(TextureTest, AnisotropicFilteringModesClampEveryTexture)
{
    TestTexture& texture = NewTexture();
    texture.SetAnisoLevel(4);
    struct Step
    {
        int32_t mode;
        int32_t expected;
    };
    // With limits of 9 and 16 and a texture level of 4, mode 0 gives 1, mode 2 raises the level to
    // 9 and mode 1 keeps 4. Mode 1 comes last because the limit checks below build on it.
    for (const Step& step : {Step {0, 1}, Step {2, 9}, Step {1, 4}})
    {
        Texture::SetAnisotropicFilteringMode(step.mode, false);
        EXPECT_EQ(m_Device.LastFor(texture.GetTextureID())->anisotropy, step.expected) << step.mode;
    }

    const size_t before = m_Device.applied.size();
    // Passing -1 selects the default limits. As they are in force already, no texture is sent
    // again.
    Texture::SetGlobalAnisotropicFilteringLimits(-1, -1); // already 9 and 16
    EXPECT_EQ(m_Device.applied.size(), before);
    // In mode 1 the upper limit still holds: the level of 4 drops to 3. The texture's own setting
    // is untouched, so it returns to 4 once the defaults are back.
    Texture::SetGlobalAnisotropicFilteringLimits(2, 3);
    EXPECT_EQ(m_Device.LastFor(texture.GetTextureID())->anisotropy, 3);
    Texture::SetGlobalAnisotropicFilteringLimits(-1, -1);
    EXPECT_EQ(m_Device.LastFor(texture.GetTextureID())->anisotropy, 4);
}

TEST_F(TextureTest, MasterTextureLimitUnloadsEverythingBeforeReloading)
{
    TestTexture& a = NewTexture();
    TestTexture& b = NewTexture();
    TestTexture& ignoring = NewTexture();
    TestTexture& withoutMips = NewTexture();
    for (TestTexture* t : {&a, &b, &ignoring})
        t->SetMipCount(5);
    // Only a and b qualify, with 5 levels each and the limit respected. The other two each fail
    // one condition: one ignores the limit, the other has a single level and nothing to drop.
    a.ignoresLimit = b.ignoresLimit = withoutMips.ignoresLimit = false;
    GetTextureReloadHooks().markSpritesForRefresh = [] { g_DeviceEvents.push_back("sprites"); };

    Texture::SetMasterTextureLimit(0, true); // unchanged: nothing happens
    EXPECT_TRUE(g_DeviceEvents.empty());

    Texture::SetMasterTextureLimit(1, true);
    // Collection order is the object table's; reloads keep it.
    ASSERT_EQ(g_DeviceEvents.size(), 7u);
    // Cuts off "unload ", which is 7 characters, and leaves the id. The order of a and b is not
    // fixed, so the ids are compared as a set and then used to build the expected sequence.
    const std::string first = g_DeviceEvents[0].substr(7), second = g_DeviceEvents[1].substr(7);
    EXPECT_EQ((std::set<std::string> {first, second}), (std::set<std::string> {std::to_string(a.GetTextureID()), std::to_string(b.GetTextureID())}));
    EXPECT_EQ(g_DeviceEvents, (std::vector<std::string> {"unload " + first, "unload " + second, "begin reload", "reload " + first,
                                                         "reload " + second, "end reload 42", "sprites"}));
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 1);

    g_DeviceEvents.clear();
    // With false the limit changes but no texture is unloaded or reloaded. This also puts the
    // shared limit back for later tests.
    Texture::SetMasterTextureLimit(0, false);
    EXPECT_TRUE(g_DeviceEvents.empty());
    // TearDown resets only the async loader hooks, so the reload hooks are cleared here.
    GetTextureReloadHooks() = {};
}

// A level's offset is the sum of the sizes of the levels before it, and no side shrinks below 1.
// For 64x32 at 4 bytes a pixel, level 6 is 1x1 and takes 4 bytes. It starts after 8192 + 2048 +
// 512 + 128 + 32 + 8 = 10920 bytes.
TEST_F(TextureTest, PixelDataSizeAndOffsetPerMip)
{
    struct Case
    {
        const char* name;
        int32_t width, height, dimension, elements;
        GraphicsFormat format;
        // May lie far beyond the last real level. Shifting a 32-bit side by 40 is undefined in
        // C++, so such levels need a bound. They count as one pixel each: levels 6 to 39 add 34 *
        // 4 bytes before level 40.
        int32_t mip;
        // For the block format, a 6x6 level rounds up to 2x2 blocks of 8 bytes, which is 32. The
        // 3x3 level below it takes one block, so level 2 starts at 40.
        uint64_t size, offset;
    } const cases[] = {
        {"2D top level", 64, 32, 2, 1, 8, 0, 64 * 32 * 4, 0},
        {"2D second level", 64, 32, 2, 1, 8, 1, 32 * 16 * 4, 64 * 32 * 4},
        {"2D past the smaller side", 64, 32, 2, 1, 8, 6, 4, 8192 + 2048 + 512 + 128 + 32 + 8},
        {"an array slice count is ignored", 16, 16, 5, 6, 8, 1, 8 * 8 * 4, 16 * 16 * 4},
        {"volume levels halve their depth", 16, 16, 3, 8, 8, 1, 8 * 8 * 4 * 4, 16 * 16 * 4 * 8},
        {"volume depth stays at least 1", 16, 16, 3, 2, 8, 3, 2 * 2 * 4, 16 * 16 * 4 * 2 + 8 * 8 * 4 + 4 * 4 * 4},
        {"blocks round up", 6, 6, 2, 1, 97, 0, 4 * 8, 0},
        {"blocks past the first level", 6, 6, 2, 1, 97, 2, 8, 4 * 8 + 8},
        {"levels past every bit of the size", 64, 32, 2, 1, 8, 40, 4, 8192 + 2048 + 512 + 128 + 32 + 8 + 34 * 4},
        {"volume levels past every bit", 16, 16, 3, 8, 8, 33, 4, 8192 + 1024 + 128 + 16 + 29 * 4},
        {"a negative level holds nothing", 64, 32, 2, 1, 8, -1, 0, 0},
    };
    TestTexture& texture = NewTexture();
    for (const Case& c : cases)
    {
        // One texture serves all cases, so the results have to follow the current fields and not a
        // value kept from an earlier case.
        texture.width = c.width, texture.height = c.height, texture.dimension = c.dimension;
        texture.elements = c.elements, texture.format = c.format;
        EXPECT_EQ(texture.GetPixelDataSize(c.mip), c.size) << c.name;
        EXPECT_EQ(texture.GetPixelDataOffset(c.mip), c.offset) << c.name;
    }
}

TEST_F(TextureTest, ReloadFromFileOnlyForTexturesWithoutCpuPixels)
{
    TestTexture& texture = NewTexture();
    texture.SetFilterMode(2);
    // SetFilterMode has just applied the sampler itself; the count restarts so that only the
    // reload is measured.
    texture.samplerApplications = 0;
    // Either argument being true is enough to refuse the reload, and a refused reload does not
    // touch the sampler.
    EXPECT_FALSE(texture.ReloadFromFile(true, false));
    EXPECT_FALSE(texture.ReloadFromFile(false, true));
    EXPECT_EQ(texture.samplerApplications, 0);

    EXPECT_TRUE(texture.ReloadFromFile(false, false));
    EXPECT_EQ(texture.samplerApplications, 1);
    EXPECT_EQ(texture.GetFilterMode(), 2);
    // Made by code, so there is no file to read it from again.
    EXPECT_FALSE(texture.IsReloadableFromFile());
}

TEST_F(TextureTest, AsyncLoadWithoutStreamedDataOrPendingLoad)
{
    TestTexture& texture = NewTexture();
    LogCapture log;
    // Without a stream path there is nothing to load or wait for; both calls return false and log
    // nothing.
    EXPECT_FALSE(texture.StartAsyncLoad(0, 0));
    EXPECT_FALSE(texture.WaitForAsyncLoad());
    EXPECT_TRUE(log.entries().empty());

    texture.GetStreamData().path = "archive:/CAB-1.resS";
    EXPECT_FALSE(texture.StartAsyncLoad(0, 0)); // no loader yet
    EXPECT_FALSE(texture.WaitForAsyncLoad());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "No texture data available. Please mark the texture readable or don't instantiate it.");
    EXPECT_EQ(log.entries()[0].instanceID, texture.GetInstanceID());
    // Nothing in the test registered this id, and a new texture is not found by its id. The
    // attempt to load registered it.
    EXPECT_EQ(Texture::FindByTextureID(texture.GetTextureID()), &texture);
}

// A bundle is downloaded: the file its texture streams from may lie in it, in
// another bundle, in mounted storage or behind a remap, never at a local path
// of the bundle's choosing. A texture of a file on the device names any path.
TEST_F(TextureTest, TexturesFromArchivesStreamFromNoLocalPath)
{
    static std::vector<std::string> handed;
    TextureAsyncLoaderHooks& hooks = GetTextureAsyncLoaderHooks();
    // Leaves the handles unset, so no load counts as running and a second start calls the hook
    // again. That is why an accepted path is handed over twice.
    hooks.createRequest = [](Texture& texture, int32_t, int32_t, TextureAsyncLoadHandles&) {
        handed.emplace_back(texture.GetStreamData().path.c_str());
        return true;
    };
    MemoryFileSystemHandler archives("archive:/");
    MemoryFileSystemHandler memory("mem:/");
    GetFileSystem().MountHandler(archives);
    GetFileSystem().MountHandler(memory);
    const char* const kBuiltin = "library/zeroza default resources.ress";
    // This path has no handler prefix and would pass for a local one. The remap is what makes it
    // acceptable to a bundle's texture.
    GetPersistentManager().SetPathRemap(kBuiltin, "/app/Data/zeroza default resources.ress");
    using namespace std::string_view_literals;
    const struct
    {
        const char* file;
        // A view with a length, because one case holds a byte 0 in its middle that a plain C
        // string would lose.
        std::string_view streamed;
        bool loads;
    } cases[] = {
        {"archive:/bundle/CAB-1", "archive:/bundle/CAB-1.resS", true},
        {"archive:/bundle/CAB-1", "archive:/other/CAB-2.resS", true},
        {"archive:/bundle/CAB-1", "mem:/streamed.resS", true},
        {"archive:/bundle/CAB-1", kBuiltin, true},
        {"archive:/bundle/CAB-1", "/etc/hostname", false},
        {"archive:/bundle/CAB-1", "/dev/zero", false},
        {"archive:/bundle/CAB-1", "../../outside.resS", false},
        {"archive:/bundle/CAB-1", "CAB-1.resS", false},
        // A byte 0 ends the path where a reader stops: no remap covers what follows it.
        {"archive:/bundle/CAB-1", "/etc/hostname\0"sv, false},
        {"/app/Data/level1", "/etc/hostname", true},
        {"/app/Data/level1", "level1.resS", true},
    };
    int64_t localID = 0;
    for (const auto& c : cases)
    {
        // Up to a byte 0: what a loader given the path opens, and what the message shows.
        const std::string opened(c.streamed.data(), std::strlen(c.streamed.data()));
        SCOPED_TRACE(std::string(c.file) + " streams from " + opened);
        handed.clear();
        TestTexture& texture = NewTexture();
        // Ties the texture to the file it is supposed to come from, which decides whether a local
        // path is allowed. Each case takes a new local id, as several share a file.
        GetPersistentManager().MakeObjectPersistent(texture, c.file, ++localID);
        // Built from pointer and length, so the bytes after a byte 0 stay in the path that is
        // checked.
        texture.GetStreamData().path = core::string(c.streamed.data(), c.streamed.size());
        LogCapture log;
        const bool first = texture.StartAsyncLoad(0, 0);
        // The second start has to give the same answer as the first, and a refusal must not be
        // logged again.
        const bool again = texture.StartAsyncLoad(0, 0);
        if (!c.loads)
        {
            EXPECT_FALSE(texture.WaitForAsyncLoad()) << "the refusal is all that is said";
        }
        EXPECT_EQ(first, c.loads);
        EXPECT_EQ(again, c.loads);
        if (c.loads)
        {
            EXPECT_EQ(handed, std::vector<std::string>(2, opened));
            EXPECT_TRUE(log.entries().empty());
        }
        else
        {
            EXPECT_TRUE(handed.empty()) << "the loader never sees the path";
            EXPECT_EQ(log.entries().size(), 1u) << "said once";
            if (log.entries().empty())
                continue;
            EXPECT_EQ(log.entries()[0].message, std::string("Cannot stream the texture's data from '") + opened +
                                                    "': a file from an archive may not name a local path");
            EXPECT_EQ(log.entries()[0].instanceID, texture.GetInstanceID());
        }
        GetPersistentManager().DropInstanceIDMapping(texture.GetInstanceID());
    }
    GetPersistentManager().SetPathRemap(kBuiltin, "");
    // Both handlers are locals of this test, so the file system has to let go of them before they
    // are destroyed.
    GetFileSystem().RemoveHandler(memory);
    GetFileSystem().RemoveHandler(archives);
}

// Completion of any texture's load wakes every waiting thread; each goes back to
// sleep until its own texture's flags are set.
TEST_F(TextureTest, AsyncLoadSignalWakesEveryWaiter)
{
    static std::atomic<int32_t> uploadsCompleted;
    // A static keeps its value if the test is run again in the same process, so it is reset here.
    uploadsCompleted = 0;
    TextureAsyncLoaderHooks& hooks = GetTextureAsyncLoaderHooks();
    hooks.createRequest = [](Texture&, int32_t, int32_t, TextureAsyncLoadHandles& handles) {
        // Handles that are set mark the load as pending, so the second StartAsyncLoad below
        // returns false.
        handles.readJob = 1;
        handles.uploadFence = 2;
        return true;
    };
    // Never reports completion, so a waiter can return true only through the flags the loader
    // thread sets.
    hooks.isComplete = [](const TextureAsyncLoadHandles&) { return false; };
    hooks.completeUpload = [](const TextureAsyncLoadHandles&) { ++uploadsCompleted; };

    constexpr int kWaiters = 4;
    std::vector<TestTexture*> textures;
    for (int i = 0; i < kWaiters; ++i)
    {
        TestTexture& texture = NewTexture();
        texture.GetStreamData().path = "archive:/CAB-2.resS";
        ASSERT_TRUE(texture.StartAsyncLoad(0, 0));
        EXPECT_FALSE(texture.StartAsyncLoad(0, 0)); // still running
        texture.RegisterTextureID();
        textures.push_back(&texture);
    }

    std::atomic<int32_t> finished {0};
    std::vector<std::thread> waiters;
    for (TestTexture* texture : textures)
    {
        waiters.emplace_back([texture, &finished] {
            EXPECT_TRUE(texture->WaitForAsyncLoad());
            ++finished;
        });
    }
    // All reads are marked done before any upload. The uploads then finish in reverse order, so a
    // signal often reaches threads whose own texture is not ready yet.
    std::thread loader([&textures] {
        for (TestTexture* texture : textures)
            texture->MarkAsyncReadDone();
        for (auto texture = textures.rbegin(); texture != textures.rend(); ++texture)
            (*texture)->MarkAsyncUploadDone();
    });
    loader.join();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(finished, kWaiters);
    // One completion per texture: being woken for another texture's load must not complete an
    // upload twice.
    EXPECT_EQ(uploadsCompleted, kWaiters);
}

TEST_F(TextureTest, RetainAndReleaseDestroyOnTheLastRelease)
{
    TestTexture& texture = NewTexture();
    // The last Release destroys the texture, so TearDown must no longer know of it.
    std::erase(m_Textures, &texture);
    const int32_t instanceID = texture.GetInstanceID();
    texture.Retain();
    texture.Retain();
    texture.Release();
    // Two retains and one release leave one reference. Creation adds none of its own, as the
    // second release already destroys the object.
    EXPECT_EQ(Object::IDToPointer(instanceID), &texture);
    texture.Release();
    EXPECT_EQ(Object::IDToPointer(instanceID), nullptr);
}

TEST_F(TextureTest, ShaderParamsAndConsistency)
{
    TextureShaderParams params;
    // A leftover id, to show that a null texture overwrites it with 0.
    params.texture = 77;
    FillTextureShaderParams(params, nullptr);
    EXPECT_EQ(params.texture, 0);

    TestTexture& texture = NewTexture();
    texture.width = 32;
    texture.height = 16;
    texture.SetUsageMode(4);
    FillTextureShaderParams(params, &texture);
    EXPECT_EQ(params.texture, texture.GetTextureID());
    EXPECT_EQ(params.dimension, 2);
    EXPECT_EQ(params.width, 32.0f);
    EXPECT_EQ(params.hdrDecode.z, -1.0f);

    // Written straight into the settings, past the setters, as bad stored data would arrive.
    // CheckConsistency brings 9 down to 2 and -2 up to 0.
    texture.GetSettings().m_FilterMode = 9;
    texture.GetSettings().m_WrapV = -2;
    texture.CheckConsistency();
    EXPECT_EQ(texture.GetFilterMode(), 2);
    EXPECT_EQ(texture.GetWrapModeV(), 0);
    texture.Reset();
    EXPECT_EQ(texture.GetUsageMode(), 0);
}
} // namespace

VISTREL_IMPLEMENT_CLASS(TestTexture, 900410, {});

// The managed class reaches textures through internal calls registered at start-up,
// with the wrapper's first field holding the native texture.
TEST_F(TextureTest, InternalCallsReachTheNativeTexture)
{
    RegisterInternalCallsOnce();
    TestTexture& texture = NewTexture();
    texture.format = 8;
    // A hand-made managed object: the header's bytes followed by room for one pointer. The
    // alignment lets that pointer be stored and read as such.
    alignas(8) uint8_t wrapper[kScriptingObjectHeaderSize + sizeof(void*)] = {};
    SetCachedPtrOnScriptingWrapper(reinterpret_cast<ScriptingObjectPtr>(wrapper), &texture);
    const auto self = reinterpret_cast<ScriptingObjectPtr>(wrapper);
    // Finds a call by its full name and returns it untyped. Each use casts it to a signature,
    // which has to match the registered function exactly.
    const auto call = [](const char* name) {
        void* function = const_cast<void*>(rt::FindInternalCall((std::string("ZerozaEngine.Texture::") + name).c_str()));
        EXPECT_NE(function, nullptr) << name;
        return function;
    };

    reinterpret_cast<void (*)(ScriptingObjectPtr, int32_t)>(call("set_filterMode"))(self, 2);
    EXPECT_EQ(texture.GetFilterMode(), 2);
    reinterpret_cast<void (*)(ScriptingObjectPtr, int32_t)>(call("set_wrapMode"))(self, 1);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(ScriptingObjectPtr)>(call("get_wrapModeW"))(self), 1);
    // Level 1 starts after the 64x64 top level at 4 bytes a pixel, at 16384. The last argument, 5,
    // does not move the offset.
    EXPECT_EQ(reinterpret_cast<uint64_t (*)(ScriptingObjectPtr, int32_t, int32_t)>(call("GetPixelDataOffset"))(self, 1, 5), 64u * 64 * 4);

    // The managed setter always re-applies the limit to every texture.
    texture.SetMipCount(3);
    // With three levels and the limit respected, the texture now qualifies for the unload that the
    // setter triggers.
    texture.ignoresLimit = false;
    reinterpret_cast<void (*)(int32_t)>(call("set_masterTextureLimit"))(1);
    EXPECT_EQ(reinterpret_cast<int32_t (*)()>(call("get_masterTextureLimit"))(), 1);
    EXPECT_EQ(g_DeviceEvents.front(), "unload " + std::to_string(texture.GetTextureID()));
    // Restores the shared limit without another round of reloads.
    Texture::SetMasterTextureLimit(0, false);
}

TEST(TextureModuleStartup, XRDepthCopyMarkerIsAStaticMarker)
{
    const ProfilerMarker* found = nullptr;
    for (const ProfilerMarker* marker = GetStaticMarkerListHead(); marker != nullptr; marker = marker->nextStatic)
    {
        // Compares addresses, not names, so another marker with the same name would not count.
        if (marker == &GetXRCopyDepthMarker())
            found = marker;
    }
    // Stops the test here if the marker is not in the list, since the checks below read through
    // the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "XR.CopyDepth");
    EXPECT_EQ(found->category, 22);
    EXPECT_EQ(found->flags, kProfilerMarkerInternal);
}
