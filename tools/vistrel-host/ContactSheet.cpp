#include "tools/vistrel-host/ContactSheet.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

#include "tools/png/PngFile.h"
#include "tools/vistrel-host/HostFrame.h"

namespace
{
constexpr int kMaxTileWidth = 240;
constexpr uint8_t kBackground = 0x30;
}  // namespace

ContactSheet::ContactSheet(int views, long framesPerView, int frameWidth, int frameHeight) : views_(views)
{
    const long perView = std::min<long>(std::max(1, kMaxTiles / views), framesPerView);
    // First and last frame included, the others evenly between.
    for (long i = 0; i < perView; ++i)
        picked_.push_back(perView == 1 ? 1 : 1 + i * (framesPerView - 1) / (perView - 1));
    tileWidth_ = std::min(frameWidth, kMaxTileWidth);
    tileHeight_ = std::max(1, int(std::lround(double(frameHeight) * tileWidth_ / frameWidth)));
    const int tiles = views * int(perView);
    columns_ = int(std::ceil(std::sqrt(double(tiles))));
    rows_ = (tiles + columns_ - 1) / columns_;
    const size_t sheetWidth = size_t(columns_ * (tileWidth_ + kGap) + kGap);
    const size_t sheetHeight = size_t(rows_ * (tileHeight_ + kGap) + kGap);
    sheet_.assign(sheetWidth * sheetHeight * 4, kBackground);
}

int ContactSheet::slot(int view, long number) const
{
    const auto found = std::find(picked_.begin(), picked_.end(), number);
    if (view < 0 || view >= views_ || found == picked_.end())
        return -1;
    return view * int(picked_.size()) + int(found - picked_.begin());
}

void ContactSheet::add(const HostFrame& frame)
{
    const int index = slot(frame.view, frame.number);
    if (index < 0)
        return;
    const int sheetStride = (columns_ * (tileWidth_ + kGap) + kGap) * 4;
    const int left = kGap + (index % columns_) * (tileWidth_ + kGap);
    const int top = kGap + (index / columns_) * (tileHeight_ + kGap);
    uint8_t* tile = sheet_.data() + size_t(top) * size_t(sheetStride) + size_t(left) * 4;
    libyuv::ARGBScale(frame.bgra.data(), frame.width * 4, frame.width, frame.height, tile, sheetStride, tileWidth_, tileHeight_,
                      libyuv::kFilterBilinear);
}

bool ContactSheet::write(const std::string& path, std::string& error) const
{
    const int width = columns_ * (tileWidth_ + kGap) + kGap;
    const int height = rows_ * (tileHeight_ + kGap) + kGap;
    return WriteRgbPng(path, sheet_.data(), width, height, width * 4, error);
}
