/*
 * Checks the conversion of a cube render texture into an equirect image on a 2D target: the
 * argument checks, the part of the target used for each eye, and the report when the shader is
 * missing. RecordBlit stands in for the drawing; it stores the destination rectangle in
 * g_Destinations and answers with g_ShaderFound. The fixture resets both and installs the hook, so
 * a test that converts several times empties the list between conversions.
 */
#include <gtest/gtest.h>

#include "graphics/textures/RenderTextureEquirect.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"

namespace
{
std::vector<Rectf> g_Destinations;
bool g_ShaderFound = true;

// Stores the destination even when it reports failure, so an attempted blit can be told from one
// that was refused earlier.
bool RecordBlit(RenderTexture&, RenderTexture&, const Rectf& destination)
{
    g_Destinations.push_back(destination);
    return g_ShaderFound;
}

class RenderTextureEquirectTest : public RenderTextureTest
{
protected:
    RenderTextureEquirectTest()
    {
        g_Destinations.clear();
        g_ShaderFound = true;
        GetRenderTextureEquirectHooks().blitCubemapToEquirect = &RecordBlit;
    }
    // Puts back default hooks, which have no blit function, so the recorder does not outlast the
    // fixture.
    ~RenderTextureEquirectTest() override { GetRenderTextureEquirectHooks() = RenderTextureEquirectHooks{}; }

    RenderTexture& NewOfDimension(int32_t dimension)
    {
        RenderTexture& texture = NewTexture(64, 64);
        texture.SetDimension(dimension);
        return texture;
    }
};
} // namespace

// The four refused rows must leave the list empty, which shows that the checks come before the
// blit. A target of the wrong kind, cube or array, gets a different result from a missing one.
TEST_F(RenderTextureEquirectTest, ArgumentsAreCheckedBeforeAnyBlit)
{
    struct Case
    {
        int32_t sourceDimension;
        int32_t targetDimension; // 0: no target
        EquirectResult result;
    };
    const Case cases[] = {{kTexDim2D, kTexDim2D, kEquirectSourceNotCube},
                          {kTexDimCube, 0, kEquirectTargetMissing},
                          {kTexDimCube, kTexDimCube, kEquirectTargetNot2D},
                          {kTexDimCube, kTexDim2DArray, kEquirectTargetNot2D},
                          {kTexDimCube, kTexDim2D, kEquirectDone}};
    for (const Case& c : cases)
    {
        g_Destinations.clear();
        RenderTexture& source = NewOfDimension(c.sourceDimension);
        RenderTexture* target = c.targetDimension != 0 ? &NewOfDimension(c.targetDimension) : nullptr;
        EXPECT_EQ(ConvertRenderTextureToEquirect(source, target, 2), c.result) << c.sourceDimension << " -> " << c.targetDimension;
        EXPECT_EQ(g_Destinations.size(), c.result == kEquirectDone ? 1u : 0u);
    }
}

// Rectangles are x, y, width and height as fractions of the target. Eye 0 takes the half starting
// at y 0.5 and eye 1 the half starting at 0, while other values, here 2 and -1, fill the whole
// target.
TEST_F(RenderTextureEquirectTest, EachEyeFillsItsHalfOfTheTarget)
{
    RenderTexture& cube = NewOfDimension(kTexDimCube);
    RenderTexture& target = NewOfDimension(kTexDim2D);
    const struct
    {
        int32_t eye;
        Rectf destination;
    } cases[] = {{0, {0, 0.5f, 1, 0.5f}}, {1, {0, 0, 1, 0.5f}}, {2, {0, 0, 1, 1}}, {-1, {0, 0, 1, 1}}};
    for (const auto& c : cases)
    {
        g_Destinations.clear();
        ASSERT_EQ(ConvertRenderTextureToEquirect(cube, &target, c.eye), kEquirectDone);
        ASSERT_EQ(g_Destinations.size(), 1u);
        EXPECT_EQ(g_Destinations[0], c.destination) << "eye " << c.eye;
    }
}

// The result is kEquirectDone even though nothing was drawn, so the log is the one sign of the
// failure. A hook that returns false and a hook that is not set give the same message, and it is
// logged for each attempt.
TEST_F(RenderTextureEquirectTest, MissingConversionShaderIsReported)
{
    RenderTexture& cube = NewOfDimension(kTexDimCube);
    RenderTexture& target = NewOfDimension(kTexDim2D);
    g_ShaderFound = false;
    EXPECT_EQ(ConvertRenderTextureToEquirect(cube, &target, 0), kEquirectDone);
    GetRenderTextureEquirectHooks() = RenderTextureEquirectHooks{};
    EXPECT_EQ(ConvertRenderTextureToEquirect(cube, &target, 0), kEquirectDone);
    EXPECT_EQ(Messages(), (std::vector<std::string>(2, "Unable to find shader used for Internal-CubemapToEquirect.")));
}
