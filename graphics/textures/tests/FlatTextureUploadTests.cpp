// Arrays, volumes and cube arrays on the device: one upload call for the whole block,
// the CPU copy given up by non-readable textures, the unload and reload rules, and
// mips rebuilt per element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/persistence/PersistentManager.h"

namespace
{
// The same format 8 that the fixture's other tests read back, and a block-compressed format for
// the refusals.
constexpr GraphicsFormat kRGBA8 = 8, kDXT1 = 96;

// A row drives the same test body for one texture type. The create function takes the fixture as a
// parameter because the table exists outside any test.
struct Kind
{
    const char* name;
    std::function<FlatTexture&(FlatTextureTest&, GraphicsFormat, uint32_t)> create;
    RecordedUpload expected; // texture, data and size filled from the texture
    const char* compressedMipsMessage;
};

// 8 wide, 4 high, two elements (two cubemaps for the cube array), full mips.
const Kind kKinds[] = {
    {"array",
     [](FlatTextureTest& t, GraphicsFormat f, uint32_t flags) -> FlatTexture& {
         auto& texture = t.NewTexture<Texture2DArray>();
         // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
         // used in a function that returns a reference.
         EXPECT_TRUE(texture.InitTexture(8, 4, 2, f, flags, 0));
         return texture;
     },
     {5, 0, nullptr, 0, 8, 4, 2, kRGBA8, 4, 0}, "Rebuilding mipmaps of compressed 2DArray textures is not supported"},
    {"volume",
     [](FlatTextureTest& t, GraphicsFormat f, uint32_t flags) -> FlatTexture& {
         auto& texture = t.NewTexture<Texture3D>();
         // The last argument is the native pointer; null asks for an ordinary volume with its own
         // CPU block.
         EXPECT_TRUE(texture.InitTexture(8, 4, 2, f, flags, 0, nullptr));
         return texture;
     },
     {3, 0, nullptr, 0, 8, 4, 2, kRGBA8, 4, 0}, "Rebuilding mipmaps of compressed textures is not supported"},
    {"cube array",
     [](FlatTextureTest& t, GraphicsFormat f, uint32_t flags) -> FlatTexture& {
         auto& texture = t.NewTexture<CubemapArray>();
         // The height of 4 does not show in the upload: the device records the face size for both
         // sides, so 8 by 8 is expected. The four levels are 8, 4, 2, 1.
         EXPECT_TRUE(texture.InitTexture(8, 4, 2, f, flags, 0));
         return texture;
     },
     {6, 0, nullptr, 0, 8, 8, 2, kRGBA8, 4, 0}, "Rebuilding mipmaps of compressed CubemapArray textures is not supported"},
};

using FlatTextureUploadTest = FlatTextureTest;

TEST_F(FlatTextureUploadTest, ApplyUploadsTheWholeBlockInOneCall)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        // The kinds share one device, so its log is emptied before each of them; otherwise the
        // count below would include earlier uploads.
        m_Device.uploads.clear();
        FlatTexture& texture = kind.create(*this, kRGBA8, kFlatTextureMipChain);
        texture.SetName("lit");
        texture.Apply(false);
        // Fatal, because the next line indexes the first entry.
        ASSERT_EQ(m_Device.uploads.size(), 1u);
        const RecordedUpload& upload = m_Device.uploads[0];
        EXPECT_EQ(upload.dimension, kind.expected.dimension);
        EXPECT_EQ(upload.texture, texture.GetTextureID());
        // Compares addresses: the device must be given the texture's own block, not a copy of it.
        EXPECT_EQ(upload.data, texture.GetImageData());
        EXPECT_EQ(upload.size, texture.GetDataSize());
        EXPECT_EQ(upload.width, kind.expected.width);
        EXPECT_EQ(upload.height, kind.expected.height);
        EXPECT_EQ(upload.depth, kind.expected.depth);
        EXPECT_EQ(upload.format, kind.expected.format);
        EXPECT_EQ(upload.mipCount, kind.expected.mipCount);
        EXPECT_EQ(upload.flags, kind.expected.flags);
        EXPECT_TRUE(texture.IsUploadedToDevice());
        EXPECT_EQ(texture.GetDeviceMemorySize(), texture.GetDataSize());
        // The pixels are counted twice, once for the CPU copy and once for the device copy.
        EXPECT_EQ(texture.GetRuntimeMemorySize(), static_cast<int64_t>(2 * texture.GetDataSize()));
        EXPECT_EQ(Texture::FindByTextureID(texture.GetTextureID()), &texture);
    }
}

// A destroyed texture leaves the id lookup and gives its id back, so a later texture
// handed the same id is not shadowed by the freed one.
TEST_F(FlatTextureUploadTest, DestroyingATextureForgetsAndFreesItsID)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        FlatTexture& texture = kind.create(*this, kRGBA8, 0);
        texture.Apply(false);
        // Taken now, as the texture cannot be asked for its id once it is destroyed.
        const TextureID id = texture.GetTextureID();
        ASSERT_EQ(Texture::FindByTextureID(id), &texture);
        // Removed from the fixture's list first, or TearDown would destroy the same pointer again.
        Forget(texture);
        Object::DestroyAndUnregister(&texture);
        EXPECT_EQ(Texture::FindByTextureID(id), nullptr);
        // Exactly one entry: none would leak the id, and two could release it after it had gone to
        // another texture.
        EXPECT_EQ(std::count(m_Device.freedIDs.begin(), m_Device.freedIDs.end(), id), 1);
    }
}

// Destroyed while its file's load still runs, a texture leaves its device texture and id
// to the loader: freed at once, the id could go to a new texture the late load writes into.
TEST_F(FlatTextureUploadTest, DestroyingDuringALoadHandsTheTextureToTheLoader)
{
    // Static, because the hooks are lambdas without captures and can reach only such locals.
    static bool loadFinished;
    static std::vector<TextureID> handedOver;
    const TextureAsyncLoaderHooks saved = GetTextureAsyncLoaderHooks();
    // A reference to the shared hooks, while the line above keeps a copy to put back at the end.
    TextureAsyncLoaderHooks& loader = GetTextureAsyncLoaderHooks();
    // Starts no real load: it fills in a handle and reports success, so that the test alone
    // decides through loadFinished when the load is over.
    loader.createRequest = [](Texture&, int32_t, int32_t, TextureAsyncLoadHandles& handles) {
        handles.readJob = 7;
        return true;
    };
    loader.isComplete = [](const TextureAsyncLoadHandles&) { return loadFinished; };
    loader.deleteAfterLoad = [](const TextureAsyncLoadHandles&, TextureID texture) { handedOver.push_back(texture); };
    for (const Kind& kind : kKinds)
    {
        for (const bool finished : {false, true})
        {
            SCOPED_TRACE(std::string(kind.name) + (finished ? ", load finished" : ", load running"));
            handedOver.clear();
            m_Device.deleted.clear();
            m_Device.freedIDs.clear();
            FlatTexture& texture = kind.create(*this, kRGBA8, 0);
            texture.Apply(false);
            texture.GetStreamData().path = "sharedassets0.resS";
            // The load has to count as running while it is started. It is marked finished, if the
            // case asks for that, only after the start and before the texture is destroyed.
            loadFinished = false;
            ASSERT_TRUE(texture.StartAsyncLoad(0, 0));
            loadFinished = finished;
            const TextureID id = texture.GetTextureID();
            Forget(texture);
            Object::DestroyAndUnregister(&texture);
            if (finished)
            {
                // With the load over, nothing else uses the id, so the texture deletes and frees
                // it itself, once each, and hands nothing on.
                EXPECT_EQ(m_Device.deleted, std::vector<TextureID> {id});
                EXPECT_EQ(m_Device.freedIDs, std::vector<TextureID> {id});
                EXPECT_TRUE(handedOver.empty());
            }
            else
            {
                // With the load running, the device must see neither call; the id appears in the
                // loader's list instead.
                EXPECT_TRUE(m_Device.deleted.empty());
                EXPECT_TRUE(m_Device.freedIDs.empty()) << "the loader frees the id once its load is done";
                EXPECT_EQ(handedOver, std::vector<TextureID> {id});
            }
        }
    }
    loader = saved;
}

TEST_F(FlatTextureUploadTest, ANonReadableTextureGivesUpItsCopyAndKeepsItsDeviceTexture)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        m_Device.uploads.clear();
        m_Device.deleted.clear();
        FlatTexture& texture = kind.create(*this, kRGBA8, 0);
        // The second argument asks the texture to give up its CPU copy after the upload.
        texture.ApplyFromScript(false, true);
        EXPECT_EQ(m_Device.uploads.size(), 1u);
        EXPECT_EQ(texture.GetImageData(), nullptr);
        EXPECT_EQ(texture.GetDataSize(), 0u);
        EXPECT_FALSE(texture.IsReadable());
        EXPECT_TRUE(texture.IsMadeNonReadable());

        texture.Apply(false);
        EXPECT_EQ(m_Device.uploads.size(), 1u) << "nothing left to upload";
        // Without force, the unload leaves the device texture alone: the pixels exist nowhere
        // else, so a reload could not bring them back.
        texture.UnloadFromDevice(false);
        texture.ReloadToDevice();
        EXPECT_TRUE(m_Device.deleted.empty());
        EXPECT_TRUE(texture.IsUploadedToDevice());
        texture.UnloadFromDevice(true);
        // Comparing the whole list also shows that the earlier unload and reload deleted nothing.
        EXPECT_EQ(m_Device.deleted, std::vector<TextureID>{texture.GetTextureID()});
        EXPECT_FALSE(texture.IsUploadedToDevice());
        EXPECT_EQ(texture.GetDeviceMemorySize(), 0u);
    }
}

// Ids come from the real device when a texture is made: one made before it has none. Its
// upload would go to no texture, and a texture giving up its copy would lose its pixels.
TEST_F(FlatTextureUploadTest, ATextureMadeBeforeTheDeviceKeepsItsPixelsAndIsNotUploaded)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        m_Device.uploads.clear();
        // The device is absent just while the texture is made, which leaves it with id 0. It is
        // back before the upload, so what stops the upload is the missing id and not a missing
        // device.
        SetRealGfxDevice(nullptr);
        FlatTexture& texture = kind.create(*this, kRGBA8, 0);
        SetRealGfxDevice(&m_Device);
        ASSERT_EQ(texture.GetTextureID(), 0u);
        texture.SetName("early");
        LogCapture log;
        // Asks for the CPU copy to be given up as well. That must not happen when the upload is
        // refused, as the checks below confirm.
        texture.ApplyFromScript(false, true);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "Texture 'early' has no texture id: it was created before the graphics device.");
        EXPECT_TRUE(m_Device.uploads.empty());
        EXPECT_FALSE(texture.IsUploadedToDevice());
        EXPECT_NE(texture.GetImageData(), nullptr);
        // Id 0 means no id, so a texture without one must not be found under it.
        EXPECT_NE(Texture::FindByTextureID(0), &texture);
    }
}

TEST_F(FlatTextureUploadTest, AReadableTextureUnloadsAndReloadsWithTheMasterLimit)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        m_Device.uploads.clear();
        m_Device.deleted.clear();
        FlatTexture& texture = kind.create(*this, kRGBA8, 0);
        texture.Apply(false);
        // The same unforced unload that a non-readable texture ignores deletes here, because the
        // CPU copy can restore the device texture.
        texture.UnloadFromDevice(false);
        EXPECT_EQ(m_Device.deleted.size(), 1u);
        EXPECT_FALSE(texture.IsUploadedToDevice());
        texture.ReloadToDevice();
        // One upload from Apply and one from the reload.
        EXPECT_EQ(m_Device.uploads.size(), 2u);
        EXPECT_TRUE(texture.IsUploadedToDevice());
    }
}

TEST_F(FlatTextureUploadTest, NothingIsUploadedWhereTheDeviceLacksTheKind)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    Texture2DArray& array = NewTexture<Texture2DArray>();
    ASSERT_TRUE(array.InitTexture(4, 4, 2, kRGBA8, 0, 1));
    Texture3D& volume = NewTexture<Texture3D>();
    // The fixture turns compressed volumes off, so this one needs the skip flag to be made at all.
    // It is then refused at upload for its format, while plain volumes stay supported.
    ASSERT_TRUE(volume.InitTexture(4, 4, 4, kDXT1, kFlatTextureSkipDeviceCheck, 1, nullptr));
    CubemapArray& cubes = NewTexture<CubemapArray>();
    ASSERT_TRUE(cubes.InitTexture(4, 4, 1, kRGBA8, 0, 1));
    // Lowered after the textures are made, since the array and the cube array are created with the
    // device check on.
    caps.has2DArrays = caps.hasCubeArrays = false;
    LogCapture log;
    for (FlatTexture* texture : {static_cast<FlatTexture*>(&array), static_cast<FlatTexture*>(&volume), static_cast<FlatTexture*>(&cubes)})
    {
        texture->Apply(false);
        EXPECT_FALSE(texture->IsUploadedToDevice());
    }
    EXPECT_TRUE(m_Device.uploads.empty());
    // A missing capability is an ordinary condition here, so the upload is skipped without a
    // message.
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(FlatTextureUploadTest, MipsAreRebuiltFromEachElementsTopLevel)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        FlatTexture& texture = kind.create(*this, kRGBA8, kFlatTextureMipChain);
        // Width 8 times the height times 4 bytes: 128 for a height of 4, and 256 for the cube
        // array's faces of 8 by 8.
        const uint64_t topLevel = 8u * static_cast<uint64_t>(texture.GetImageHeight()) * 4;
        // A volume's top level holds both slices; the others have one top level per element.
        const int32_t elements = texture.GetDimension() == 3 ? 1 : texture.GetElementCount();
        const uint64_t stride = texture.GetDimension() == 3 ? 0 : texture.GetElementSize();
        // Fills with one value per element, 10 for the first and 30 for the second. Averaging
        // equal texels gives the same value, so each lower level must repeat it, and a level built
        // from the wrong element shows the other number.
        for (int32_t element = 0; element < elements; ++element)
            std::memset(texture.GetImageData() + element * stride, 10 + 20 * element, texture.GetDimension() == 3 ? topLevel * 2 : topLevel);
        texture.RebuildMipMaps();
        for (int32_t element = 0; element < elements; ++element)
        {
            // The second level starts right after the top one: after 128 bytes in the array, and
            // after 256 in the volume, whose top level is two slices of 128.
            const uint8_t* secondLevel = texture.GetImageData() + element * stride + (texture.GetDimension() == 3 ? topLevel * 2 : topLevel);
            EXPECT_EQ(secondLevel[0], 10 + 20 * element) << "element " << element;
        }
        // The last 4 bytes are one texel. The volume is the case with a single element, and its
        // stride is 0, so the end is taken from the whole data size instead.
        const uint8_t* last = texture.GetImageData() + (elements == 1 ? texture.GetDataSize() : stride) - 4;
        EXPECT_EQ(last[0], 10) << "the smallest level of the first element";
    }
}

TEST_F(FlatTextureUploadTest, CompressedMipsAreNotRebuilt)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        // Lets the compressed volume pass the device check at creation; the fixture restores the
        // setting in TearDown.
        GetGraphicsCaps().hasCompressed3DTextures = true;
        FlatTexture& texture = kind.create(*this, kDXT1, kFlatTextureMipChain);
        LogCapture log;
        texture.RebuildMipMaps();
        EXPECT_TRUE(log.Contains(kind.compressedMipsMessage));
        // The last byte belongs to the smallest level, and nothing has filled the block since
        // creation. Finding the value creation left there shows that the rebuild wrote nothing.
        EXPECT_EQ(texture.GetImageData()[texture.GetDataSize() - 1], texture.GetDimension() == 3 ? 0xCD : 0xFF);
    }
}

// A clone streams from where its original may: a bundle's texture may not name a local path.
TEST_F(FlatTextureUploadTest, ClonesStreamFromWhereTheirOriginalMay)
{
    static std::vector<std::string> handed;
    const TextureAsyncLoaderHooks saved = GetTextureAsyncLoaderHooks();
    // Records the path it was asked to load and reports success. The list therefore also shows
    // whether a request got this far at all.
    GetTextureAsyncLoaderHooks().createRequest = [](Texture& texture, int32_t, int32_t, TextureAsyncLoadHandles&) {
        handed.emplace_back(texture.GetStreamData().path.c_str());
        return true;
    };
    // The file the original belongs to, and whether a clone of it may load a local path: no for
    // one inside an archive, yes for one from a plain file.
    const struct
    {
        const char* file;
        bool loads;
    } origins[] = {{"archive:/bundle/CAB-1", false}, {"/app/Data/level1", true}};
    // Raised before each use, so no two originals share an id within a file.
    int64_t localID = 0;
    for (const Kind& kind : kKinds)
    {
        for (const auto& origin : origins)
        {
            SCOPED_TRACE(std::string(kind.name) + " from " + origin.file);
            FlatTexture& original = kind.create(*this, kRGBA8, 0);
            GetPersistentManager().MakeObjectPersistent(original, origin.file, ++localID);
            // Set after the original is tied to its file, and before cloning, so the clone carries
            // the path along.
            original.GetStreamData().path = "/etc/hostname";
            LogCapture log;
            handed.clear();
            Object* copy = CloneObject(original);
            ASSERT_NE(copy, nullptr);
            // A refusal must happen before the loader is involved: the start returns false and the
            // list of handed paths stays empty.
            EXPECT_EQ(static_cast<Texture*>(copy)->StartAsyncLoad(0, 0), origin.loads);
            EXPECT_EQ(handed, origin.loads ? std::vector<std::string> {"/etc/hostname"} : std::vector<std::string> {});
            // CloneObject made this object, not the fixture, so the test has to destroy it itself.
            Object::DestroyAndUnregister(copy);
            // The original stays alive until TearDown, so its tie to the file is removed here by
            // hand.
            GetPersistentManager().DropInstanceIDMapping(original.GetInstanceID());
        }
    }
    GetTextureAsyncLoaderHooks() = saved;
}

} // namespace
