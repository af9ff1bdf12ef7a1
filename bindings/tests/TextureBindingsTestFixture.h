#pragma once
// Textures of every kind made through their managed constructors' internal calls,
// on a device that records uploads and native registrations, with capabilities
// that allow every kind; the textures go when the test ends.

#include <functional>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/TextureManagedTypes.h"
#include "core/math/ColorRGBA.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"
#include "objects/types/Object.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/fixture/CoreModule.h"

class TextureBindingsTest : public ScriptingTest
{
protected:
    using Self = ScriptingObjectPtr;

    void SetUp() override
    {
        ScriptingTest::SetUp();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.has2DArrays = caps.hasCubeArrays = caps.has3DTextures = true;
        caps.maxTextureSize = 4096;
        caps.maxTextureArraySlices = 2048;
        caps.npotSupport = 2;
        ClearLogMessageOnce();
    }
    void TearDown() override
    {
        for (Self managed : m_Created)
            if (Object* native = static_cast<Object*>(GetCachedPtrFromScriptingWrapper(managed)))
                Object::DestroyAndUnregister(native);
        GetGraphicsCaps() = m_SavedCaps;
        ScriptingTest::TearDown();
    }

    // "ZerozaEngine.<className>::<member>" resolved as managed code resolves it.
    template<typename Function>
    static Function Call(const char* className, const char* member)
    {
        return InternalCall<Function>(("ZerozaEngine." + std::string(className) + "::" + member).c_str());
    }
    // A texture made the way the managed constructor of `className` makes it; the
    // arguments follow the managed object under construction.
    template<typename... Args>
    Self Create(const char* className, Args... args)
    {
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        const bool created = Call<bool (*)(Self, Args...)>(className, "Internal_CreateImpl")(managed, args...);
        EXPECT_TRUE(created) << className;
        m_Created.push_back(managed);
        return managed;
    }
    template<class T>
    static T& Native(Self managed)
    {
        return *static_cast<T*>(GetCachedPtrFromScriptingWrapper(managed));
    }

    // Managed Color[], Color32[] and the elements of any plain array.
    static ScriptingArrayPtr Colors(const std::vector<ColorRGBA>& colors)
    {
        auto array = rt::Array<ZerozaEngine::Color>::New(static_cast<int64_t>(colors.size()));
        for (size_t i = 0; i < colors.size(); ++i)
            array[int64_t(i)] = {colors[i].r, colors[i].g, colors[i].b, colors[i].a};
        return array.get();
    }
    static ScriptingArrayPtr Colors32(const std::vector<ColorRGBA32>& colors)
    {
        auto array = rt::Array<ZerozaEngine::Color32>::New(static_cast<int64_t>(colors.size()));
        for (size_t i = 0; i < colors.size(); ++i)
            array[int64_t(i)] = {colors[i].r, colors[i].g, colors[i].b, colors[i].a};
        return array.get();
    }
    // Distinct colours that survive 8-bit storage.
    static std::vector<ColorRGBA> Ramp(size_t count)
    {
        std::vector<ColorRGBA> colors;
        for (size_t i = 0; i < count; ++i)
            colors.emplace_back(float(i * 10) / 255.0f, float(i * 20) / 255.0f, 1.0f, float(255 - i) / 255.0f);
        return colors;
    }
    template<typename T>
    static std::vector<T> Elements(ScriptingArrayPtr array)
    {
        const T* first = static_cast<const T*>(ScriptingArrayElementPtr(array, sizeof(T), 0));
        return std::vector<T>(first, first + ScriptingArrayLength(array));
    }

    // A call that must raise an ArgumentException with exactly this message.
    struct RaisingCase
    {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    static void ExpectArgumentExceptions(const std::vector<RaisingCase>& cases)
    {
        for (const RaisingCase& c : cases)
        {
            const RaisedException raised = CatchManaged(c.call);
            EXPECT_EQ(raised.className, "ArgumentException") << c.what;
            EXPECT_EQ(raised.message, c.message) << c.what;
        }
    }

    FlatTextureRecordingDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};

private:
    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
    std::vector<Self> m_Created;
};
