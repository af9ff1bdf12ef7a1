/*
 * Finds a test's golden file and either rewrites it or compares rendered pixels with it.
 * expectGolden asks isUpdatingGolden first; when comparing, it reads as many bytes as the rendered
 * pixels take and passes both images to countPixelsApart.
 */
#include "sdk/apple/metal/tests/GoldenImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern const char kVistrelBuildRoot[];

std::filesystem::path goldenBeside(const char* sourceFile, const std::string& name) {
  // A build that compiles sources by relative path gives __FILE__ from its own folder.
  std::filesystem::path source(sourceFile);
  if (source.is_relative())
    source = std::filesystem::path(kVistrelBuildRoot) / source;
  // Normalising comes first, so "a/b/../T.cpp" gives "a/golden" and not "a/b/../golden".
  return source.lexically_normal().parent_path() / "golden" / name;
}

bool isUpdatingGolden() {
  const char* update = std::getenv("VISTREL_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

size_t countPixelsApart(const uint8_t* a, const uint8_t* b, size_t pixelCount, int channels) {
  size_t off = 0;
  for (size_t i = 0; i < pixelCount * size_t(channels); i += size_t(channels))
    for (int c = 0; c < channels; ++c)
      if (std::abs(int(a[i + size_t(c)]) - int(b[i + size_t(c)])) > 1) {
        // One channel is enough: the break keeps a pixel with several differing channels from
        // being counted again. Values 10 and 11 match, 10 and 12 do not.
        ++off;
        break;
      }
  return off;
}

void expectGolden(const std::vector<uint32_t>& pixels, const std::filesystem::path& path) {
  if (isUpdatingGolden()) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4);
    // FAIL returns from the function, so a run that writes the file never goes on to compare
    // against it.
    FAIL() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden image " << path;
  std::vector<uint32_t> golden(pixels.size());
  in.read(reinterpret_cast<char*>(golden.data()), golden.size() * 4);
  ASSERT_EQ(size_t(in.gcount()), golden.size() * 4) << "golden image of another size";
  const size_t off = countPixelsApart(reinterpret_cast<const uint8_t*>(pixels.data()), reinterpret_cast<const uint8_t*>(golden.data()),
                                      pixels.size(), 4);
  EXPECT_EQ(off, 0u) << "pixels differing from " << path.filename();
}
