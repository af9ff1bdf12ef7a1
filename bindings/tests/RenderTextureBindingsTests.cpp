/*
 * Drives the render texture and render target internal calls by their managed names and compares
 * the results with the native objects and with a device that records what it is told to bind.
 * Tests make textures through New, which keeps them for destruction at teardown, call the binding,
 * and then read the native descriptor, the device's active targets or the exception caught by
 * CatchManaged. One device serves a whole test, so table-driven tests reset the target or the
 * recorded lists before a case where an earlier one could hide a wrong result. Buffers taken from
 * a texture name one particular creation of it, which makes the order of create, release and take
 * matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/ManagedRuntimeStart.h"
#include "bindings/tests/RenderingManagedTypes.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/context/immediate/RenderTargetBinding.h"
#include "scripting/calls/tests/TakeExceptionMessage.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using Self = ScriptingObjectPtr;

// Adds the class prefix, so "get_width" looks up "ZerozaEngine.RenderTexture::get_width". Calls of
// the Graphics class have another prefix and go to InternalCall directly.
template<typename Function>
Function Call(const char* name)
{
    return InternalCall<Function>((std::string("ZerozaEngine.RenderTexture::") + name).c_str());
}

// Remembers the random-write texture bound at each index.
class RandomWriteDevice : public RenderTargetDevice
{
public:
    // Indices are stored as they come, without a range check, so a test can see that -1 or 8 was
    // passed on to the device.
    void SetRandomWriteTargetTexture(int32_t index, TextureID texture) override { randomWrites.emplace_back(index, uint32_t(texture)); }
    void SetRandomWriteTargetBuffer(int32_t index, GfxBufferID buffer) override { randomWriteBuffers.emplace_back(index, uint32_t(buffer)); }
    // Here the pair starts with the buffer's ID and ends with the new counter value, whereas the
    // two lists above start with the slot index.
    void SetBufferCounterValue(GfxBufferID buffer, uint32_t value) override { counterResets.emplace_back(uint32_t(buffer), value); }
    void ClearRandomWriteTargets() override { ++randomWriteClears; }
    std::vector<std::pair<int32_t, uint32_t>> randomWrites, randomWriteBuffers, counterResets;
    int32_t randomWriteClears = 0;
};

// Keeps the textures, the device and the changed capabilities of one test together, so that a test
// can alter any of them and leave nothing behind for the next.
class RenderTextureBindingsTest : public ScriptingTest
{
protected:
    // The classes' start-up: render textures find themselves by surface.
    static void SetUpTestSuite() { ManagedRuntimeStart::Start(); }
    void SetUp() override
    {
        ScriptingTest::SetUp();
        // A full copy, since tests raise single capabilities on top of the ones filled in here.
        // TearDown writes the copy back.
        m_SavedCaps = GetGraphicsCaps();
        FillLavapipeCaps(GetGraphicsCaps());
    }
    void TearDown() override
    {
        // Each wrapper in the list must still have its native texture at this point. A test that
        // destroys one itself has to take it off the list first.
        for (Self managed : m_Created)
            Object::DestroyAndUnregister(Native(managed));
        GetGraphicsCaps() = m_SavedCaps;
        ScriptingTest::TearDown();
    }

    // A texture made the way the managed constructor makes it.
    Self New()
    {
        // A plain Object wrapper is enough, because the binding only needs somewhere to store the
        // native pointer. Internal_Create fills it in and Native reads it back.
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        Call<void (*)(Self)>("Internal_Create")(managed);
        m_Created.push_back(managed);
        return managed;
    }
    static RenderTexture* Native(Self managed) { return static_cast<RenderTexture*>(GetCachedPtrFromScriptingWrapper(managed)); }

    // The colour buffers of `count` new textures, and the depth buffer of the first.
    rt::Array<ZerozaEngine::RenderBuffer> ColourBuffersOfNewTextures(int64_t count, ZerozaEngine::RenderBuffer& depth)
    {
        auto colors = rt::Array<ZerozaEngine::RenderBuffer>::New(count);
        for (int64_t i = 0; i < count; ++i)
        {
            Self texture = New();
            // Asking for the buffer also creates the texture's surfaces, so every element ends up
            // with a real surface pointer although Create is never called here.
            Call<void (*)(Self, ZerozaEngine::RenderBuffer*)>("GetColorBuffer_Injected")(texture, &colors[i]);
            if (i == 0)
            {
                Call<void (*)(Self, ZerozaEngine::RenderBuffer*)>("GetDepthBuffer_Injected")(texture, &depth);
            }
        }
        return colors;
    }

    RandomWriteDevice m_Device;
    // Must follow m_Device, which it refers to: members are destroyed in reverse order, so the
    // device stops being current before it goes away.
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};
    GraphicsCaps m_SavedCaps;
    std::vector<Self> m_Created;
};
} // namespace

TEST_F(RenderTextureBindingsTest, ScriptTextureIsEditedUntilCreatedThenRefusesChanges)
{
    Self texture = New();
    ASSERT_NE(Native(texture), nullptr);
    // The constructor call marks the texture as made by a script, a flag that the descriptor test
    // below has to allow for.
    EXPECT_TRUE(Native(texture)->GetDescriptor().HasFlag(kRTFlagCreatedFromScript));
    EXPECT_FALSE(Call<bool (*)(Self)>("IsCreated")(texture)) << "the constructor makes no surfaces";

    Call<void (*)(Self, int32_t)>("set_width")(texture, 32);
    Call<void (*)(Self, bool)>("set_useMipMap")(texture, true);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_width")(texture), 32);
    EXPECT_TRUE(Call<bool (*)(Self)>("get_useMipMap")(texture));
    ASSERT_TRUE(Call<bool (*)(Self)>("Create")(texture));
    EXPECT_TRUE(Call<bool (*)(Self)>("IsCreated")(texture));

    // The surfaces exist now, so this change is refused. It raises nothing: the width stays 32 and
    // a single message is logged.
    Call<void (*)(Self, int32_t)>("set_width")(texture, 16);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_width")(texture), 32);
    EXPECT_EQ(CountLogs("Setting width of already created render texture is not supported!"), 1);

    Call<void (*)(Self)>("Release")(texture);
    EXPECT_FALSE(Call<bool (*)(Self)>("IsCreated")(texture));
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_width")(texture), 32) << "release keeps the descriptor";
}

TEST_F(RenderTextureBindingsTest, DescriptorCrossesWhole)
{
    Self texture = New();
    RenderTextureDescriptor written;
    // Gives the fields that the test doesn't set defined values, because the comparison at the end
    // covers the whole structure.
    InitRenderTextureDesc(written);
    written.width = 48;
    written.height = 24;
    written.antiAliasing = 4;
    Call<void (*)(Self, const RenderTextureDescriptor*)>("SetRenderTextureDescriptor_Injected")(texture, &written);
    RenderTextureDescriptor read{};
    Call<void (*)(Self, RenderTextureDescriptor*)>("GetDescriptor_Injected")(texture, &read);
    // What is read back carries the script flag of the constructor, so the expected descriptor
    // gets it too before the two are compared.
    written.flags |= kRTFlagCreatedFromScript;
    EXPECT_EQ(read, written);
}

TEST_F(RenderTextureBindingsTest, ActiveTargetAndTemporariesCrossTheRuntime)
{
    Self texture = New();
    Call<void (*)(Self)>("SetActive")(texture);
    EXPECT_TRUE(Native(texture)->IsCreated()) << "binding creates it";
    EXPECT_EQ(m_Device.active.color[0], Native(texture)->GetColorSurface());
    // Null selects the back buffer. GetActive then returns null as well, so a script can hand its
    // result straight back to SetActive.
    Call<void (*)(Self)>("SetActive")(nullptr);
    EXPECT_EQ(m_Device.active.color[0], m_Device.GetBackBufferColorSurface());
    EXPECT_EQ(Call<Self (*)()>("GetActive")(), nullptr) << "the back buffer is no render texture";

    // Temporaries come from this manager, so it has to exist before the first request. It lives
    // only for this part of the test.
    RenderBufferManager::Create();
    RenderTextureDescriptor request;
    InitRenderTextureDesc(request);
    const auto getTemporary = Call<Self (*)(const RenderTextureDescriptor*)>("GetTemporary_Internal_Injected");
    Self temporary = getTemporary(&request);
    ASSERT_NE(temporary, nullptr);
    Call<void (*)(Self)>("ReleaseTemporary")(temporary);
    // The same description after a release gives back the same managed object, which shows that
    // the pooled texture keeps its wrapper instead of getting a new one.
    EXPECT_EQ(getTemporary(&request), temporary);
    // The temporary never went through New, so the fixture doesn't know it and the manager has to
    // go here, while the device is still current.
    RenderBufferManager::Destroy();
}

// The active buffers name the bound texture (none for the screen) and the
// device's bound surfaces, and bind that texture again when handed back.
TEST_F(RenderTextureBindingsTest, GraphicsActiveBuffersNameWhatIsBound)
{
    const auto activeColor = InternalCall<void (*)(ScriptingRenderBuffer*)>("ZerozaEngine.Graphics::GetActiveColorBuffer_Injected");
    const auto activeDepth = InternalCall<void (*)(ScriptingRenderBuffer*)>("ZerozaEngine.Graphics::GetActiveDepthBuffer_Injected");
    const auto bind = InternalCall<void (*)(const ScriptingRenderBuffer*, const ScriptingRenderBuffer*, int32_t, int32_t, int32_t)>(
        "ZerozaEngine.Graphics::Internal_SetRTSimple_Injected");
    ASSERT_NE(activeColor, nullptr);
    ASSERT_NE(activeDepth, nullptr);
    Self texture = New();
    // Creating, releasing and creating again moves the texture past its first creation. A getter
    // that reported a fixed creation would then fail the IsCurrentRenderBuffer checks.
    Native(texture)->Create();
    Native(texture)->Release();
    Native(texture)->Create(); // a later creation than the first
    struct Case
    {
        const char* name;
        Self active;
        int32_t instanceID;
        RenderSurfaceBase* color;
        RenderSurfaceBase* depth;
    };
    // The screen row expects instance ID 0 along with the back buffer's surfaces, so a buffer of
    // the screen differs from one of a texture in both respects.
    const Case cases[] = {
        {"screen", nullptr, 0, m_Device.GetBackBufferColorSurface(), m_Device.GetBackBufferDepthSurface()},
        {"texture", texture, Native(texture)->GetInstanceID(), Native(texture)->GetColorSurface(), Native(texture)->GetDepthSurface()},
    };
    for (const Case& c : cases)
    {
        Call<void (*)(Self)>("SetActive")(c.active);
        // Starts from values that the rows don't expect, so a getter that wrote nothing would be
        // caught by the ID and surface checks.
        ScriptingRenderBuffer color{-1, 7, nullptr}, depth{-1, 7, nullptr};
        activeColor(&color);
        activeDepth(&depth);
        EXPECT_EQ(color.renderTextureInstanceID, c.instanceID) << c.name;
        EXPECT_EQ(depth.renderTextureInstanceID, c.instanceID) << c.name;
        EXPECT_EQ(color.surface, c.color) << c.name;
        EXPECT_EQ(depth.surface, c.depth) << c.name;
        EXPECT_TRUE(IsCurrentRenderBuffer(color)) << c.name;
        EXPECT_TRUE(IsCurrentRenderBuffer(depth)) << c.name;
        // Switches to the other target first: the texture in the screen's case, the screen in the
        // texture's. Without this the last check would hold even if bind did nothing.
        Call<void (*)(Self)>("SetActive")(c.active == nullptr ? texture : nullptr);
        const RaisedException raised = CatchManaged([&] { bind(&color, &depth, 0, -1, 0); });
        EXPECT_EQ(raised.className, "") << c.name;
        EXPECT_EQ(m_Device.active.color[0], c.color) << c.name;
    }
}

TEST_F(RenderTextureBindingsTest, ConstructorWithoutAManagedObjectRaisesAndMakesNoTexture)
{
    dynamic_array<Object*> before(MemLabelId::TempAlloc), after(MemLabelId::TempAlloc);
    // The objects are counted before and after the call, so a native texture that was created and
    // then abandoned on the error path would show up as one too many.
    Object::FindObjectsOfType(RenderTexture::GetTypeInfo(), before, false);
    EXPECT_EQ(CatchManaged([] { Call<void (*)(Self)>("Internal_Create")(nullptr); }).className, "NullReferenceException");
    Object::FindObjectsOfType(RenderTexture::GetTypeInfo(), after, false);
    EXPECT_EQ(after.size(), before.size()) << "nothing to bind a texture to";
}

TEST_F(RenderTextureBindingsTest, DestroyedReceiverRaisesNullReference)
{
    for (const char* name : {"get_width", "IsCreated"})
    {
        const RaisedException raised = CatchManaged([&] { Call<int32_t (*)(Self)>(name)(nullptr); });
        EXPECT_EQ(raised.className, "NullReferenceException") << name;
    }
    using Buffer = ZerozaEngine::RenderBuffer;
    // The members have different signatures, so each is wrapped in a function that takes only the
    // receiver. Results are dropped, since the exception is all that counts here.
    const std::pair<const char*, std::function<void(Self)>> members[] = {
        {"get_depth", [](Self s) { Call<int32_t (*)(Self)>("get_depth")(s); }},
        {"set_depth", [](Self s) { Call<void (*)(Self, int32_t)>("set_depth")(s, 24); }},
        {"GetIsPowerOfTwo", [](Self s) { Call<bool (*)(Self)>("GetIsPowerOfTwo")(s); }},
        {"MarkRestoreExpected", [](Self s) { Call<void (*)(Self)>("MarkRestoreExpected")(s); }},
        {"GetColorBuffer_Injected", [](Self s) { Buffer b{}; Call<void (*)(Self, Buffer*)>("GetColorBuffer_Injected")(s, &b); }},
        {"GetDepthBuffer_Injected", [](Self s) { Buffer b{}; Call<void (*)(Self, Buffer*)>("GetDepthBuffer_Injected")(s, &b); }},
    };
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        // Tries both ways a receiver can be without a native object: a null reference, and a
        // managed object whose native side is gone. Scripts see the same exception for both.
        for (Self receiver : {Self(nullptr), DetachedManagedObject()})
            EXPECT_EQ(CatchManaged([&] { call(receiver); }).className, "NullReferenceException") << name;
    }

    // A missing target is nothing to resolve into, not a refusal.
    Self texture = New();
    for (Self target : {Self(nullptr), DetachedManagedObject()})
        EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self, Self)>("ResolveAATo")(texture, target); }).className, "");
}

TEST_F(RenderTextureBindingsTest, EquirectConversionRaisesForBadArguments)
{
    const auto convert = Call<void (*)(Self, Self, int32_t)>("ConvertToEquirect");
    const auto setDimension = Call<void (*)(Self, int32_t)>("set_dimension");
    Self flat = New();
    Self cube = New();
    // Only this one becomes a cube. The other keeps the dimension it was made with, which serves
    // as the wrong source in the first row.
    setDimension(cube, kTexDimCube);
    struct Case
    {
        Self source, target;
        const char* className;
        const char* message;
    };
    // Each row gets one check further. The flat pair fails on its source, the cube pair passes
    // that and fails on its target, and the last has a good source but no target at all.
    const Case cases[] = {
        {flat, flat, "ArgumentException", "RenderTexture.ConvertToEquirect failed; source renderTexture dimension must be Cube."},
        {cube, cube, "ArgumentException", "RenderTexture.ConvertToEquirect failed; target renderTexture dimension must be 2D."},
        {cube, nullptr, "ArgumentNullException", nullptr},
    };
    for (const Case& c : cases)
    {
        const RaisedException raised = CatchManaged([&] { convert(c.source, c.target, 0); });
        EXPECT_EQ(raised.className, c.className);
        // A row without a message is compared by parameter name instead. The null target therefore
        // has to be reported as "equirect", while the other two rows compare their full text.
        EXPECT_EQ(c.message != nullptr ? raised.message : raised.paramName, c.message != nullptr ? c.message : "equirect");
    }
}

TEST_F(RenderTextureBindingsTest, GlobalShaderPropertyBindsTheTextureByName)
{
    // The keyword space may already exist in this process, so it is cleaned up at the end only if
    // it was made here.
    const bool ownsSpace = GetGlobalShaderKeywordSpace() == nullptr;
    if (ownsSpace)
        InitGlobalShaderKeywordSpace();
    // The name table has to be there before any FastPropertyName is built, including the one used
    // for the lookup below.
    InitPropertyNameTable();
    GlobalShaderState* global = CreateGlobalShaderState();
    const auto setGlobal = Call<void (*)(Self, ScriptingStringPtr)>("SetGlobalShaderProperty");
    Self texture = New();
    ASSERT_TRUE(Call<bool (*)(Self)>("Create")(texture));

    setGlobal(texture, ScriptingStringNew("_Grabbed"));
    EXPECT_EQ(global->GetTexture(FastPropertyName("_Grabbed")), Native(texture));
    // Counted after the first property is in place, so that a property added for the null name
    // would change the number.
    const int32_t count = global->GetPropertyCount();
    setGlobal(texture, nullptr);
    EXPECT_EQ(global->GetPropertyCount(), count) << "a null name sets nothing";

    // Goes before the keyword space, in reverse order of creation, and before the fixture destroys
    // the texture that the state still names.
    DestroyGlobalShaderState();
    if (ownsSpace)
        CleanupGlobalShaderKeywordSpace();
}

TEST_F(RenderTextureBindingsTest, PowerOfTwoHoldsWhenEachSideHasAtMostOneBit)
{
    struct Case
    {
        int32_t width, height;
        bool powerOfTwo;
    };
    // Zero has no bit set and so counts as a power of two: 0 by 1 passes. 6 is 110 in binary, with
    // two bits, so 6 by 8 fails. The rows 3 by 4 and 4 by 3 fail on one side each, which shows
    // that both sides are tested.
    const Case cases[] = {{0, 1, true}, {3, 4, false}, {4, 3, false}, {256, 64, true}, {1, 1, true}, {6, 8, false}};
    // One texture can take every size because it is never created, and its size stays open to
    // changes until then.
    Self texture = New();
    for (const Case& c : cases)
    {
        Call<void (*)(Self, int32_t)>("set_width")(texture, c.width);
        Call<void (*)(Self, int32_t)>("set_height")(texture, c.height);
        EXPECT_EQ(Call<bool (*)(Self)>("GetIsPowerOfTwo")(texture), c.powerOfTwo) << c.width << " by " << c.height;
    }
}

TEST_F(RenderTextureBindingsTest, DepthBitsChooseTheDepthFormat)
{
    struct Case
    {
        int32_t bits;
        GraphicsFormat format;
        int32_t readBack;
    };
    // This device renders no 24-bit depth without stencil: 24 bits take its default depth format.
    const Case cases[] = {{0, kGraphicsFormatNone, 0}, {16, GraphicsFormat(90), 16}, {24, GraphicsFormat(92), 24}, {32, GraphicsFormat(94), 32}};
    Self texture = New();
    for (const Case& c : cases)
    {
        Call<void (*)(Self, int32_t)>("set_depth")(texture, c.bits);
        EXPECT_EQ(Native(texture)->GetDescriptor().depthStencilFormat, c.format) << c.bits;
        EXPECT_EQ(Call<int32_t (*)(Self)>("get_depth")(texture), c.readBack) << c.bits;
    }
}

TEST_F(RenderTextureBindingsTest, BufferGettersCreateTheTextureFirst)
{
    using Buffer = ZerozaEngine::RenderBuffer;
    struct Case
    {
        const char* name;
        // A pointer to the matching accessor lets one loop compare each getter with its own
        // surface, so colour and depth can't be mixed up unnoticed.
        RenderSurfaceBase* (RenderTexture::*surface)() const;
    };
    const Case cases[] = {{"GetColorBuffer_Injected", &RenderTexture::GetColorSurface}, {"GetDepthBuffer_Injected", &RenderTexture::GetDepthSurface}};
    for (const Case& c : cases)
    {
        // Each getter gets a fresh texture. With a shared one, the first getter would already have
        // created it and the second would prove nothing.
        Self texture = New();
        Buffer buffer{};
        Call<void (*)(Self, Buffer*)>(c.name)(texture, &buffer);
        RenderTexture& native = *Native(texture);
        ASSERT_TRUE(native.IsCreated()) << c.name;
        ASSERT_NE((native.*c.surface)(), nullptr) << c.name;
        EXPECT_EQ(buffer.m_RenderTextureInstanceID, native.GetInstanceID()) << c.name;
        // The managed buffer holds the surface's address as an integer, so it is compared in that
        // form. The ID above says which texture the address belongs to.
        EXPECT_EQ(buffer.m_BufferPtr, intptr_t((native.*c.surface)())) << c.name;
    }
}

TEST_F(RenderTextureBindingsTest, MarkRestoreExpectedLeavesALiveTextureAlone)
{
    Self texture = New();
    // Taken before the call, so any change to the descriptor shows. The texture has no surfaces
    // yet either, and the call must not create them.
    const RenderTextureDescriptor before = Native(texture)->GetDescriptor();
    EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self)>("MarkRestoreExpected")(texture); }).className, "");
    EXPECT_EQ(Native(texture)->GetDescriptor(), before);
    EXPECT_FALSE(Native(texture)->IsCreated());
}

// A RenderBuffer names the texture's creation it was taken from: when the texture is
// released and created again its new surfaces may get the old records' addresses
// (the device here hands them out again), and the old buffer must not pass for them.
TEST_F(RenderTextureBindingsTest, BufferTakenBeforeTheTextureWasRecreatedAtTheSameAddressesBindsNothing)
{
    using Buffer = ZerozaEngine::RenderBuffer;
    // Reads the buffer in its managed layout and copies it byte for byte into the native
    // structure, the way the binding would see it. The assertion stops the build if the two sizes
    // ever drift apart.
    const auto take = [](const char* getter, Self texture) {
        Buffer managed{};
        Call<void (*)(Self, Buffer*)>(getter)(texture, &managed);
        ScriptingRenderBuffer buffer;
        static_assert(sizeof(managed) == sizeof(buffer), "the managed RenderBuffer's size");
        std::memcpy(static_cast<void*>(&buffer), &managed, sizeof(buffer));
        return buffer;
    };
    // Makes the device give released surfaces out again, so that a new creation can have the same
    // addresses as the old one.
    m_Device.recycleSurfaces = true;
    struct Case
    {
        bool staleColor, staleDepth;
        const char* message;
    };
    const Case cases[] = {
        {true, false, "Graphics.SetRenderTarget called with bad color RenderBuffer."},
        {false, true, "Graphics.SetRenderTarget called with bad depth RenderBuffer."},
        {false, false, ""},
    };
    for (const Case& c : cases)
    {
        Self texture = New();
        // Both buffers belong to the first creation. The first call makes the surfaces, and the
        // second finds them already there.
        ScriptingRenderBuffer color = take("GetColorBuffer_Injected", texture), depth = take("GetDepthBuffer_Injected", texture);
        RenderTexture& native = *Native(texture);
        native.Release();
        ASSERT_TRUE(native.Create());
        // Accepts either old address, as the recycled records may come back in the other order. If
        // neither matched, the case would only show that a different address is refused.
        ASSERT_TRUE(native.GetColorSurface() == color.surface || native.GetColorSurface() == depth.surface) << "the records came back";
        if (!c.staleColor)
        {
            // Taken again from the new creation, so that in the first two rows exactly one buffer
            // is out of date and the message has to name that one.
            color = take("GetColorBuffer_Injected", texture);
        }
        if (!c.staleDepth)
        {
            depth = take("GetDepthBuffer_Injected", texture);
        }
        // Starts from the back buffer, so a refused call can be recognised by the back buffer
        // still being there.
        SetNullRenderTarget();
        ScriptingExceptionPtr exception;
        // Called natively and not through a binding, so the error comes back in the exception
        // argument and nothing is raised.
        SetRenderTargetSimple(color, depth, 0, -1, 0, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception), c.message);
        const bool bound = c.message[0] == '\0';
        EXPECT_EQ(m_Device.active.color[0], bound ? native.GetColorSurface() : m_Device.GetBackBufferColorSurface()) << c.message;
        EXPECT_EQ(m_Device.active.depth, bound ? native.GetDepthSurface() : m_Device.GetBackBufferDepthSurface()) << c.message;
        // Unbinds the texture, so that the next round and the teardown don't start with it still
        // active.
        SetNullRenderTarget();
    }
}

// Graphics.SetRenderTarget with its actions reads one load and one store action
// per colour it binds: arrays shorter than the colours are refused before any
// action is read, and nothing is bound; honest arrays bind each colour with its own.
TEST_F(RenderTextureBindingsTest, FullSetupRefusesActionArraysShorterThanItsColors)
{
    using Buffer = ZerozaEngine::RenderBuffer;
    using BindingTestTypes::Arr;
    const auto fullSetup = InternalCall<void (*)(Arr, const Buffer*, int32_t, int32_t, int32_t, Arr, Arr, int32_t, int32_t)>(
        "ZerozaEngine.Graphics::Internal_SetMRTFullSetup_Injected");
    ASSERT_NE(fullSetup, nullptr);
    Buffer depth{};
    auto colors = ColourBuffersOfNewTextures(2, depth);
    // Puts 0 first and the given value in all later places. With two colours, the second one shows
    // whether it got its own action or a copy of the first.
    const auto actions = [](int64_t length, int32_t value) {
        auto array = rt::Array<int32_t>::New(length);
        for (int64_t i = 0; i < length; ++i)
            array[i] = i == 0 ? 0 : value;
        return array;
    };
    struct Case
    {
        const char* name;
        int64_t loads, stores; // -1: a null array
        const char* className;
        const char* message;
        const char* paramName;
    };
    const Case cases[] = {
        {"one load for two colours", 1, 2, "ArgumentException", "Graphics.SetRenderTarget called with 1 color load actions for 2 color RenderBuffers.", ""},
        {"no stores for two colours", 2, 0, "ArgumentException", "Graphics.SetRenderTarget called with 0 color store actions for 2 color RenderBuffers.", ""},
        {"null loads", -1, 2, "ArgumentNullException", nullptr, "colorLA"},
        {"null stores", 2, -1, "ArgumentNullException", nullptr, "colorSA"},
        {"an action for each colour", 2, 2, "", "", ""},
        {"more actions than colours", 3, 3, "", "", ""},
    };
    for (const Case& c : cases)
    {
        SetNullRenderTarget();
        // An array can't have a length of -1, so a null row still builds an empty one here and the
        // call below passes null in its place.
        auto loads = actions(std::max<int64_t>(c.loads, 0), 2);
        auto stores = actions(std::max<int64_t>(c.stores, 0), 3);
        const RaisedException raised = CatchManaged([&] {
            fullSetup(colors.get(), &depth, 0, -1, 0, c.loads < 0 ? nullptr : loads.get(), c.stores < 0 ? nullptr : stores.get(), 0, 0);
        });
        EXPECT_EQ(raised.className, c.className) << c.name;
        // The null rows leave the text open and are checked by parameter name. An empty text is
        // still compared, so the successful rows must raise no message.
        if (c.message != nullptr)
        {
            EXPECT_EQ(raised.message, c.message) << c.name;
        }
        EXPECT_EQ(raised.paramName, c.paramName) << c.name;
        const bool bound = c.className[0] == '\0';
        // The reset before the call leaves one colour, the back buffer's, and nothing in the
        // second place. A refused row must still show exactly that, while a bound row shows two
        // colours.
        EXPECT_EQ(m_Device.active.colorCount, bound ? 2 : 1) << c.name;
        EXPECT_EQ(m_Device.active.color[1], bound ? reinterpret_cast<RenderSurfaceBase*>(colors[1].m_BufferPtr) : nullptr) << c.name;
        if (bound)
        {
            // Index 1 holds the 2 and the 3 that were put into the arrays for loads and stores. If
            // the first element were used for both colours, this would read 0.
            EXPECT_EQ(m_Device.active.colorLoadAction[1], 2) << c.name;
            EXPECT_EQ(m_Device.active.colorStoreAction[1], 3) << c.name;
        }
    }
    SetNullRenderTarget();
}

// The bound actions are bytes: a value outside its enumeration would alias
// another action (257 would clear), so it is refused and nothing is bound.
TEST_F(RenderTextureBindingsTest, FullSetupRefusesActionsOutsideTheirEnumerations)
{
    using Buffer = ZerozaEngine::RenderBuffer;
    using BindingTestTypes::Arr;
    const auto fullSetup = InternalCall<void (*)(Arr, const Buffer*, int32_t, int32_t, int32_t, Arr, Arr, int32_t, int32_t)>(
        "ZerozaEngine.Graphics::Internal_SetMRTFullSetup_Injected");
    Buffer depth{};
    auto colors = ColourBuffersOfNewTextures(2, depth);
    struct Case
    {
        const char* name;
        int32_t colorLoad, colorStore, depthLoad, depthStore;
        const char* message; // empty: bound
    };
    // The numbers are picked by what a byte would make of them. 259 would become 3, a valid store
    // action, so only a check of the full value can refuse it. The store value 4 is one past the
    // last action and fits in a byte, which tests the upper limit itself.
    const Case cases[] = {
        {"the last action of each enumeration", 2, 3, 2, 3, ""},
        {"a colour load past a byte", 257, 0, 0, 0, "Invalid RenderBufferLoadAction value 257."},
        {"a negative colour load", -1, 0, 0, 0, "Invalid RenderBufferLoadAction value -1."},
        {"a colour store just past the enumeration", 0, 4, 0, 0, "Invalid RenderBufferStoreAction value 4."},
        {"a depth load past a byte", 0, 0, 257, 0, "Invalid RenderBufferLoadAction value 257."},
        {"a depth store past a byte", 0, 0, 0, 259, "Invalid RenderBufferStoreAction value 259."},
    };
    for (const Case& c : cases)
    {
        SetNullRenderTarget();
        auto loads = rt::Array<int32_t>::New(2);
        auto stores = rt::Array<int32_t>::New(2);
        // The value under test goes into the second place, so a check that looked only at the
        // first element would let it through.
        loads[1] = c.colorLoad;
        stores[1] = c.colorStore;
        const RaisedException raised = CatchManaged(
            [&] { fullSetup(colors.get(), &depth, 0, -1, 0, loads.get(), stores.get(), c.depthLoad, c.depthStore); });
        const bool bound = c.message[0] == '\0';
        EXPECT_EQ(raised.className, bound ? "" : "ArgumentException") << c.name;
        EXPECT_EQ(raised.message, c.message) << c.name;
        EXPECT_EQ(m_Device.active.colorCount, bound ? 2 : 1) << c.name;
        if (bound)
        {
            // The constants can be named here because a single row binds, the one with 2 as its
            // colour load and 3 as its colour store.
            EXPECT_EQ(m_Device.active.colorLoadAction[1], kRenderLoadDontCare) << c.name;
            EXPECT_EQ(m_Device.active.colorStoreAction[1], kRenderStoreDontCare) << c.name;
        }
    }
    SetNullRenderTarget();
}

// Colour buffers and actions are read in place: an array of another element
// type would be read past its end, so it is refused and nothing is bound.
TEST_F(RenderTextureBindingsTest, GraphicsRenderTargetArraysOfAnotherElementTypeAreRefused)
{
    using Buffer = ZerozaEngine::RenderBuffer;
    using BindingTestTypes::Arr;
    const auto multiple = InternalCall<void (*)(Arr, const Buffer*, int32_t, int32_t, int32_t)>(
        "ZerozaEngine.Graphics::Internal_SetMRTSimple_Injected");
    const auto fullSetup = InternalCall<void (*)(Arr, const Buffer*, int32_t, int32_t, int32_t, Arr, Arr, int32_t, int32_t)>(
        "ZerozaEngine.Graphics::Internal_SetMRTFullSetup_Injected");
    Buffer depth{};
    auto colors = ColourBuffersOfNewTextures(2, depth);
    // A valid array for the arguments that aren't being tested, so each full setup row has just
    // one wrong array and the message must name it.
    auto actions = rt::Array<int32_t>::New(2);
    // Eight floats take as many bytes as the two vectors below, so the byte length alone doesn't
    // give this array away.
    auto floats = rt::Array<float>::New(8);
    // Of a buffer's size: read as buffers, the first would be the screen's with a surface made of two floats.
    auto vectors = rt::Array<ZerozaEngine::Vector4>::New(2);
    for (int64_t i = 0; i < 2; ++i)
        vectors[i] = {0, 0, 1, 1};
    struct Case
    {
        const char* name;
        // The calls capture the local arrays by reference and run later in the loop, so those
        // arrays must stay alive until it ends.
        std::function<void()> call;
        const char* array;
    };
    // The last two rows pass the colour array as actions. It has two elements, just the number
    // needed, so the length check can't refuse it and only the element type can.
    const Case cases[] = {
        {"colours as floats", [&] { multiple(floats.get(), &depth, 0, -1, 0); }, "'color'"},
        {"full setup colours as floats", [&] { fullSetup(floats.get(), &depth, 0, -1, 0, actions.get(), actions.get(), 0, 0); }, "'color'"},
        {"colours as vectors", [&] { multiple(vectors.get(), &depth, 0, -1, 0); }, "'color'"},
        {"full setup colours as vectors", [&] { fullSetup(vectors.get(), &depth, 0, -1, 0, actions.get(), actions.get(), 0, 0); }, "'color'"},
        {"load actions as buffers", [&] { fullSetup(colors.get(), &depth, 0, -1, 0, colors.get(), actions.get(), 0, 0); }, "'colorLA'"},
        {"store actions as buffers", [&] { fullSetup(colors.get(), &depth, 0, -1, 0, actions.get(), colors.get(), 0, 0); }, "'colorSA'"},
    };
    for (const Case& c : cases)
    {
        SetNullRenderTarget();
        const RaisedException raised = CatchManaged(c.call);
        EXPECT_EQ(raised.className, "ArgumentException") << c.name;
        // Only the quoted parameter name is looked for, which leaves the rest of the wording free
        // to change.
        EXPECT_NE(raised.message.find(c.array), std::string::npos) << c.name << ": " << raised.message;
        EXPECT_EQ(m_Device.active.colorCount, 1) << c.name;
        EXPECT_EQ(m_Device.active.color[0], m_Device.GetBackBufferColorSurface()) << c.name;
    }
}

// The render-target calls of the managed Graphics class without actions take
// the surfaces' pending ones, refuse a missing colour array by name, a bad
// buffer with the binding's message, and bind at most eight colours.
TEST_F(RenderTextureBindingsTest, GraphicsRenderTargetCallsCheckTheirBuffers)
{
    using Buffer = ZerozaEngine::RenderBuffer;
    using BindingTestTypes::Arr;
    const auto simple = InternalCall<void (*)(const Buffer*, const Buffer*, int32_t, int32_t, int32_t)>(
        "ZerozaEngine.Graphics::Internal_SetRTSimple_Injected");
    const auto multiple = InternalCall<void (*)(Arr, const Buffer*, int32_t, int32_t, int32_t)>(
        "ZerozaEngine.Graphics::Internal_SetMRTSimple_Injected");
    const auto setNull = InternalCall<void (*)()>("ZerozaEngine.Graphics::Internal_SetNullRT");
    ASSERT_NE(simple, nullptr);
    ASSERT_NE(multiple, nullptr);
    ASSERT_NE(setNull, nullptr);

    Buffer depth{};
    // Nine textures, one more than can be bound together, so the last row can show that the extra
    // colour is dropped without an exception.
    auto colors = ColourBuffersOfNewTextures(9, depth);
    auto* first = reinterpret_cast<RenderSurfaceBase*>(colors[0].m_BufferPtr);
    ASSERT_NE(first, nullptr);
    Buffer screen{}, none{};
    // Stands for the screen through instance ID 0 and the back buffer's surface. The other buffer
    // stays all zero and so has no surface at all.
    screen.m_BufferPtr = reinterpret_cast<intptr_t>(m_Device.GetBackBufferColorSurface());
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* className;
        const char* message; // null: not compared
        int32_t colorCount;  // bound after the call; 1 with the back buffer left as it was
    };
    const Case cases[] = {
        {"one colour", [&] { simple(&colors[0], &depth, 0, -1, 0); }, "", "", 1},
        {"a colour without a surface", [&] { simple(&none, &depth, 0, -1, 0); }, "ArgumentException",
         "Graphics.SetRenderTarget called with bad color RenderBuffer.", 1},
        {"a screen colour with a texture's depth", [&] { simple(&screen, &depth, 0, -1, 0); }, "ArgumentException",
         "Graphics.SetRenderTarget called with color RenderBuffer from screen and depth RenderBuffer from RenderTexture", 1},
        {"a null colour array", [&] { multiple(nullptr, &depth, 0, -1, 0); }, "ArgumentNullException", nullptr, 1},
        {"an empty colour array", [&] { multiple(rt::Array<Buffer>::New(0).get(), &depth, 0, -1, 0); }, "ArgumentException",
         "Graphics.SetRenderTarget called with empty (or null) color RenderBuffer array.", 1},
        {"nine colours", [&] { multiple(colors.get(), &depth, 0, -1, 0); }, "", "", 8},
    };
    for (const Case& c : cases)
    {
        setNull();
        // Sets the pending action on the surface itself, since these calls have no action
        // arguments. Finding it on the device after a bind shows that it was taken from there.
        first->loadAction = kRenderLoadClear;
        const RaisedException raised = CatchManaged(c.call);
        EXPECT_EQ(raised.className, c.className) << c.name;
        if (c.message != nullptr)
        {
            EXPECT_EQ(raised.message, c.message) << c.name;
        }
        const bool bound = c.className[0] == '\0';
        EXPECT_EQ(m_Device.active.colorCount, c.colorCount) << c.name;
        // The first colour is the same in both successful rows, so one comparison serves for the
        // single bind and for the nine that are cut to eight.
        EXPECT_EQ(m_Device.active.color[0], bound ? first : m_Device.GetBackBufferColorSurface()) << c.name;
        if (bound)
        {
            EXPECT_EQ(m_Device.active.colorLoadAction[0], kRenderLoadClear) << c.name;
        }
    }
    // Repeats the null array outside the table, which has no column for the parameter name.
    const RaisedException raised = CatchManaged([&] { multiple(nullptr, &depth, 0, -1, 0); });
    EXPECT_EQ(raised.paramName, "color");
    // The last row left eight colours bound and the refused call above didn't touch them, so this
    // reset has something to undo and the next line really tests it.
    setNull();
    EXPECT_EQ(m_Device.active.color[0], m_Device.GetBackBufferColorSurface());
}

// A random-write target must allow random writes; null, like a destroyed
// texture, unbinds the index.
TEST_F(RenderTextureBindingsTest, GraphicsRandomWriteTargetNeedsRandomWrites)
{
    const auto bind = InternalCall<void (*)(int32_t, Self)>("ZerozaEngine.Graphics::Internal_SetRandomWriteTargetRT");
    ASSERT_NE(bind, nullptr);
    Self plain = New(), writable = New(), destroyed = New();
    // Switched on while the texture has no surfaces, as settings can't be changed once it is
    // created. Its ID is read after this.
    Call<void (*)(Self, bool)>("set_enableRandomWrite")(writable, true);
    const uint32_t writableID = uint32_t(Native(writable)->GetTextureID());
    // Only the native texture goes; the managed object stays and now has nothing behind it, as
    // when a script keeps a reference to a destroyed texture.
    Object::DestroyAndUnregister(Native(destroyed));
    // This texture was made last, so the last entry is its own. Removing it keeps TearDown from
    // destroying it a second time.
    m_Created.pop_back();
    struct Case
    {
        const char* name;
        Self texture;
        const char* className;
        uint32_t bound; // the texture bound at index 3, when there is no exception
    };
    const Case cases[] = {
        {"without random write", plain, "ArgumentException", 0},
        {"with random write", writable, "", writableID},
        {"null", nullptr, "", 0},
        {"destroyed", destroyed, "", 0},
    };
    for (const Case& c : cases)
    {
        m_Device.randomWrites.clear();
        const RaisedException raised = CatchManaged([&] { bind(3, c.texture); });
        EXPECT_EQ(raised.className, c.className) << c.name;
        if (c.className[0] != '\0')
        {
            EXPECT_EQ(raised.message, "uav RenderTexture must have random write enabled") << c.name;
            EXPECT_TRUE(m_Device.randomWrites.empty()) << c.name;
        }
        else
        {
            // Exactly one device call is expected. Null and a destroyed texture also reach the
            // device, with texture ID 0, because an unbind has to be sent and not just skipped.
            EXPECT_EQ(m_Device.randomWrites, (std::vector<std::pair<int32_t, uint32_t>>{{3, c.bound}})) << c.name;
        }
    }
}

// A buffer bound for random writes has its counter reset unless the script
// keeps it (buffers without a counter have none to reset); a missing buffer
// binds nothing, and an index outside the device's slots, which the device
// refuses, leaves the counter alone. Clearing unbinds every target on the device.
TEST_F(RenderTextureBindingsTest, GraphicsRandomWriteBuffersAndClear)
{
    using BindBuffer = void (*)(int32_t, Self, bool);
    const auto computeBuffer = InternalCall<BindBuffer>("ZerozaEngine.Graphics::Internal_SetRandomWriteTargetBuffer");
    const auto graphicsBuffer = InternalCall<BindBuffer>("ZerozaEngine.Graphics::Internal_SetRandomWriteTargetGraphicsBuffer");
    const auto clear = InternalCall<void (*)()>("ZerozaEngine.Graphics::ClearRandomWriteTargets");
    ASSERT_NE(computeBuffer, nullptr);
    ASSERT_NE(graphicsBuffer, nullptr);
    ASSERT_NE(clear, nullptr);
    GetGraphicsCaps().shaderCaps |= kShaderRequireCompute; // counters are for compute buffers
    // Eight slots make 0 to 7 the valid indices. Both capabilities are set before the buffers are
    // made, and TearDown puts the old ones back.
    GetGraphicsCaps().maxRandomWriteTargets = 8;
    // The two differ only in their third argument, and the rows below expect a counter reset from
    // the first alone. As locals they are destroyed before the fixture's device.
    GraphicsBuffer counted(4, 4, 0x40, 0), plain(4, 4, 0x1, 0);
    ASSERT_NE(counted.GetDeviceBuffer(), nullptr);
    ASSERT_NE(plain.GetDeviceBuffer(), nullptr);
    // Gives a native buffer a managed object of its own. With null it yields an object whose
    // buffer has been released, which the last row needs.
    const auto wrap = [](GraphicsBuffer* native) {
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        SetCachedPtrOnScriptingWrapper(managed, native);
        return managed;
    };
    const Self countedManaged = wrap(&counted), plainManaged = wrap(&plain), released = wrap(nullptr);
    using Pairs = std::vector<std::pair<int32_t, uint32_t>>;
    const uint32_t countedID = uint32_t(counted.GetBufferID()), plainID = uint32_t(plain.GetBufferID());
    struct Case
    {
        const char* name;
        int32_t index;
        Self buffer;
        bool preserveCounter;
        const char* className;
        Pairs bound;
        Pairs resets;
    };
    // The counter follows the slot range: index 7 is the last slot and resets it, 8 and -1 don't.
    // The bind itself is still passed to the device for all three, since refusing the index is the
    // device's part.
    const Case cases[] = {
        {"counter reset", 2, countedManaged, false, "", {{2, countedID}}, {{countedID, 0}}},
        {"counter kept", 2, countedManaged, true, "", {{2, countedID}}, {}},
        {"no counter", 2, plainManaged, false, "", {{2, plainID}}, {}},
        {"last slot", 7, countedManaged, false, "", {{7, countedID}}, {{countedID, 0}}},
        {"past the slots", 8, countedManaged, false, "", {{8, countedID}}, {}},
        {"negative index", -1, countedManaged, false, "", {{-1, countedID}}, {}},
        {"null", 2, nullptr, false, "ArgumentNullException", {}, {}},
        {"released", 2, released, false, "ArgumentNullException", {}, {}},
    };
    // Both entry points must behave alike, so the whole table runs once for each.
    for (const BindBuffer bind : {computeBuffer, graphicsBuffer})
    {
        for (const Case& c : cases)
        {
            // Both lists are emptied for every row, because the comparison is with the complete
            // list and not just its last entry.
            m_Device.randomWriteBuffers.clear();
            m_Device.counterResets.clear();
            const RaisedException raised = CatchManaged([&] { bind(c.index, c.buffer, c.preserveCounter); });
            EXPECT_EQ(raised.className, c.className) << c.name;
            EXPECT_EQ(m_Device.randomWriteBuffers, c.bound) << c.name;
            EXPECT_EQ(m_Device.counterResets, c.resets) << c.name;
        }
    }
    clear();
    // The rows above never clear the targets, so the count is exactly the one call made here.
    EXPECT_EQ(m_Device.randomWriteClears, 1);
}
