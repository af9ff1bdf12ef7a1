#pragma once
// contact-sheet.png: up to 16 frames spread evenly over the run, scaled down
// and laid out in a grid, each view's frames in order and the views one after
// the other. A view whose run stopped early (a signal, the timeout) shows the
// frames that came, spread over them, its last one included.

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
    // Tiles no frame came for are the colour of the gaps.
    bool write(const std::string& path, std::string& error) const;

    int tileWidth() const { return tileWidth_; }
    int tileHeight() const { return tileHeight_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    static constexpr int kMaxTiles = 16;
    static constexpr int kGap = 4;

    // A scaled-down frame.
    struct Tile
    {
        long number = 0;
        std::vector<uint8_t> bgra;
    };
    // What a view that stops early shows: tiles of every `stride`th frame
    // from the first, thinned to every other one whenever they fill their
    // room, so they stay few however long the run; and its latest frame.
    struct Kept
    {
        long stride = 1;
        long highest = 0;  // the view's frame of the highest number
        std::vector<Tile> tiles;
        Tile latest;
    };

    int slot(int view, long number) const;
    void keep(const HostFrame& frame);
    void place(std::vector<uint8_t>& sheet, int index, const uint8_t* tile, int tileStride) const;
    void placeStopped(std::vector<uint8_t>& sheet, int view) const;

    int views_;
    std::vector<long> picked_;  // frame numbers, the same for every view
    int tileWidth_;
    int tileHeight_;
    int columns_;
    int rows_;
    std::vector<uint8_t> sheet_;  // BGRA
    std::vector<Kept> kept_;      // per view
};
