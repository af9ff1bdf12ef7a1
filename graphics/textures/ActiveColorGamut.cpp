/*
 * Chooses the colour gamut to render for by walking the player settings' list and taking the first
 * entry that can be shown. The list is copied into one shared cache, which also keeps the answer
 * and the frame it was found in, so later calls in that frame return it directly. The cache must
 * be reset before a replaced settings list takes effect.
 */
#include "graphics/textures/ActiveColorGamut.h"

#include "core/log/Log.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GraphicsCaps.h"
#include "objects/settings/PlayerSettings.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
constexpr uint32_t kGamutSRGB = 0;
constexpr uint32_t kGamutDisplayP3 = 3;
constexpr int64_t kNoFrame = -1;

struct GamutCache
{
    dynamic_array<uint32_t> gamuts{MemLabelId::DynamicArray};
    uint32_t gamut = kGamutSRGB;
    int64_t frame = kNoFrame;
};

GamutCache& Cache()
{
    // Never destroyed: exit handlers and threads still running may use it until the process ends, which gives its memory back.
    static GamutCache& cache = *new GamutCache;
    return cache;
}

bool IsMainScreenP3()
{
    const auto query = GetColorGamutDisplayHooks().isMainScreenDisplayGamutP3;
    if (query == nullptr)
    {
        LogMessageOnce("Colour gamut: no display layer reports the screen's gamut; Display P3 is treated as unavailable.",
                       kLogMessage | kLogNoStackTrace, 0);
        return false;
    }
    return query();
}

uint32_t ComputeActiveColorGamut(const GamutCache& cache)
{
    if (GetPlayerSettingsPtr() == nullptr)
        return kGamutSRGB;
    // Order in the list is preference: {3, 0} gives 3 where Display P3 is usable and 0 elsewhere,
    // while {0, 3} gives 0 everywhere, as sRGB is always usable.
    for (uint32_t gamut : cache.gamuts)
        if (IsColorGamutUsable(gamut))
            return gamut;
    return kGamutSRGB;
}
} // namespace

ColorGamutDisplayHooks& GetColorGamutDisplayHooks()
{
    static ColorGamutDisplayHooks hooks;
    return hooks;
}

bool IsColorGamutUsable(uint32_t gamut)
{
    return gamut == kGamutSRGB || (gamut == kGamutDisplayP3 && GetGraphicsCaps().hasWideColorGamut && IsMainScreenP3());
}

uint32_t GetActiveColorGamut()
{
    GamutCache& cache = Cache();
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    if (cache.gamuts.empty() && settings != nullptr && !settings->m_ColorGamuts.empty())
    {
        cache.gamuts = settings->m_ColorGamuts;
        // An earlier call in this frame may have cached sRGB while the settings had no list;
        // forgetting the frame makes the new list count at once.
        cache.frame = kNoFrame;
    }
    // Without a time manager there is no frame to cache for: an unchecked
    // first entry would claim a gamut the screen cannot show.
    const TimeManager* time = GetTimeManagerPtr();
    const int64_t frame = time != nullptr ? time->GetFrameCount() : kNoFrame;
    if (frame != kNoFrame && frame == cache.frame)
        return cache.gamut;
    cache.gamut = ComputeActiveColorGamut(cache);
    cache.frame = frame;
    return cache.gamut;
}

bool IsActiveColorGamutP3()
{
    return GetActiveColorGamut() == kGamutDisplayP3;
}

void ResetActiveColorGamutCache()
{
    Cache() = GamutCache();
}
