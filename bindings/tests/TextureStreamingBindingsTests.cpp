// The managed texture streaming members: statistics and switches of Texture, the
// mip level controls of Texture2D with their clamping, their defaults for textures
// that do not stream, and the refusal of a missing receiver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/tests/TextureStreamingScope.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using Self = ScriptingObjectPtr;

template<typename Function>
Function TextureCall(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Texture", member);
}
template<typename Function>
Function Texture2DCall(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Texture2D", member);
}

class TextureStreamingBindingsTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        for (Self managed : m_Created)
            if (Object* native = static_cast<Object*>(GetCachedPtrFromScriptingWrapper(managed)))
                Object::DestroyAndUnregister(native);
        ScriptingTest::TearDown();
    }

    // A managed texture whose native side is read from `stored`, before the manager gathers.
    Self Create(StoredTexture2D stored)
    {
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        auto create = InternalCall<bool (*)(Self, int32_t, int32_t, int32_t, GraphicsFormat, uint32_t, void*)>(
            "ZerozaEngine.Texture2D::Internal_CreateImpl");
        EXPECT_TRUE(create(managed, 8, 8, 1, GetGraphicsFormatFromTextureFormat(4, false), 0, nullptr));
        m_Created.push_back(managed);
        Texture2D& native = *static_cast<Texture2D*>(GetCachedPtrFromScriptingWrapper(managed));
        m_Streaming.Manager().RemoveTexture(native);
        EXPECT_TRUE(TextureStreamingScope::Read(stored, native));
        return managed;
    }
    // 512² with ten mips, streamed.
    Self CreateStreamed() { return Create(TextureStreamingScope::Stored(true, 10, "a.resS", 0, 0, 512)); }

    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};
    TextureStreamingScope m_Streaming;

private:
    std::vector<Self> m_Created;
};

using GetLevel = int32_t (*)(Self);
using SetLevel = void (*)(Self, int32_t);
using GetFlag = bool (*)(Self);
using Action = void (*)(Self);

TEST_F(TextureStreamingBindingsTest, LevelsAreClampedToMipsAndReduction)
{
    Self texture = CreateStreamed();
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 8.0f));
    const struct
    {
        const char* getter;
        const char* setter;
        int32_t value, expected;
    } cases[] = {
        {"get_requestedMipmapLevel", "set_requestedMipmapLevel", 20, 2},
        {"get_requestedMipmapLevel", "set_requestedMipmapLevel", -5, 0},
        {"get_requestedMipmapLevel", "set_requestedMipmapLevel", 1, 1},
        {"get_minimumMipmapLevel", "set_minimumMipmapLevel", 20, 2},
        {"get_minimumMipmapLevel", "set_minimumMipmapLevel", -5, 0},
    };
    for (const auto& c : cases)
    {
        Texture2DCall<SetLevel>(c.setter)(texture, c.value);
        EXPECT_EQ(Texture2DCall<GetLevel>(c.getter)(texture), c.expected) << c.setter << " " << c.value;
    }
    EXPECT_FALSE(Texture2DCall<GetFlag>("IsRequestedMipmapLevelLoaded")(texture)) << "level 1 asked, 0 loaded";
    Texture2DCall<Action>("ClearRequestedMipmapLevel")(texture);
    EXPECT_EQ(Texture2DCall<GetLevel>("get_requestedMipmapLevel")(texture), -1);
    EXPECT_TRUE(Texture2DCall<GetFlag>("IsRequestedMipmapLevelLoaded")(texture));
    Texture2DCall<Action>("ClearMinimumMipmapLevel")(texture);
    EXPECT_EQ(Texture2DCall<GetLevel>("get_minimumMipmapLevel")(texture), 8);

    EXPECT_FALSE(Texture2DCall<GetFlag>("get_loadAllMips")(texture));
    Texture2DCall<void (*)(Self, bool)>("set_loadAllMips")(texture, true);
    EXPECT_TRUE(Texture2DCall<GetFlag>("get_loadAllMips")(texture));
    EXPECT_EQ(Texture2DCall<GetLevel>("get_loadingMipmapLevel")(texture), 0);
    EXPECT_EQ(Texture2DCall<GetLevel>("get_loadedMipmapLevel")(texture), 0);

    // Stripped mips lower the highest level one may ask for.
    Self stripped = Create(TextureStreamingScope::Stored(true, 10, "a.resS", 0, 1, 512));
    m_Streaming.Manager().AddTexture(*static_cast<Texture2D*>(GetCachedPtrFromScriptingWrapper(stripped)));
    Texture2DCall<SetLevel>("set_requestedMipmapLevel")(stripped, 20);
    EXPECT_EQ(Texture2DCall<GetLevel>("get_requestedMipmapLevel")(stripped), 1);
}

TEST_F(TextureStreamingBindingsTest, PublishedLevelsNeedAnActiveManager)
{
    Self texture = CreateStreamed();
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 8.0f));
    EXPECT_EQ(Texture2DCall<GetLevel>("get_calculatedMipmapLevel")(texture), -1) << "nothing published yet";
    m_Streaming.Manager().Update();
    m_Streaming.Manager().Update();
    EXPECT_EQ(Texture2DCall<GetLevel>("get_calculatedMipmapLevel")(texture), 2) << "no camera sees it";
    EXPECT_EQ(Texture2DCall<GetLevel>("get_desiredMipmapLevel")(texture), 2);
    m_Streaming.SetQuality(TextureStreamingScope::Level(false, 8.0f));
    EXPECT_EQ(Texture2DCall<GetLevel>("get_calculatedMipmapLevel")(texture), -1) << "inactive";
    EXPECT_EQ(Texture2DCall<GetLevel>("get_desiredMipmapLevel")(texture), -1) << "inactive";
}

TEST_F(TextureStreamingBindingsTest, TexturesThatDoNotStreamAnswerTheDefaults)
{
    Self plain = Create(TextureStreamingScope::Stored(false, 4, ""));
    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 8.0f));
    Texture2DCall<SetLevel>("set_requestedMipmapLevel")(plain, 1);
    Texture2DCall<SetLevel>("set_minimumMipmapLevel")(plain, 1);
    Texture2DCall<void (*)(Self, bool)>("set_loadAllMips")(plain, true);
    const struct
    {
        const char* getter;
        int32_t expected;
    } levels[] = {
        {"get_requestedMipmapLevel", -1}, {"get_minimumMipmapLevel", -1}, {"get_calculatedMipmapLevel", -1},
        {"get_desiredMipmapLevel", -1},   {"get_loadingMipmapLevel", 0},  {"get_loadedMipmapLevel", 0},
    };
    for (const auto& c : levels)
        EXPECT_EQ(Texture2DCall<GetLevel>(c.getter)(plain), c.expected) << c.getter;
    EXPECT_FALSE(Texture2DCall<GetFlag>("get_loadAllMips")(plain));
    EXPECT_TRUE(Texture2DCall<GetFlag>("IsRequestedMipmapLevelLoaded")(plain));
}

TEST_F(TextureStreamingBindingsTest, AMissingTextureRaisesForEveryMember)
{
    const std::vector<std::pair<const char*, std::function<void(Self)>>> members = {
        {"get_requestedMipmapLevel", [](Self s) { Texture2DCall<GetLevel>("get_requestedMipmapLevel")(s); }},
        {"set_requestedMipmapLevel", [](Self s) { Texture2DCall<SetLevel>("set_requestedMipmapLevel")(s, 1); }},
        {"get_minimumMipmapLevel", [](Self s) { Texture2DCall<GetLevel>("get_minimumMipmapLevel")(s); }},
        {"set_minimumMipmapLevel", [](Self s) { Texture2DCall<SetLevel>("set_minimumMipmapLevel")(s, 1); }},
        {"get_loadAllMips", [](Self s) { Texture2DCall<GetFlag>("get_loadAllMips")(s); }},
        {"set_loadAllMips", [](Self s) { Texture2DCall<void (*)(Self, bool)>("set_loadAllMips")(s, true); }},
        {"get_calculatedMipmapLevel", [](Self s) { Texture2DCall<GetLevel>("get_calculatedMipmapLevel")(s); }},
        {"get_desiredMipmapLevel", [](Self s) { Texture2DCall<GetLevel>("get_desiredMipmapLevel")(s); }},
        {"get_loadingMipmapLevel", [](Self s) { Texture2DCall<GetLevel>("get_loadingMipmapLevel")(s); }},
        {"get_loadedMipmapLevel", [](Self s) { Texture2DCall<GetLevel>("get_loadedMipmapLevel")(s); }},
        {"ClearRequestedMipmapLevel", [](Self s) { Texture2DCall<Action>("ClearRequestedMipmapLevel")(s); }},
        {"IsRequestedMipmapLevelLoaded", [](Self s) { Texture2DCall<GetFlag>("IsRequestedMipmapLevelLoaded")(s); }},
        {"ClearMinimumMipmapLevel", [](Self s) { Texture2DCall<Action>("ClearMinimumMipmapLevel")(s); }},
    };
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        for (Self receiver : {Self(nullptr), DetachedManagedObject()})
        {
            const RaisedException raised = CatchManaged([&] { call(receiver); });
            EXPECT_EQ(raised.className, "NullReferenceException") << name;
        }
    }
}

TEST_F(TextureStreamingBindingsTest, StatisticsAndSwitches)
{
    Self texture = CreateStreamed();
    const int64_t fullSize = 4 * (512 * 512 + 256 * 256 + 128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2);
    using Statistic = uint64_t (*)();
    auto read = [](const char* member) { return TextureCall<Statistic>(member)(); };

    // Counting gathers, even before the quality settings turn streaming on.
    EXPECT_EQ(read("get_streamingTextureCount"), 1u);
    const uint64_t nonStreaming = read("get_nonStreamingTextureMemory");
    EXPECT_GE(read("get_nonStreamingTextureCount"), 0u);
    EXPECT_EQ(read("get_currentTextureMemory"), nonStreaming + fullSize) << "all mips resident";

    m_Streaming.SetQuality(TextureStreamingScope::Level(true, 0.0f));
    m_Streaming.Manager().Update();
    const struct
    {
        const char* member;
        uint64_t expected;
    } statistics[] = {
        {"get_totalTextureMemory", nonStreaming + fullSize},
        {"get_desiredTextureMemory", nonStreaming + fullSize},
        {"get_targetTextureMemory", nonStreaming + fullSize},
        {"get_streamingMipmapUploadCount", 0},
        {"get_streamingRendererCount", 0},
        {"get_streamingTexturePendingLoadCount", 0},
        {"get_streamingTextureLoadingCount", 0},
    };
    for (const auto& s : statistics)
        EXPECT_EQ(read(s.member), s.expected) << s.member;

    const struct
    {
        const char* getter;
        const char* setter;
    } switches[] = {
        {"get_streamingTextureForceLoadAll", "set_streamingTextureForceLoadAll"},
        {"get_streamingTextureDiscardUnusedMips", "set_streamingTextureDiscardUnusedMips"},
    };
    for (const auto& s : switches)
    {
        EXPECT_FALSE(TextureCall<bool (*)()>(s.getter)()) << s.getter;
        TextureCall<void (*)(bool)>(s.setter)(true);
        EXPECT_TRUE(TextureCall<bool (*)()>(s.getter)()) << s.getter;
        TextureCall<void (*)(bool)>(s.setter)(false);
        EXPECT_FALSE(TextureCall<bool (*)()>(s.getter)()) << s.getter;
    }

    ClearLogMessageOnce();
    LogCapture log;
    TextureCall<void (*)()>("SetStreamingTextureMaterialDebugProperties")();
    EXPECT_TRUE(log.Contains("renderers are not tracked")) << "the missing renderer side says so";
    (void)texture;
}
} // namespace
