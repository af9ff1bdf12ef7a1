/*
 * Drives Texture2D through creation, re-creation, copy-on-write, streaming, asynchronous loading,
 * managed creation and cloning, and checks the results against the log, the pixel store and the
 * lists the recording device keeps. Tests usually take a texture from the fixture, call
 * InitTexture and then read back state. Several run a table of rows in a loop, where the row's
 * name labels a failure. The hook tables and the master texture limit are process-wide, so the
 * tests that replace them set them again on their last lines. Textures the fixture did not make,
 * or was told to forget, are destroyed by the test itself.
 */
#include <gtest/gtest.h>

#include <climits>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/TextureStreamingHooks.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/persistence/PersistentManager.h"
#include "sdk/runtime/InternalCalls.h"
#include "scripting/runtime/tests/RegisterInternalCallsOnce.h"

namespace
{
// Each row goes through one InitTexture call on a new texture. A refusal must return false and log
// one message that carries the texture's id. A creation may succeed and still log, as the row
// without full NPOT support does.
TEST_F(Texture2DTest, CreationRulesAndMessages)
{
    // Rows for refused creations hold 0 in mips, which is not compared for them.
    struct Case
    {
        const char* name;
        int32_t width, height;
        TextureFormat format;
        // With no flags and a mip count of 0 the texture gets one level; the chain flag with -1
        // asks for as many levels as the size allows.
        uint32_t flags;
        // The limit follows the larger side, halved and rounded down until it reaches 1. A side of
        // 1024 allows 11 levels, so 11 passes and 12 is refused; a side of 4 allows 3.
        int32_t mipCount;
        // At 2, a 100 by 60 texture keeps its chain of 7 levels (100, 50, 25, 12, 6, 3, 1). At 1,
        // the same request still succeeds but is cut to a single level with a message.
        int32_t npotSupport;
        bool created;
        int32_t mips;
        const char* message; // null: nothing logged
    } const cases[] = {
        {"largest side", 16384, 16, 4, 0, 1, 2, true, 1, nullptr},
        {"one past the largest width", 16385, 16, 4, 0, 1, 2, false, 0, "Texture has out of range width / height"},
        {"one past the largest height", 16, 16385, 4, 0, 1, 2, false, 0, "Texture has out of range width / height"},
        {"negative width with a chain", -4, 4, 4, kTextureCreateMipChain, -1, 2, false, 0, "Texture has out of range width / height"},
        {"negative height", 4, -1, 4, 0, 1, 2, false, 0, "Texture has out of range width / height"},
        {"the lowest width", INT_MIN, 4, 4, 0, 1, 2, false, 0, "Texture has out of range width / height"},
        {"format 0", 4, 4, 0, 0, 1, 2, false, 0, "Invalid texture format (0) for Texture2D"},
        {"format 35", 4, 4, 35, 0, 1, 2, false, 0, "Invalid texture format (35) for Texture2D"},
        {"format 40", 4, 4, 40, 0, 1, 2, false, 0, "Invalid texture format (40) for Texture2D"},
        {"format 54", 4, 4, 54, 0, 1, 2, false, 0, "Invalid texture format (54) for Texture2D"},
        {"format 61", 4, 4, 61, 0, 1, 2, false, 0, "Invalid texture format (61) for Texture2D"},
        {"full chain of an NPOT size", 100, 60, 4, kTextureCreateMipChain, -1, 2, true, 7, nullptr},
        {"NPOT without full support", 100, 60, 4, kTextureCreateMipChain, -1, 1, true, 1,
         "NPOT Textures are not supported on the current graphics API. Mipmapping is disabled for 100 by 60 Texture2D."},
        {"no chain asked", 64, 64, 4, 0, 0, 2, true, 1, nullptr},
        {"DXT1 of a size off the blocks", 102, 60, 10, 0, 1, 2, false, 0, "Compressed TextureFormat RGB Compressed DXT1|BC1 requires a texture size that is a multiple of 4"},
        {"crunched DXT1 of a size off the blocks", 102, 60, 10, kTextureCreateCrunched, 1, 2, false, 0,
         "Crunched TextureFormat RGB Crunched DXT1|BC1 requires a texture size that is a multiple of 4"},
        {"too many mips", 1024, 1024, 4, 0, 12, 2, false, 0, "Invalid mip count (12) for 1024 by 1024 Texture2D with a max mip count of 11."},
        {"the most mips", 1024, 1024, 4, 0, 11, 2, true, 11, nullptr},
        {"mips past the 32nd level", 4, 4, 4, 0, 40, 2, false, 0, "Invalid mip count (40) for 4 by 4 Texture2D with a max mip count of 3."},
        {"the largest mip count", 4, 4, 4, 0, INT_MAX, 2, false, 0,
         "Invalid mip count (2147483647) for 4 by 4 Texture2D with a max mip count of 3."},
        {"empty", 0, 0, 4, 0, 1, 2, true, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        // Must be set before InitTexture, whose result depends on it. Rows need not restore it,
        // because the fixture's TearDown does.
        GetGraphicsCaps().npotSupport = c.npotSupport;
        Texture2D& texture = NewTexture();
        // Opened after the texture is made and closed with the row, so the entries counted below
        // belong to this InitTexture call.
        LogCapture log;
        EXPECT_EQ(texture.InitTexture(c.width, c.height, c.format, c.flags, 1, c.mipCount, nullptr, 2), c.created) << c.name;
        if (c.message == nullptr)
            EXPECT_TRUE(log.entries().empty()) << c.name << ": " << (log.entries().empty() ? "" : log.entries()[0].message);
        else
        {
            // Stops the test on a wrong count, because the next lines index the first entry.
            ASSERT_EQ(log.entries().size(), 1u) << c.name;
            EXPECT_EQ(log.entries()[0].message, c.message) << c.name;
            EXPECT_EQ(log.entries()[0].instanceID, texture.GetInstanceID()) << c.name;
        }
        if (c.created)
        {
            EXPECT_EQ(texture.GetMipmapCount(), c.mips) << c.name;
        }
    }
}

// One texture is created over and over here, so each step also checks that the new description
// replaces the store left by the one before.
TEST_F(Texture2DTest, StoreFollowsTheDescription)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(8, 4, 4, kTextureCreateMipChain, 1, -1, nullptr, 2));
    ASSERT_NE(texture.GetSharedTextureData(), nullptr);
    // This reference is good only until the next InitTexture, which may replace the store. The
    // later checks therefore fetch the store again.
    const SharedTextureData& store = *texture.GetSharedTextureData();
    // The levels are 8x4, 4x2, 2x1 and 1x1, which is 32 + 8 + 2 + 1 = 43 texels, or 172 bytes at 4
    // bytes each.
    EXPECT_EQ(store.GetDataSize(), (8u * 4 + 4 * 2 + 2 + 1) * 4);
    // Without kTextureCreateNoFill a new store does not start with arbitrary bytes: its first one
    // reads 0xCD.
    EXPECT_EQ(store.GetData()[0], 0xCD);
    // Both sizes are powers of two, so their reciprocals are exact floats and can be compared for
    // equality.
    EXPECT_EQ(texture.GetTexelSizeX(), 1.0f / 8);
    EXPECT_EQ(texture.GetTexelSizeY(), 1.0f / 4);

    // Gives the texture pixels first, so that the empty creation after it has to replace a filled
    // store with one of size 0.
    ASSERT_TRUE(texture.InitTexture(4, 4, 4, kTextureCreateNoFill, 1, 1, nullptr, 2));
    ASSERT_TRUE(texture.InitTexture(0, 0, 4, 0, 1, 1, nullptr, 2));
    EXPECT_EQ(texture.GetSharedTextureData()->GetDataSize(), 0u);
    // A texture without a store is valid, so callers of both accessors must be ready for null.
    ASSERT_TRUE(texture.InitTexture(4, 4, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    EXPECT_EQ(texture.GetSharedTextureData(), nullptr);
    EXPECT_EQ(texture.GetImageDataPointer(), nullptr);

    // A Crunch format stores the container, so its image size is not known yet.
    ASSERT_TRUE(texture.InitTexture(8, 8, 28, 0, 1, 1, nullptr, 2));
    // The flags passed were 0: creation derives the crunched flag from the format.
    EXPECT_NE(texture.GetCreationFlags() & kTextureCreateCrunched, 0u);
    EXPECT_EQ(texture.GetSharedTextureData()->GetImageSize(), 0u);
}

// Reinitialize adds conditions of its own to those of InitTexture: the texture must be readable
// and the target must not be crunched. Each refusal has to leave the 16 by 16 texture in place for
// the next step.
TEST_F(Texture2DTest, ReinitializeAndScriptSizes)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(16, 16, 4, 0, 1, 1, nullptr, 2));
    texture.SetIsReadable(false);
    LogCapture log;
    // The third argument is a graphics format, not the texture format InitTexture takes, so the 8
    // and 4 used here belong to a different numbering.
    EXPECT_FALSE(texture.Reinitialize(32, 32, 8, 0));
    EXPECT_TRUE(log.Contains("Texture is not readable."));
    EXPECT_EQ(texture.GetImageWidth(), 16);
    texture.SetIsReadable(true);
    EXPECT_FALSE(texture.Reinitialize(32, 32, 8, kTextureCreateCrunched));
    EXPECT_TRUE(log.Contains("Can't reinitialize to a crunched texture format"));

    // An sRGB format sets the colour space.
    ASSERT_TRUE(texture.Reinitialize(32, 32, 8, 0));
    EXPECT_EQ(texture.GetStoredColorSpace(), 0);
    ASSERT_TRUE(texture.Reinitialize(32, 32, 4, kTextureCreateMipChain));
    EXPECT_EQ(texture.GetStoredColorSpace(), 1);
    // A side of 32 gives levels of 32, 16, 8, 4, 2 and 1.
    EXPECT_EQ(texture.GetMipmapCount(), 6);

    // A zero original size counts as unset for that side alone: the script width becomes 2048
    // while the height falls back to the real 32.
    texture.SetOriginalSize(2048, 0);
    EXPECT_EQ(texture.GetScriptWidth(), 2048);
    EXPECT_EQ(texture.GetScriptHeight(), 32);
}

// A refused re-creation leaves the texture as it was: size, format, colour space, pixels and device texture.
TEST_F(Texture2DTest, RefusedReinitializationKeepsTheTexture)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so that one row can go through Reinitialize and the other
        // through InitTexture; the lambdas must not capture.
        bool (*call)(Texture2D&);
        const char* message;
    } const cases[] = {
        {"DXT1 of a size off the blocks", [](Texture2D& t) { return t.Reinitialize(30, 30, GetGraphicsFormatFromTextureFormat(10, false), 0); },
         "Compressed TextureFormat RGB Compressed DXT1|BC1 requires a texture size that is a multiple of 4"},
        {"more mips than the size has", [](Texture2D& t) { return t.InitTexture(32, 32, 4, 0, 1, 7, nullptr, 2); },
         "Invalid mip count (7) for 32 by 32 Texture2D with a max mip count of 6."},
    };
    for (const Case& c : cases)
    {
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(texture.InitTexture(16, 16, 4, kTextureCreateNoFill, 1, 1, nullptr, 2));
        // sRGB pixels: the refused linear format must not make them read as linear.
        texture.SetColorSpaceNoApply(1);
        uint8_t* pixels = texture.GetImageDataPointer();
        // The bytes count up and wrap at 256, so a refill or a freshly allocated store would show
        // as changed pixels.
        for (int32_t i = 0; i < 16 * 16 * 4; ++i)
            pixels[i] = static_cast<uint8_t>(i);
        // The texture must be on the device before the refused call, or there would be no device
        // texture to lose.
        texture.UploadToDevice();
        ASSERT_TRUE(texture.IsUploadedToDevice()) << c.name;
        // Drops anything recorded during setup, so that an entry found later can only come from
        // the refused call.
        m_Device.deleted.clear();

        LogCapture log;
        EXPECT_FALSE(c.call(texture)) << c.name;
        ASSERT_EQ(log.entries().size(), 1u) << c.name;
        EXPECT_EQ(log.entries()[0].message, c.message) << c.name;
        EXPECT_EQ(texture.GetImageWidth(), 16) << c.name;
        EXPECT_EQ(texture.GetImageHeight(), 16) << c.name;
        EXPECT_EQ(texture.GetTextureFormat(), 4) << c.name;
        EXPECT_EQ(texture.GetStoredColorSpace(), 1) << c.name;
        EXPECT_TRUE(texture.IsUploadedToDevice()) << c.name;
        EXPECT_TRUE(m_Device.deleted.empty()) << c.name;
        EXPECT_NE(texture.GetSharedTextureData(), nullptr) << c.name;
        // Skips just the pixel check when the store is gone, so the other row still runs and null
        // is not dereferenced.
        if (texture.GetSharedTextureData() == nullptr)
            continue;
        const uint8_t* kept = texture.GetSharedTextureData()->GetData();
        // Counting the differences reports one failure per row instead of up to 1024.
        int32_t changed = 0;
        for (int32_t i = 0; i < 16 * 16 * 4; ++i)
            changed += kept[i] != static_cast<uint8_t>(i);
        EXPECT_EQ(changed, 0) << c.name;
    }
}

// A creation over a native texture that is refused hands the device nothing: the
// texture's id, freed with it and handed out again, must not name the caller's texture.
TEST_F(Texture2DTest, RefusedNativeCreationLeavesNoNativeTextureUnderTheId)
{
    struct Case
    {
        const char* name;
        int32_t side;
        TextureFormat format;
        int32_t mipCount;
    } const cases[] = {
        {"DXT1 of a size off the blocks", 30, 10, 1},
        {"more mips than the size has", 32, 4, 7},
    };
    for (const Case& c : cases)
    {
        Texture2D& texture = NewTexture();
        // The texture has its id before any InitTexture call, so a refused creation could already
        // have tied something to it.
        const TextureID id = texture.GetTextureID();
        ASSERT_NE(id, 0) << c.name;
        // Only the address is of use: passing a non-null pointer makes the call a creation over a
        // native texture.
        int32_t callersTexture = 0;
        LogCapture log;
        EXPECT_FALSE(texture.InitTexture(c.side, c.side, c.format, 0, 1, c.mipCount, &callersTexture, 2)) << c.name;
        EXPECT_EQ(GetBaseTextureTable().Get(uint32_t(id)), nullptr) << c.name;
    }
}

// An upload still holds the store: writing through the texture makes a private copy.
TEST_F(Texture2DTest, WritesCopyAStoreThatAnUploadHolds)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(4, 4, 4, kTextureCreateNoFill, 1, 1, nullptr, 2));
    SharedTextureData* pending = texture.GetSharedTextureData();
    std::fill(pending->GetDataMutable(), pending->GetDataMutable() + 64, 1);
    // The second reference plays the part of the upload. It makes the store count as shared, and
    // it keeps the store alive once the texture has moved to its own copy.
    pending->Retain();
    std::vector<uint8_t> seen;
    // The upload reads only after the write, while it still holds the store.
    std::promise<void> written;
    // The thread gives its reference back only after reading, so the store stays shared during the
    // whole write below.
    std::thread upload([pending, &seen, done = written.get_future()] {
        done.wait();
        seen.assign(pending->GetData(), pending->GetData() + 64);
        pending->Release();
    });
    ImageReference pixels;
    // The copy has to happen inside this call, before the caller gets a pointer it can write
    // through.
    const bool writable = texture.GetWritableImageReference(0, 0, pixels);
    if (writable)
        std::fill_n(static_cast<uint8_t*>(pixels.data), 64, 2);
    // Signalled even when no writable image was given, since the thread would otherwise wait
    // forever and the join with it.
    written.set_value();
    upload.join();
    // Checked only after the join: returning earlier would destroy a thread that is still
    // joinable, which ends the process.
    ASSERT_TRUE(writable);
    EXPECT_EQ(seen, std::vector<uint8_t>(64, 1));
    // The old store may be gone by now, so only its address is compared. The copy was made while
    // the old store was still held, so the two addresses cannot coincide.
    EXPECT_NE(texture.GetSharedTextureData(), pending);
    EXPECT_EQ(texture.GetSharedTextureData()->GetReferenceCount(), 1);
    EXPECT_EQ(texture.GetUpdateCount(), 1u);
    // Unshared stores are written in place.
    const SharedTextureData* own = texture.GetSharedTextureData();
    // Asking for the data pointer follows the same rule as the writable image: with one reference
    // there is nothing to protect and no copy is made.
    EXPECT_NE(texture.GetImageDataPointer(), nullptr);
    EXPECT_EQ(texture.GetSharedTextureData(), own);
}

// The limit is a number of top levels to skip. It counts only for textures that have more than one
// level and do not opt out.
TEST_F(Texture2DTest, MasterTextureLimitAppliesToMipmapped2DTextures)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(64, 64, 4, 0, 1, 4, nullptr, 2));
    // With a limit of 2, a 64 by 64 texture would start at its 16 by 16 level.
    Texture::SetMasterTextureLimit(2, false);
    EXPECT_EQ(texture.GetMipSkipForTextureLimit(), 2);
    texture.SetIgnoreMasterTextureLimit(true);
    EXPECT_EQ(texture.GetMipSkipForTextureLimit(), 0);
    texture.SetIgnoreMasterTextureLimit(false);
    ASSERT_TRUE(texture.InitTexture(64, 64, 4, 0, 1, 1, nullptr, 2));
    EXPECT_EQ(texture.GetMipSkipForTextureLimit(), 0);
    // The limit is static and outlives this texture, so it goes back to 0 for the tests that
    // follow.
    Texture::SetMasterTextureLimit(0, false);
    EXPECT_TRUE(texture.HasReloadableData());
}

// The streaming manager hears of every texture that gets a size, is re-created or goes.
TEST_F(Texture2DTest, TexturesRegisterWithTheStreamingManager)
{
    // Static so that the hooks can reach it without a capture, and cleared because it survives a
    // repeated run of the test.
    static std::vector<std::string> events;
    events.clear();
    // A copy, taken before the reference below is used to overwrite the hooks.
    const TextureStreamingHooks saved = GetTextureStreamingHooks();
    TextureStreamingHooks& hooks = GetTextureStreamingHooks();
    // The hooks set the streaming index themselves: 7 after an add and -1 after a remove, which
    // the checks below read back.
    hooks.addTexture = [](Texture2D& texture) {
        events.push_back("add");
        texture.SetStreamingIndex(7);
    };
    hooks.removeTexture = [](Texture2D& texture) {
        events.push_back("remove");
        texture.SetStreamingIndex(-1);
    };

    Texture2D& texture = NewTexture();
    EXPECT_EQ(texture.GetStreamingIndex(), -1);
    ASSERT_TRUE(texture.InitTexture(16, 16, 4, 0, 1, 1, nullptr, 2));
    EXPECT_EQ(texture.GetStreamingIndex(), 7);
    EXPECT_FALSE(texture.InitTexture(16385, 16, 4, 0, 1, 1, nullptr, 2)) << "refused before anything changes";
    ASSERT_TRUE(texture.InitTexture(32, 32, 4, 0, 1, 1, nullptr, 2));
    texture.Reset();
    EXPECT_EQ(texture.GetStreamingIndex(), -1);
    ASSERT_TRUE(texture.InitTexture(8, 8, 4, 0, 1, 1, nullptr, 2));
    // Without this, TearDown would destroy the texture a second time.
    Forget(texture);
    Object::DestroyAndUnregister(&texture);
    // The first creation adds; the refused one is silent; the 32 by 32 one removes and adds; Reset
    // removes; the last creation adds and the destruction removes.
    EXPECT_EQ(events, (std::vector<std::string> {"add", "remove", "add", "remove", "add", "remove"}));
    hooks = saved;
}

// A texture destroyed while its asynchronous load runs leaves the device texture and its
// id to the loader; one whose load finished deletes its device texture itself.
TEST_F(Texture2DTest, DestroyingDuringALoadHandsTheTextureToTheLoader)
{
    static bool loadFinished;
    static std::vector<std::pair<uint64_t, TextureID>> handedOver;
    handedOver.clear();
    const TextureAsyncLoaderHooks saved = GetTextureAsyncLoaderHooks();
    TextureAsyncLoaderHooks& loader = GetTextureAsyncLoaderHooks();
    // Starts no real load: it leaves a recognisable job number in the handles and reports success.
    loader.createRequest = [](Texture&, int32_t, int32_t, TextureAsyncLoadHandles& handles) {
        handles.readJob = 42;
        return true;
    };
    loader.isComplete = [](const TextureAsyncLoadHandles&) { return loadFinished; };
    loader.deleteAfterLoad = [](const TextureAsyncLoadHandles& handles, TextureID texture) { handedOver.push_back({handles.readJob, texture}); };

    for (const bool finished : {false, true})
    {
        loadFinished = finished;
        // The device is shared by both passes, so its lists are emptied for each. The handed-over
        // list is kept, which lets the final count show that the finished pass added nothing to
        // it.
        m_Device.deleted.clear();
        m_Device.freedIDs.clear();
        Texture2D& texture = NewTexture();
        ASSERT_TRUE(texture.InitTexture(4, 4, 4, 0, 1, 1, nullptr, 2));
        // Puts the texture on the device, so that the finished pass has something to delete.
        texture.UploadToDevice();
        texture.GetStreamData().path = "sharedassets0.resS";
        // The load has to be running when it starts in both passes. The pass's own answer is set
        // just before the destruction, which is when it matters.
        loadFinished = false;
        ASSERT_TRUE(texture.StartAsyncLoad(0, 0));
        loadFinished = finished;
        // Read now, because the texture cannot be asked once it is destroyed.
        const TextureID id = texture.GetTextureID();
        Forget(texture);
        Object::DestroyAndUnregister(&texture);
        if (finished)
        {
            EXPECT_EQ(m_Device.deleted, std::vector<TextureID> {id});
            EXPECT_EQ(m_Device.freedIDs, std::vector<TextureID> {id});
        }
        else
        {
            EXPECT_TRUE(m_Device.deleted.empty());
            EXPECT_TRUE(m_Device.freedIDs.empty()) << "the loader frees the id once its load is done";
            // The 42 from createRequest shows that the texture passes on the handles of its own
            // load.
            EXPECT_EQ(handedOver, (std::vector<std::pair<uint64_t, TextureID>> {{42, id}}));
        }
    }
    EXPECT_EQ(handedOver.size(), 1u);
    loader = saved;
}

// Managed code creates textures through an internal call that binds the new texture
// to the managed object under construction.
TEST_F(Texture2DTest, ManagedCreationBindsTheNewTexture)
{
    // Has to come before the lookup, which finds the call by its registered name.
    RegisterInternalCallsOnce();
    using CreateImpl = bool (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, GraphicsFormat, uint32_t, void*);
    // The lookup returns an untyped pointer, so the compiler cannot check the signature above: it
    // must match the registered function by hand.
    const auto create = reinterpret_cast<CreateImpl>(const_cast<void*>(rt::FindInternalCall("ZerozaEngine.Texture2D::Internal_CreateImpl")));
    ASSERT_NE(create, nullptr);
    // A bare managed object: the header and room for one pointer, zeroed so that it starts out
    // bound to nothing.
    alignas(8) uint8_t wrapper[kScriptingObjectHeaderSize + sizeof(void*)] = {};
    const auto managed = reinterpret_cast<ScriptingObjectPtr>(wrapper);

    LogCapture log;
    EXPECT_FALSE(create(managed, 16385, 16, 1, GetGraphicsFormatFromTextureFormat(4, true), 0, nullptr));
    // A refused creation must not leave the managed object pointing at a native texture.
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(managed), nullptr);
    EXPECT_TRUE(log.Contains("Texture has out of range width / height"));

    ASSERT_TRUE(create(managed, 16, 8, -1, GetGraphicsFormatFromTextureFormat(4, true), kTextureCreateMipChain, nullptr));
    auto* texture = static_cast<Texture2D*>(GetCachedPtrFromScriptingWrapper(managed));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetImageWidth(), 16);
    // The larger side decides: 16, 8, 4, 2 and 1 make five levels.
    EXPECT_EQ(texture->GetMipmapCount(), 5);
    EXPECT_EQ(texture->GetStoredColorSpace(), 1);
    EXPECT_EQ(texture->GetDimension(), 2);
    // The internal call made this texture, so the fixture does not know of it and will not destroy
    // it.
    Object::DestroyAndUnregister(texture);
}

// A copy was read from no file: it streams from where its original may, so a
// copy of a bundle's texture is refused the local path the bundle named.
TEST_F(Texture2DTest, CopiesStreamFromWhereTheirOriginalMay)
{
    static std::vector<std::pair<const Texture*, std::string>> handed;
    const TextureAsyncLoaderHooks saved = GetTextureAsyncLoaderHooks();
    // Records what reaches the loader. The path is copied into a string, since the texture that
    // owns it is destroyed at the end of the row.
    GetTextureAsyncLoaderHooks().createRequest = [](Texture& texture, int32_t, int32_t, TextureAsyncLoadHandles&) {
        handed.emplace_back(&texture, texture.GetStreamData().path.c_str());
        return true;
    };
    Object* (*const clone)(Object&) = [](Object& source) { return CloneObject(source); };
    Object* (*const instantiate)(Object&) = [](Object& source) {
        return InstantiateObject(source, Vector3f(1.0f, 2.0f, 3.0f), Quaternionf::Identity());
    };
    // The middle copy is destroyed before the second is returned, so the second must carry the
    // origin itself and cannot look it up through its parent.
    Object* (*const cloneTwice)(Object&) = [](Object& source) {
        Object* first = CloneObject(source);
        Object* second = first != nullptr ? CloneObject(*first) : nullptr;
        if (first != nullptr)
            Object::DestroyAndUnregister(first);
        return second;
    };
    const struct
    {
        const char* name;
        const char* file;
        Object* (*copy)(Object&);
        bool loads;
    } cases[] = {
        {"clone of a bundle texture", "archive:/bundle/CAB-1", clone, false},
        {"instance of a bundle texture", "archive:/bundle/CAB-1", instantiate, false},
        {"clone of a clone of a bundle texture", "archive:/bundle/CAB-1", cloneTwice, false},
        {"clone of a device texture", "/app/Data/level1", clone, true},
        {"instance of a device texture", "/app/Data/level1", instantiate, true},
        {"clone of a clone of a device texture", "/app/Data/level1", cloneTwice, true},
    };
    int64_t localID = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2D& original = NewTexture();
        ASSERT_TRUE(original.InitTexture(4, 4, 4, 0, 1, 1, nullptr, 2));
        // Ties the original to the row's file, which is what decides whether its copies may load.
        // The local id grows with each row, so no two originals share one.
        GetPersistentManager().MakeObjectPersistent(original, c.file, ++localID);
        // The same local path in every row, so the outcome can differ only through the file.
        original.GetStreamData().path = "/etc/hostname";
        LogCapture log;
        handed.clear();
        Object* copied = c.copy(original);
        ASSERT_NE(copied, nullptr);
        auto* copy = static_cast<Texture2D*>(copied);
        // The copy keeps the path even when it may not use it: the refusal comes when a level is
        // requested, not by emptying the path.
        ASSERT_EQ(copy->GetStreamData().path, "/etc/hostname");
        // As the streaming system asks for a level.
        EXPECT_EQ(copy->RequestMipLevel(0), c.loads);
        if (c.loads)
        {
            ASSERT_FALSE(handed.empty());
            // The request must name the copy, not the original it came from.
            EXPECT_EQ(handed.back(), std::make_pair(static_cast<const Texture*>(copy), std::string("/etc/hostname")));
        }
        else
            EXPECT_TRUE(handed.empty()) << "the loader never sees the path";
        Object::DestroyAndUnregister(copy);
        // Removes the mapping made for this row; the original itself stays with the fixture until
        // TearDown.
        GetPersistentManager().DropInstanceIDMapping(original.GetInstanceID());
    }
    GetTextureAsyncLoaderHooks() = saved;
}

} // namespace
