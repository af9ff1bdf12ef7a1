// The atlas natives of the managed Texture2D.
#include <vector>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/textures/Texture2DScripting.h"
#include "core/log/Log.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureAtlas.h"
#include "graphics/textures/TextureAtlasPacking.h"
#include "graphics/textures/TextureLog.h"
#include "scripting/classes/CoreScriptingClasses.h"

namespace Texture2DScripting
{
// Returns false with `results` untouched if the rectangles do not fit one atlas. On success it
// writes `count` entries in input order, so `results` needs room for that many.
bool GenerateAtlas(const Vector2f* sizes, size_t count, int32_t padding, int32_t atlasSize, Rectf* results)
{
    // The packer scales the sizes it is given; the caller's stay as they were.
    std::vector<Vector2f> scaled(sizes, sizes + count);
    std::vector<Vector2f> positions(count);
    // Needed by the packer but not read afterwards: with a single atlas accepted, the index tells
    // nothing.
    std::vector<int32_t> atlasIndices(count);
    int32_t atlasCount = 0;
    // One atlas or none: the packing stops as soon as a second one is needed.
    if (!PackRectanglesIntoAtlases(scaled.data(), count, atlasSize, atlasSize, positions.data(), atlasIndices.data(), atlasCount, nullptr,
                                   padding, 1) ||
        atlasCount != 1)
        return false;
    // The extents come from the scaled sizes, so a rectangle the packer shrank is reported as
    // shrunk.
    for (size_t i = 0; i < count; ++i)
        results[i] = {positions[i].x, positions[i].y, scaled[i].x, scaled[i].y};
    return true;
}

ScriptingArrayPtr PackTextures(Texture2D& atlas, Texture2D* const* textures, size_t count, int32_t padding, int32_t maximumAtlasSize,
                               bool makeNoLongerReadable)
{
    // Rejected textures are nulled in this copy, not removed, which leaves the caller's array
    // alone and keeps rectangle i matched to texture i.
    std::vector<Texture2D*> packable(textures, textures + count);
    for (Texture2D*& texture : packable)
    {
        // Missing and empty textures are dropped silently; only an unreadable one is logged, and
        // the rest are still packed.
        if (texture == nullptr || texture->GetImageWidth() < 1 || texture->GetImageHeight() < 1)
            texture = nullptr;
        else if (!texture->IsReadable())
        {
            LogTextureError(*texture, kLogError, "Texture atlas needs textures to have Readable flag set!");
            texture = nullptr;
        }
    }
    std::vector<Rectf> rectangles(count);
    if (!PackTexturesIntoAtlas(atlas, maximumAtlasSize, packable.data(), count, rectangles.data(), padding, true, makeNoLongerReadable))
        return nullptr;
    // The array has one element per input texture, rejected ones included.
    return NativeArrayToScriptingArray(GetCoreScriptingClasses()->rect, rectangles.data(), sizeof(Rectf), count);
}
}
