/*
 * Calls the 2D texture entry points through their registered script names, as managed code would,
 * and compares what they return with the native texture behind the wrapper. The fixture creates a
 * wrapper, lets the creation call attach a native texture, and destroys those natives at teardown.
 * Raw bytes travel from a managed array or pointer into the CPU image, and from there to a
 * recording device when the changes are applied. Two further tests cover draw arguments crossing
 * the managed boundary and the process-wide switch for threaded creation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bindings/frame/DrawTextureArguments.h"
#include "bindings/tests/BindingTestSupport.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using Self = ScriptingObjectPtr;
constexpr int32_t kRGBA32 = 4;
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 32;
// 64 * 32 * 4 = 8192 bytes, the size of the single level that Create makes.
constexpr size_t kFrameBytes = kWidth * kHeight * 4;

// Records each 2D upload's bytes.
class UploadRecordingDevice : public StubGfxDevice
{
public:
    std::vector<std::vector<uint8_t>> uploads;
    void UploadTexture2D(TextureID, int32_t, const void* data, size_t size, int32_t, int32_t, GraphicsFormat, int32_t, uint32_t) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, so a recorded upload stays comparable after the texture's own
        // memory is overwritten by the next frame.
        uploads.emplace_back(bytes, bytes + size);
    }
};

// Entry points are resolved while the fixture is constructed, and the recording device is current
// for the whole test, so even the upload made by creation is captured.
class Texture2DBindingsTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        // The natives are destroyed here, before the base teardown ends the scripting environment
        // that their wrappers belong to.
        for (Self managed : m_Created)
            Object::DestroyAndUnregister(static_cast<Object*>(GetCachedPtrFromScriptingWrapper(managed)));
        ScriptingTest::TearDown();
    }

    // A texture made the way the managed constructor makes it.
    Self Create(uint32_t flags = 0)
    {
        // The wrapper starts without a native object; the creation call below attaches one, after
        // which Native can resolve it.
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        auto create = InternalCall<bool (*)(Self, int32_t, int32_t, int32_t, GraphicsFormat, uint32_t, void*)>(
            "ZerozaEngine.Texture2D::Internal_CreateImpl");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(create(managed, kWidth, kHeight, 1, GetGraphicsFormatFromTextureFormat(kRGBA32, false), flags, nullptr));
        m_Created.push_back(managed);
        return managed;
    }
    static Texture2D& Native(Self managed) { return *static_cast<Texture2D*>(GetCachedPtrFromScriptingWrapper(managed)); }
    // Element i is seed + 7 * i modulo 256, so seed 5 gives 5, 12, 19. Neighbouring bytes differ,
    // which exposes a shifted or partial copy.
    static ScriptingArrayPtr Bytes(size_t count, uint8_t seed)
    {
        auto array = rt::Array<uint8_t>::New(static_cast<int64_t>(count));
        for (size_t i = 0; i < count; ++i)
            array[static_cast<int64_t>(i)] = static_cast<uint8_t>(seed + i * 7);
        return array.get();
    }
    // Returns a snapshot, not a view, so it can be taken before a call and compared afterwards.
    // The texture must have a CPU image, since the shared data is dereferenced without a check.
    static std::vector<uint8_t> Image(Self managed)
    {
        const uint8_t* data = Native(managed).GetImageDataPointer(0);
        return std::vector<uint8_t>(data, data + Native(managed).GetSharedTextureData()->GetDataSize());
    }
    // The count must not exceed the array's length in bytes; the read is not bounds-checked.
    static std::vector<uint8_t> Prefix(ScriptingArrayPtr array, size_t count)
    {
        const auto* data = static_cast<const uint8_t*>(ScriptingArrayElementPtr(array, 1, 0));
        return std::vector<uint8_t>(data, data + count);
    }

    bool (*m_LoadArray)(Self, ScriptingArrayPtr) =
        InternalCall<bool (*)(Self, ScriptingArrayPtr)>("ZerozaEngine.Texture2D::LoadRawTextureDataImplArray");
    bool (*m_LoadPointer)(Self, const void*, int32_t) =
        InternalCall<bool (*)(Self, const void*, int32_t)>("ZerozaEngine.Texture2D::LoadRawTextureDataImpl");
    void (*m_Apply)(Self, bool, bool) = InternalCall<void (*)(Self, bool, bool)>("ZerozaEngine.Texture2D::ApplyImpl");
    UploadRecordingDevice m_Device;
    // Declared after the device it refers to, so it is destroyed first and the device outlives its
    // time as the current one.
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};

private:
    std::vector<Self> m_Created;
};

TEST_F(Texture2DBindingsTest, VideoFramesLoadAndApplyThroughTheRuntime)
{
    Self texture = Create();
    ASSERT_EQ(Native(texture).GetSharedTextureData()->GetDataSize(), kFrameBytes);
    ASSERT_EQ(m_Device.uploads.size(), 1u) << "creation uploads the new texture";
    // Dropping the creation upload lets the loop expect exactly index + 1 uploads after each
    // frame.
    m_Device.uploads.clear();
    ScriptingArrayPtr frame = Bytes(kFrameBytes, 0);
    for (uint8_t index = 0; index < 3; ++index)
    {
        auto* bytes = static_cast<uint8_t*>(ScriptingArrayElementPtr(frame, 1, 0));
        // Only the first 4096 bytes change, to 0x10, 0x20 and then 0x30; the second half keeps its
        // ramp. Each frame therefore differs from the previous one, and a stale upload would fail
        // the comparison.
        std::memset(bytes, 0x10 * (index + 1), kFrameBytes / 2);
        ASSERT_TRUE(m_LoadArray(texture, frame)) << "frame " << int(index);
        // The last argument is false so that the CPU image survives; with true it is released and
        // the next Image call would have nothing to read.
        m_Apply(texture, false, false);
        EXPECT_EQ(Image(texture), Prefix(frame, kFrameBytes));
        ASSERT_EQ(m_Device.uploads.size(), index + 1u);
        EXPECT_EQ(m_Device.uploads.back(), Prefix(frame, kFrameBytes)) << "frame " << int(index) << " reached the device";
    }
}

TEST_F(Texture2DBindingsTest, RawDataMustCoverTheWholeImage)
{
    struct Case
    {
        size_t length;
        bool loaded;
    };
    // With 8192 bytes needed, 8191 and 0 are refused, while 8197 is accepted and its last five
    // bytes are ignored.
    const Case cases[] = {{kFrameBytes, true}, {kFrameBytes - 1, false}, {kFrameBytes + 5, true}, {0, false}};
    for (const Case& c : cases)
    {
        // A new texture for each length keeps an earlier successful load from hiding a failed one.
        Self texture = Create();
        const std::vector<uint8_t> before = Image(texture);
        ScriptingArrayPtr data = Bytes(c.length, 3);
        EXPECT_EQ(m_LoadArray(texture, data), c.loaded) << c.length;
        EXPECT_EQ(Image(texture), c.loaded ? Prefix(data, kFrameBytes) : before) << c.length;
        // The pointer overload gets the same bytes with an explicit length and must reach the same
        // verdict as the array overload.
        EXPECT_EQ(m_LoadPointer(texture, ScriptingArrayElementPtr(data, 1, 0), static_cast<int32_t>(c.length)), c.loaded);
    }
    Self texture = Create();
    EXPECT_FALSE(m_LoadArray(texture, nullptr)) << "a null array passes no data";
    const std::vector<uint8_t> big(kFrameBytes, 1);
    EXPECT_FALSE(m_LoadPointer(texture, big.data(), -1)) << "a negative size is too little";
    // The buffer is large enough, so only the negative size can be the reason for refusal; an
    // image full of ones would mean the size had been ignored.
    EXPECT_NE(Image(texture), big);
}

// Managed code writes the raw data size through the pointer it gets: only an
// image of the texture has one.
TEST_F(Texture2DBindingsTest, WritableImageDataOnlyForAnImageOfTheTexture)
{
    const auto writable = InternalCall<void* (*)(Self, int32_t)>("ZerozaEngine.Texture2D::GetWritableImageData");
    Self texture = Create();
    EXPECT_EQ(writable(texture, 0), Native(texture).GetImageDataPointer(0));
    EXPECT_NE(writable(texture, 0), nullptr);
    // The texture has one image, so index 0 is the only valid one; one below, one above and a far
    // index all give null.
    for (const int32_t frame : {-1, 1, 1000})
        EXPECT_EQ(writable(texture, frame), nullptr) << frame;
    EXPECT_EQ(writable(Create(kTextureCreateNoStore), 0), nullptr);
}

// IntPtr.Zero with a size holds no bytes: nothing is read and the image stays as it was.
TEST_F(Texture2DBindingsTest, NullRawDataPointerIsRefused)
{
    // A crunched texture takes whatever byte count it is given, so a length check cannot reject
    // these calls. For the plain texture, 8192 and 8193 bytes would also pass on length. The null
    // pointer itself has to be the reason.
    for (const uint32_t flags : {0u, uint32_t(kTextureCreateCrunched)})
    {
        Self texture = Create(flags);
        // A known pattern is loaded first, so that a refused call which cleared the image would be
        // noticed.
        ASSERT_TRUE(m_LoadArray(texture, Bytes(kFrameBytes, 5))) << flags;
        const std::vector<uint8_t> before = Image(texture);
        for (const int32_t size : {1, int32_t(kFrameBytes), int32_t(kFrameBytes) + 1})
        {
            EXPECT_FALSE(m_LoadPointer(texture, nullptr, size)) << flags << " " << size;
            EXPECT_EQ(Image(texture), before) << flags << " " << size;
        }
    }
}

TEST_F(Texture2DBindingsTest, TextureWithoutCpuImageAcceptsAnyDataAndCopiesNothing)
{
    Self texture = Create(kTextureCreateNoStore);
    ASSERT_EQ(Native(texture).GetSharedTextureData(), nullptr);
    // Four bytes are far fewer than 8192, yet the load reports success because there is no image
    // to fill.
    EXPECT_TRUE(m_LoadArray(texture, Bytes(4, 0)));
    EXPECT_EQ(InternalCall<uint64_t (*)(Self)>("ZerozaEngine.Texture2D::GetRawImageDataSize")(texture), 0u);
}

TEST_F(Texture2DBindingsTest, CrunchedRawDataTakesTheGivenByteCount)
{
    Self texture = Create(kTextureCreateCrunched);
    auto rawSize = InternalCall<uint64_t (*)(Self)>("ZerozaEngine.Texture2D::GetRawImageDataSize");
    // The second length is shorter, which shows that the stored size follows the latest load
    // instead of only growing.
    for (size_t length : {size_t(100), size_t(40)})
    {
        ScriptingArrayPtr data = Bytes(length, 9);
        ASSERT_TRUE(m_LoadArray(texture, data)) << length;
        EXPECT_EQ(rawSize(texture), length) << "crunched data has no fixed size";
        EXPECT_EQ(Image(texture), Prefix(data, length));
    }
    // Once the CPU copy is released, the re-initialisation makes a new one.
    m_Apply(texture, false, true);
    ScriptingArrayPtr data = Bytes(24, 1);
    ASSERT_TRUE(m_LoadArray(texture, data));
    EXPECT_EQ(rawSize(texture), 24u);
}

TEST_F(Texture2DBindingsTest, FormatReadability)
{
    Self texture = Create();
    EXPECT_EQ(InternalCall<int32_t (*)(Self)>("ZerozaEngine.Texture2D::get_format")(texture), kRGBA32);
    EXPECT_TRUE(InternalCall<bool (*)(Self)>("ZerozaEngine.Texture2D::get_isReadable")(texture));
    // This getter is given a null receiver and still answers false, unlike the load call, which
    // raises for null.
    EXPECT_FALSE(InternalCall<bool (*)(Self)>("ZerozaEngine.Texture2D::get_vtOnly")(nullptr));
    m_Apply(texture, false, true);
    EXPECT_FALSE(InternalCall<bool (*)(Self)>("ZerozaEngine.Texture2D::get_isReadable")(texture));
}

TEST_F(Texture2DBindingsTest, NullOrDestroyedTextureRaisesBeforeAnyCopy)
{
    ScriptingArrayPtr data = Bytes(kFrameBytes, 0);
    // The second receiver is a wrapper with no native object attached, the state a script sees
    // after the texture is destroyed.
    for (Self receiver : {Self(nullptr), ScriptingObjectNew(ZerozaEngine::Object::StaticClass())})
    {
        const RaisedException raised = CatchManaged([&] { m_LoadArray(receiver, data); });
        EXPECT_EQ(raised.className, "NullReferenceException");
        EXPECT_EQ(raised.message, "");
    }
}
}

namespace
{
TEST_F(Texture2DBindingsTest, DrawTextureArgumentsCrossResolvedAndComeBackAsWrappers)
{
    Self texture = Create();
    ManagedDrawTextureArguments managed{};
    managed.plain.screenRect[2] = 64;
    managed.plain.borders[3] = 2;
    managed.plain.values[6][1] = 0.5f;
    managed.plain.smoothCorners = 7;
    managed.plain.pass = -1;
    managed.texture = texture;
    {
        // The constructor converts the managed arguments to native ones and the end of this block
        // writes them back, which is why the managed side is checked only after the closing brace.
        ScriptingDrawTextureArgument argument(&managed);
        DrawTextureArguments& native = argument.GetNative();
        EXPECT_EQ(static_cast<Object*>(native.texture), static_cast<Object*>(&Native(texture)));
        EXPECT_EQ(native.material, nullptr) << "null stays null";
        EXPECT_EQ(native.plain.smoothCorners, 1) << "the flag is normalised";
        EXPECT_EQ(native.plain.screenRect[2], 64);
        EXPECT_EQ(native.plain.borders[3], 2);
        EXPECT_EQ(native.plain.values[6][1], 0.5f);
        // What the draw changes goes back, the references as wrappers of the native pointers.
        native.plain.pass = 3;
        // Cleared so that finding the wrapper again after the block proves it was written back and
        // not merely left in place.
        managed.texture = nullptr;
    }
    EXPECT_EQ(managed.plain.pass, 3);
    // The normalised 1 is copied back too, replacing the 7 that was passed in.
    EXPECT_EQ(managed.plain.smoothCorners, 1);
    EXPECT_EQ(managed.texture, texture) << "the native texture comes back as its wrapper";
    EXPECT_EQ(managed.material, nullptr);
}
}

namespace
{
TEST_F(Texture2DBindingsTest, ThreadedCreationNeedsTheSwitchAndTheDevice)
{
    auto get = InternalCall<bool (*)()>("ZerozaEngine.Texture::get_allowThreadedTextureCreation");
    auto set = InternalCall<void (*)(bool)>("ZerozaEngine.Texture::set_allowThreadedTextureCreation");
    // The capability is shared state, so its value is kept here and put back at the end for later
    // tests.
    const bool deviceCould = GetGraphicsCaps().hasThreadedTextureCreation;
    GetGraphicsCaps().hasThreadedTextureCreation = true;
    EXPECT_TRUE(get()) << "allowed until a script forbids it";
    for (const bool device : {false, true})
    {
        GetGraphicsCaps().hasThreadedTextureCreation = device;
        for (const bool allowed : {false, true})
        {
            set(allowed);
            // Creation is allowed only when both agree: of the four combinations, just device true
            // with allowed true reads back as true.
            EXPECT_EQ(get(), allowed && device) << "device " << device << ", allowed " << allowed;
        }
    }
    set(true);
    GetGraphicsCaps().hasThreadedTextureCreation = deviceCould;
}
}
