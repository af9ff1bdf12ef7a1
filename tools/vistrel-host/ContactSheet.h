#pragma once
// contact-sheet.png: up to 16 frames spread evenly over the run, scaled down
// and laid out in a grid, each view's frames in order and the views one after
// the other.

#include <cstdint>
#include <string>
#include <vector>

struct HostFrame;

class ContactSheet
{
public:
    ContactSheet(int views, long framesPerView, int frameWidth, int frameHeight);

    // Keeps the frame when it is one of the picked ones.
    void add(const HostFrame& frame);
    // Frames that never came leave their tile the colour of the gaps.
    bool write(const std::string& path, std::string& error) const;

    int tileWidth() const { return tileWidth_; }
    int tileHeight() const { return tileHeight_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    static constexpr int kMaxTiles = 16;
    static constexpr int kGap = 4;

    int slot(int view, long number) const;

    int views_;
    std::vector<long> picked_;  // frame numbers, the same for every view
    int tileWidth_;
    int tileHeight_;
    int columns_;
    int rows_;
    std::vector<uint8_t> sheet_;  // BGRA
};
