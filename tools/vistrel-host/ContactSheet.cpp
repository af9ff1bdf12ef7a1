/*
 * Builds one PNG of small tiles showing evenly spaced frames of each view. The constructor fixes
 * the frame numbers and the grid; add() scales a picked frame straight into the sheet, and also
 * keeps a thinned set of tiles for its view. A view that stops before its last picked frame has
 * its tiles chosen again from that set when write() runs, on a copy of the sheet.
 */
#include "tools/vistrel-host/ContactSheet.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/png/PngFile.h"
#include "tools/vistrel-host/HostFrame.h"

namespace
{
constexpr int kMaxTileWidth = 240;
constexpr uint8_t kBackground = 0x30;
}  // namespace

ContactSheet::ContactSheet(int views, long framesPerView, int frameWidth, int frameHeight) : views_(views), kept_(size_t(views))
{
    // `views` must not be 0. With more views than kMaxTiles each still gets one tile, and a view
    // never gets more tiles than it has frames, so the picked numbers stay distinct: 4 tiles of 10
    // frames are 1, 4, 7 and 10.
    const long perView = std::min<long>(std::max(1, kMaxTiles / views), framesPerView);
    // First and last frame included, the others evenly between.
    for (long i = 0; i < perView; ++i)
        picked_.push_back(perView == 1 ? 1 : 1 + i * (framesPerView - 1) / (perView - 1));
    tileWidth_ = std::min(frameWidth, kMaxTileWidth);
    // A 1920x1080 frame becomes 240x135; a very wide one keeps at least one row.
    tileHeight_ = std::max(1, int(std::lround(double(frameHeight) * tileWidth_ / frameWidth)));
    const int tiles = views * int(perView);
    // A near-square grid: 5 tiles take 3 columns and 2 rows.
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
    // A view's tiles follow one another and may wrap to the next row: with 4 picks, view 1's third
    // tile is index 6.
    return view * int(picked_.size()) + int(found - picked_.begin());
}

// A null `tile` paints background, which wipes what add() may have drawn there.
void ContactSheet::place(std::vector<uint8_t>& sheet, int index, const uint8_t* tile, int tileStride) const
{
    const int sheetStride = (columns_ * (tileWidth_ + kGap) + kGap) * 4;
    const int left = kGap + (index % columns_) * (tileWidth_ + kGap);
    const int top = kGap + (index / columns_) * (tileHeight_ + kGap);
    uint8_t* target = sheet.data() + size_t(top) * size_t(sheetStride) + size_t(left) * 4;
    for (int y = 0; y < tileHeight_; ++y)
    {
        uint8_t* row = target + size_t(y) * size_t(sheetStride);
        if (tile != nullptr)
            std::memcpy(row, tile + size_t(y) * size_t(tileStride), size_t(tileWidth_) * 4);
        else
            std::memset(row, kBackground, size_t(tileWidth_) * 4);
    }
}

// Keeps memory bounded however long the view runs: every stride-th frame is stored, and when twice
// the picks are reached, every second tile goes and the stride doubles. With 4 picks and a stride
// of 1, frames 1 to 8 shrink to 1, 3, 5, 7, and 9 is the next one stored.
void ContactSheet::keep(const HostFrame& frame)
{
    Kept& kept = kept_[size_t(frame.view)];
    kept.highest = std::max(kept.highest, frame.number);
    kept.latest.number = frame.number;
    kept.latest.bgra.resize(size_t(tileWidth_) * size_t(tileHeight_) * 4);
    libyuv::ARGBScale(frame.bgra.data(), frame.width * 4, frame.width, frame.height, kept.latest.bgra.data(), tileWidth_ * 4, tileWidth_,
                      tileHeight_, libyuv::kFilterBilinear);
    if ((frame.number - 1) % kept.stride != 0)
        return;
    // Copied, not moved: placeStopped() still needs the latest frame.
    kept.tiles.push_back(kept.latest);
    // Twice the view's tiles leave each one a kept frame near where it should be.
    if (kept.tiles.size() < 2 * picked_.size())
        return;
    // Starts at 1, as tile 0 stays where it is and must not be moved onto itself.
    for (size_t i = 1; 2 * i < kept.tiles.size(); ++i)
        kept.tiles[i] = std::move(kept.tiles[2 * i]);
    kept.tiles.resize((kept.tiles.size() + 1) / 2);
    kept.stride *= 2;
}

void ContactSheet::add(const HostFrame& frame)
{
    // Checked before keep(), which indexes kept_ by view.
    if (frame.view < 0 || frame.view >= views_)
        return;
    if (const int index = slot(frame.view, frame.number); index >= 0)
    {
        const int sheetStride = (columns_ * (tileWidth_ + kGap) + kGap) * 4;
        const int left = kGap + (index % columns_) * (tileWidth_ + kGap);
        const int top = kGap + (index / columns_) * (tileHeight_ + kGap);
        uint8_t* tile = sheet_.data() + size_t(top) * size_t(sheetStride) + size_t(left) * 4;
        libyuv::ARGBScale(frame.bgra.data(), frame.width * 4, frame.width, frame.height, tile, sheetStride, tileWidth_, tileHeight_,
                          libyuv::kFilterBilinear);
    }
    keep(frame);
}

void ContactSheet::placeStopped(std::vector<uint8_t>& sheet, int view) const
{
    const Kept& kept = kept_[size_t(view)];
    std::vector<const Tile*> candidates;
    for (const Tile& tile : kept.tiles)
        candidates.push_back(&tile);
    // The stride may have skipped the last frame; adding it lets the row end where the view
    // stopped.
    if (candidates.back()->number != kept.latest.number)
        candidates.push_back(&kept.latest);
    const long last = kept.latest.number;
    // A view stopped after 2 frames with 4 picks shows 2 tiles and leaves 2 as background.
    const long shown = std::min({long(picked_.size()), last, long(candidates.size())});
    size_t next = 0;
    for (long i = 0; i < long(picked_.size()); ++i)
    {
        const Tile* tile = nullptr;
        if (i < shown)
        {
            // The kept frame nearest the evenly spaced one, leaving enough for the tiles after it.
            const double wanted = shown == 1 ? 1 : 1 + double(i) * double(last - 1) / double(shown - 1);
            // Leaves one candidate for each tile still to come, so none is used twice and none
            // runs out. With 4 picks and frames 1 to 6 stored, the wanted 1, 2.67, 4.33 and 6 give
            // 1, 3, 4 and 6.
            const size_t latestAllowed = candidates.size() - size_t(shown - i);
            size_t best = next;
            for (size_t c = next + 1; c <= latestAllowed; ++c)
                if (std::abs(double(candidates[c]->number) - wanted) < std::abs(double(candidates[best]->number) - wanted))
                    best = c;
            tile = candidates[best];
            next = best + 1;
        }
        place(sheet, view * int(picked_.size()) + int(i), tile != nullptr ? tile->bgra.data() : nullptr, tileWidth_ * 4);
    }
}

bool ContactSheet::write(const std::string& path, std::string& error) const
{
    const int width = columns_ * (tileWidth_ + kGap) + kGap;
    const int height = rows_ * (tileHeight_ + kGap) + kGap;
    std::vector<uint8_t> sheet = sheet_;
    // A view without frames stays background, and one that reached its last picked frame keeps
    // what add() drew.
    for (int view = 0; view < views_; ++view)
        if (const long highest = kept_[size_t(view)].highest; highest > 0 && highest < picked_.back())
            placeStopped(sheet, view);
    return WriteRgbPng(path, sheet.data(), width, height, width * 4, error);
}
