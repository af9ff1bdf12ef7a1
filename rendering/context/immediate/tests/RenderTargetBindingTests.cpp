// Script render-target binding: every validation message, the eight-target
// limit, memoryless surfaces, the mip clamp and the pending actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/DisplayOnClient.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/context/immediate/RenderTargetBinding.h"
#include "scripting/calls/tests/TakeExceptionMessage.h"

namespace
{
// Builds bare surfaces for the binding calls and wraps them as script buffers. The vector owns the
// surfaces, while buffers and tests hold plain pointers and references into it.
class RenderTargetBindingTest : public RenderTextureTest
{
protected:
    // Adding a surface can move the vector's storage and leave earlier references dangling, so a
    // test must reserve room for all its surfaces before it makes the first.
    RenderSurfaceBase& Surface(bool screen = false, bool color = true)
    {
        m_Surfaces.emplace_back();
        RenderSurfaceBase& surface = m_Surfaces.back();
        // A 256 pixel surface has mip levels 0 to 8, which the mip clamp test relies on.
        surface.width = surface.height = 256;
        surface.backBuffer = screen ? 1 : 0;
        surface.colorSurface = color ? 1 : 0;
        return surface;
    }
    RenderSurfaceBase& DepthSurface(bool screen = false) { return Surface(screen, false); }
    static ScriptingRenderBuffer Buffer(RenderSurfaceBase* surface) { return ScriptingRenderBuffer{ 0, 0, surface }; }

    std::vector<RenderSurfaceBase> m_Surfaces = std::vector<RenderSurfaceBase>();
};
}

// Each row breaks one rule and expects that rule's exact message. The device's first colour target
// must stay what it was before the loop, which shows that a refusal happens before anything is
// bound.
TEST_F(RenderTargetBindingTest, RefusedTargetsNameTheirFaultAndBindNothing)
{
    m_Surfaces.reserve(8);
    RenderSurfaceBase& texture = Surface();
    RenderSurfaceBase& screen = Surface(true);
    RenderSurfaceBase& depth = DepthSurface();
    RenderSurfaceBase& screenDepth = DepthSurface(true);
    // A buffer that exists but has no surface. It is a different input from a null buffer pointer,
    // and the depth rows try both.
    const ScriptingRenderBuffer none = Buffer(nullptr);
    struct Case
    {
        std::vector<ScriptingRenderBuffer> colors;
        int32_t count;
        const ScriptingRenderBuffer* depth;
        bool nullColors;
        const char* message;
    };
    const ScriptingRenderBuffer textureDepth = Buffer(&depth), fromScreenDepth = Buffer(&screenDepth);
    // The first row passes a valid colour pointer with a count of 0, so the count alone makes the
    // array empty. The fourth does the reverse, a count of 1 with a null pointer, and gets the bad
    // colour message instead.
    const Case cases[] = {
        { { Buffer(&texture) }, 0, &textureDepth, false, "Graphics.SetRenderTarget called with empty (or null) color RenderBuffer array." },
        { { Buffer(&texture) }, 1, nullptr, false, "Graphics.SetRenderTarget called with bad depth RenderBuffer." },
        { { Buffer(&texture) }, 1, &none, false, "Graphics.SetRenderTarget called with bad depth RenderBuffer." },
        { {}, 1, &textureDepth, true, "Graphics.SetRenderTarget called with bad color RenderBuffer." },
        { { Buffer(&texture), none }, 2, &textureDepth, false, "Graphics.SetRenderTarget called with bad color RenderBuffer." },
        { { Buffer(&texture), Buffer(&screen) }, 2, &textureDepth, false,
          "Graphics.SetRenderTarget called with the color RenderBuffer array having both from-RT and from-Screen RenderBuffers." },
        { { Buffer(&screen) }, 1, &textureDepth, false,
          "Graphics.SetRenderTarget called with color RenderBuffer from screen and depth RenderBuffer from RenderTexture" },
        { { Buffer(&texture) }, 1, &fromScreenDepth, false,
          "Graphics.SetRenderTarget called with depth RenderBuffer from screen and color RenderBuffer from RenderTexture" },
    };
    // A copy, not a reference, since the device's own setup is what the calls could change.
    const RenderTargetSetup before = m_Device.active;
    for (const Case& c : cases)
    {
        ScriptingExceptionPtr exception;
        // The null is passed explicitly because data() of an empty vector need not be null.
        SetRenderTargetMultipleSimple(c.nullColors ? nullptr : c.colors.data(), c.count, c.depth, 0, -1, 0, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception), c.message);
        EXPECT_EQ(m_Device.active.color[0], before.color[0]) << c.message;
    }
}

TEST_F(RenderTargetBindingTest, OnlyTheFirstEightColorsAreCheckedAndBound)
{
    m_Surfaces.reserve(10);
    std::vector<ScriptingRenderBuffer> colors;
    for (int i = 0; i < 8; ++i)
        colors.push_back(Buffer(&Surface()));
    // A ninth buffer without a surface would be refused as a bad colour if it were examined, so
    // the empty message below proves that checking stops after eight.
    colors.push_back(Buffer(nullptr));
    RenderSurfaceBase& depth = DepthSurface();
    const ScriptingRenderBuffer depthBuffer = Buffer(&depth);
    ScriptingExceptionPtr exception;
    SetRenderTargetMultipleSimple(colors.data(), 9, &depthBuffer, 0, -1, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
    EXPECT_EQ(m_Device.active.colorCount, 8);
    // The last slot is compared as well as the count, to show that the eighth colour was really
    // bound.
    EXPECT_EQ(m_Device.active.color[7], colors[7].surface);
}

// A count below zero passes the empty-array check with one colour examined:
// that colour is the one bound, with its checks and its actions, in both forms.
TEST_F(RenderTargetBindingTest, ANegativeCountBindsTheOneColorItChecked)
{
    m_Surfaces.reserve(2);
    RenderSurfaceBase& color = Surface();
    RenderSurfaceBase& depth = DepthSurface();
    const ScriptingRenderBuffer colors[1] = { Buffer(&color) };
    const ScriptingRenderBuffer depthBuffer = Buffer(&depth);
    ScriptingExceptionPtr exception;

    // Actions other than 0 are needed here: 0 is what a surface holds once its actions are taken,
    // so it could not show that they reached the device.
    color.loadAction = 2;
    color.storeAction = 1;
    SetRenderTargetMultipleSimple(colors, -3, &depthBuffer, 0, -1, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
    EXPECT_EQ(m_Device.active.colorCount, 1);
    EXPECT_EQ(m_Device.active.color[0], &color);
    EXPECT_EQ(m_Device.active.colorLoadAction[0], 2);
    // Binding moves the action to the device and resets the surface, so that the next bind does
    // not repeat it.
    EXPECT_EQ(color.loadAction, 0);

    // In the second form the actions come from the arrays instead of the surface. A memoryless
    // colour with load action 0 must be refused, and the message naming index 0 shows that the
    // colour was checked although the count is -1.
    color.flags = kSurfaceCreateMemoryless;
    const uint8_t loads[1] = { 0 }, stores[1] = { 1 };
    SetRenderTargetMultipleFullSetup(colors, -1, &depthBuffer, 0, -1, 0, loads, 1, stores, 1, 1, 1, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "Memoryless color RenderBuffer with index 0 can't be used with load/store action.");
}

// The simple form uses the actions waiting on the surfaces and resets them once they are bound.
// Mip 20 is asked for, but 256 halves to 1 in eight steps, so level 8 is bound.
TEST_F(RenderTargetBindingTest, PendingActionsAreTakenAndTheMipIsClamped)
{
    m_Surfaces.reserve(2);
    RenderSurfaceBase& color = Surface();
    RenderSurfaceBase& depth = DepthSurface();
    color.loadAction = 2;
    color.storeAction = 1;
    depth.loadAction = 1;
    depth.storeAction = 3;
    ScriptingExceptionPtr exception;
    SetRenderTargetSimple(Buffer(&color), Buffer(&depth), 20, -1, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
    EXPECT_EQ(m_Device.active.mipLevel, 8);
    EXPECT_EQ(m_Device.active.colorLoadAction[0], 2);
    EXPECT_EQ(m_Device.active.colorStoreAction[0], 1);
    EXPECT_EQ(m_Device.active.depthStoreAction, 3);
    // Both actions are reset on both surfaces, including the ones whose values were not compared
    // above.
    for (const RenderSurfaceBase* surface : { &color, &depth })
    {
        EXPECT_EQ(surface->loadAction, 0);
        EXPECT_EQ(surface->storeAction, 0);
    }

    // A refused binding leaves the actions pending for the next one.
    color.flags = kSurfaceCreateMemoryless;
    // The store action is still 0 from the bind above, so only the load action is set again. It
    // must survive the refusal with its value of 2.
    color.loadAction = 2;
    SetRenderTargetSimple(Buffer(&color), Buffer(&depth), 0, -1, 0, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "Memoryless color RenderBuffer with index 0 can't be used with load/store action.");
    EXPECT_EQ(color.loadAction, 2);
}

// A memoryless surface has no contents to load or store, so the actions given for it decide
// whether it may be bound. Depth is checked as well as colour, with a message of its own.
TEST_F(RenderTargetBindingTest, MemorylessSurfacesNeedTheirActions)
{
    m_Surfaces.reserve(4);
    RenderSurfaceBase& color = Surface();
    RenderSurfaceBase& depth = DepthSurface();
    color.flags = depth.flags = kSurfaceCreateMemoryless;
    const ScriptingRenderBuffer colors[1] = { Buffer(&color) };
    const ScriptingRenderBuffer depthBuffer = Buffer(&depth);
    struct Case
    {
        uint8_t colorLoad, colorStore;
        int32_t samples;
        bool msaaFlag;
        uint8_t depthLoad, depthStore;
        const char* message;
    };
    // Load action 0 is refused for colour and depth. Colour store action 0 passes in one row only,
    // where the surface has 4 samples and the device supports memoryless multisampling; taking
    // away either one brings the refusal back. With all four actions at 1 the bind succeeds on a
    // single sample.
    const Case cases[] = {
        { 0, 1, 1, false, 1, 1, "Memoryless color RenderBuffer with index 0 can't be used with load/store action." },
        { 1, 0, 1, false, 1, 1, "Memoryless color RenderBuffer with index 0 can't be used with load/store action." },
        { 1, 0, 4, true, 1, 1, "" },
        { 1, 0, 4, false, 1, 1, "Memoryless color RenderBuffer with index 0 can't be used with load/store action." },
        { 1, 1, 1, false, 0, 1, "Memoryless depth RenderBuffer can't be used with load/store action." },
        { 1, 1, 1, false, 1, 1, "" },
    };
    for (const Case& c : cases)
    {
        color.samples = uint8_t(c.samples);
        // Set for each row, since the third and fourth rows differ in nothing but this capability.
        GetGraphicsCaps().hasMemorylessMSAA = c.msaaFlag;
        const uint8_t loads[1] = { c.colorLoad }, stores[1] = { c.colorStore };
        ScriptingExceptionPtr exception;
        SetRenderTargetMultipleFullSetup(colors, 1, &depthBuffer, 0, -1, 0, loads, 1, stores, 1, c.depthLoad, c.depthStore, &exception);
        EXPECT_EQ(TakeExceptionMessage(exception), c.message) << int(c.colorLoad) << int(c.colorStore) << c.samples;
    }
}

// A texture made without random write is refused with a message, while a null texture is accepted
// without one.
TEST_F(RenderTargetBindingTest, RandomWriteTargetsMustAllowRandomWrites)
{
    RenderTexture& plain = NewTexture();
    ScriptingExceptionPtr exception;
    SetRandomWriteTarget(1, &plain, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "uav RenderTexture must have random write enabled");
    SetRandomWriteTarget(1, nullptr, &exception);
    EXPECT_EQ(TakeExceptionMessage(exception), "");
}

// The display's own surfaces belong to the real device: with a client whose
// render thread replays, their pending actions are what the render thread left
// when it reaches the bind, and the memoryless check waits for them. The device
// itself and a forwarding client give the same binds, refusals and leftovers.
TEST(RenderTargetBindingOnTheDisplay, PendingActionsAreThoseTheRenderThreadLeft)
{
    struct Case
    {
        uint32_t depthFlags;
        SurfaceRequests left;
        // Held until the bind is recorded, so the main thread cannot see the actions early.
        bool held;
        const char* message;
    };
    // The first row has ordinary depth, so any actions may be bound. The other two have memoryless
    // depth and differ only in the depth load action: not caring passes, loading is refused.
    const Case cases[] = {
        { 0, { kRenderLoadClear, kRenderStoreDontCare, kRenderLoadDontCare, kRenderStoreStore }, true, "" },
        { kSurfaceCreateMemoryless, { kRenderLoadClear, kRenderStoreStore, kRenderLoadDontCare, kRenderStoreDontCare }, false, "" },
        { kSurfaceCreateMemoryless, { kRenderLoadClear, kRenderStoreStore, kRenderLoadLoad, kRenderStoreDontCare }, false,
          "Memoryless depth RenderBuffer can't be used with load/store action." },
    };
    // The expectations below do not depend on the mode, so any difference between the modes fails
    // the test.
    for (int32_t mode : { 0, 1, 2 })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", depth flags " << c.depthFlags << ", " << c.message);
            // Built anew for each case, so that actions left pending by a refused bind cannot
            // reach the next one.
            DisplayOnClient display(mode, c.depthFlags);
            RenderSurfaceBase* color = display.color;
            RenderSurfaceBase* depth = display.depth;
            // The requests must be left before the bind is issued, because the bind has to pick
            // them up in that order.
            display.LeaveRequests(c.left, c.held);
            ScriptingExceptionPtr exception;
            SetRenderTargetSimple(ScriptingRenderBuffer{ 0, 0, color }, ScriptingRenderBuffer{ 0, 0, depth }, 0, -1, 0, &exception);
            // Comes after the bind and before every check: held actions are let go only now, and
            // the results are not settled until then.
            display.Release();
            EXPECT_EQ(TakeExceptionMessage(exception), c.message);
            const bool bound = c.message[0] == '\0';
            const RenderTargetSetup& targets = display.device.boundTargets;
            // The display is new, so after a refusal no colour target may have been bound at all.
            EXPECT_EQ(targets.color[0], bound ? color : nullptr);
            if (bound)
            {
                // The actions are compared with those left on the surfaces, not with what the main
                // thread could see when it issued the bind.
                EXPECT_EQ(targets.colorLoadAction[0], c.left.colorLoad);
                EXPECT_EQ(targets.colorStoreAction[0], c.left.colorStore);
                EXPECT_EQ(targets.depthLoadAction, c.left.depthLoad);
                EXPECT_EQ(targets.depthStoreAction, c.left.depthStore);
            }
            // Taken from memoryless surfaces too; a refused bind leaves them pending.
            EXPECT_EQ(color->loadAction, bound ? 0 : c.left.colorLoad);
            EXPECT_EQ(color->storeAction, bound ? 0 : c.left.colorStore);
            EXPECT_EQ(depth->loadAction, bound ? 0 : c.left.depthLoad);
            EXPECT_EQ(depth->storeAction, bound ? 0 : c.left.depthStore);
        }
    }
}
