// A temporary target for one or both eyes: one texture or one per eye, given
// back to the pool on release, and its misuse errors.

#include <gtest/gtest.h>

#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/renderers/StereoRenderTexture.h"

namespace
{
    class StereoRenderTextureTest : public RenderTextureTest
    {
    protected:
        // The pool must exist before a test allocates from it. It is made after the base fixture's
        // setup and taken down before the base's teardown, as C++ orders constructors and
        // destructors.
        StereoRenderTextureTest() { RenderBufferManager::Create(); }
        ~StereoRenderTextureTest() override
        {
            GetRenderBufferManager()->Cleanup();
            RenderBufferManager::Destroy();
        }
        // The tests vary only the stereo usage. The remaining fields are fixed or zero, so two
        // calls with the same usage make equal requests, which the reuse check depends on.
        static RenderTextureDescriptor Descriptor(int32_t stereoUsage)
        {
            RenderTextureDescriptor descriptor{};
            descriptor.width = 32;
            descriptor.height = 16;
            descriptor.antiAliasing = 1;
            descriptor.volumeDepth = 1;
            descriptor.mipCount = 1;
            descriptor.graphicsFormat = 8;
            descriptor.depthStencilFormat = 92;
            descriptor.dimension = kTexDim2D;
            descriptor.vrUsage = stereoUsage;
            return descriptor;
        }
    };
}

TEST_F(StereoRenderTextureTest, OneTextureServesBothEyesUnlessEachEyeAsksForItsOwn)
{
    struct Case
    {
        int32_t stereoUsage;
        bool twoTextures;
    };
    // Only usage 1 gives each eye its own texture. An index past the two eyes falls back to the
    // first texture, even when there are two.
    for (const Case& c : { Case{ 0, false }, Case{ 1, true }, Case{ 2, false }, Case{ 3, false } })
    {
        StereoRenderTexture stereo;
        EXPECT_TRUE(stereo.IsEmpty());
        stereo.Allocate(Descriptor(c.stereoUsage));
        ASSERT_FALSE(stereo.IsEmpty());
        EXPECT_EQ(stereo.GetTexture(0)->GetDescriptor().width, 32);
        EXPECT_EQ(stereo.GetTexture(1) != stereo.GetTexture(0), c.twoTextures) << c.stereoUsage;
        EXPECT_EQ(stereo.GetTexture(2), stereo.GetTexture(0));
        stereo.Release();
        EXPECT_TRUE(stereo.IsEmpty());
        EXPECT_FALSE(stereo.IsAllocated());
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StereoRenderTextureTest, MisuseLogsAndChangesNothingAndDestroyingGivesTheTexturesBack)
{
    {
        StereoRenderTexture never;
        never.Release();
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{ "Can't release a temp StereoRenderTexture that is not allocated." });
    // Cleared so that the next comparison sees only the message of the second Allocate.
    m_Log.Clear();

    RenderTexture* first = nullptr;
    {
        StereoRenderTexture stereo;
        stereo.Allocate(Descriptor(0));
        first = stereo.GetTexture(0);
        // This request would give two textures if it were accepted. Both eyes still returning the
        // first one shows that it was refused whole.
        stereo.Allocate(Descriptor(1));
        EXPECT_EQ(Messages(), std::vector<std::string>{ "StereoRenderTexture already allocated." });
        EXPECT_EQ(stereo.GetTexture(0), first);
        EXPECT_EQ(stereo.GetTexture(1), first);
    }
    // The destructor gave it back: the same request gets the same texture.
    StereoRenderTexture again;
    // The old pointer is only compared, never followed. This target is released at the end of the
    // test body, while the fixture's pool still exists.
    again.Allocate(Descriptor(0));
    EXPECT_EQ(again.GetTexture(0), first);
}
