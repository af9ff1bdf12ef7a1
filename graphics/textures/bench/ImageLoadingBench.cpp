/*
 * Times loading a generated PNG into an engine texture and compares it with libpng decoding the
 * same bytes in memory. The file is built once per benchmark call, then the loader and the plain
 * decode each run over it repeatedly, reusing their texture and buffers. Because the texture is an
 * engine object, the object model must be running before the benchmark starts.
 */
#include <benchmark/benchmark.h>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/textures/ImageLoading.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/tests/ImageFileWriters.h"

// LoadImageIntoTexture of a 1024 x 1024 RGB PNG (items = pixels). "speed_vs_libpng" is
// the time of libpng alone decoding the same file into ARGB rows, divided by the
// load's time, in the same run.

namespace
{
constexpr int32_t kSide = 1024;

std::vector<uint8_t> TestPng()
{
    PngImage image;
    image.width = image.height = kSide;
    image.rows.resize(size_t(kSide) * kSide * 3);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
        {
            uint8_t* p = &image.rows[(size_t(y) * kSide + x) * 3];
            // The shift binds tighter than the exclusive or, so the low two bits of x disturb an
            // otherwise smooth product. At x = y = 1023 that is 1021 ^ 3 = 1022, stored as 254.
            p[0] = static_cast<uint8_t>(x / 4), p[1] = static_cast<uint8_t>(y / 4), p[2] = static_cast<uint8_t>((x * y) >> 10 ^ (x & 3));
        }
    return WritePng(image);
}

// A read position in memory it does not own; the callback advances the pointer and lowers the
// count together.
struct MemoryRead
{
    const uint8_t* data;
    size_t remaining;
};

// libpng on its own, with the transforms the loader asks for.
bool DecodeWithLibpng(const std::vector<uint8_t>& file, std::vector<uint8_t>& argb, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryRead source{file.data(), file.size()};
    // libpng reports errors by jumping back here. The pixel and row vectors belong to the caller,
    // so the jump skips no destructor of theirs.
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t count) {
        auto* in = static_cast<MemoryRead*>(png_get_io_ptr(p));
        // png_error does not return, so a truncated file never reaches the copy.
        if (count > in->remaining)
            png_error(p, "Read Error");
        std::memcpy(out, in->data, count);
        in->data += count, in->remaining -= count;
    });
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // The filler puts an opaque alpha byte before each RGB triple, giving four bytes per pixel. It
    // must be set before png_read_update_info, which applies the transforms to the row layout.
    png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    png_read_update_info(png, info);
    argb.resize(size_t(width) * height * 4);
    rows.resize(height);
    // Rows are stored bottom-up: with a height of 1024, file row 0 lands at row 1023 of the
    // buffer.
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = argb.data() + size_t(height - 1 - y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void LoadPng(benchmark::State& state)
{
    const std::vector<uint8_t> file = TestPng();
    auto* texture = static_cast<Texture2D*>(
        Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    const auto load = [&] { benchmark::DoNotOptimize(LoadImageIntoTexture(*texture, file.data(), file.size(), false, false)); };
    // Kept outside the lambda so that only the first decode allocates them.
    std::vector<uint8_t> argb;
    std::vector<png_bytep> rows;
    const auto alone = [&] { benchmark::DoNotOptimize(DecodeWithLibpng(file, argb, rows)); };
    for (auto _ : state)
        load();
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
    const double loadNanoseconds = MedianNanoseconds(load, 5);
    state.counters["speed_vs_libpng"] = MedianNanoseconds(alone, 5) / loadNanoseconds;
    Object::DestroyAndUnregister(texture);
}
BENCHMARK(LoadPng)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
