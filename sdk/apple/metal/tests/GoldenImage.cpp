#include "sdk/apple/metal/tests/GoldenImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

void expectGolden(const std::vector<uint32_t>& pixels, const std::filesystem::path& path) {
  if (const char* update = std::getenv("VISTREL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4);
    FAIL() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden image " << path;
  std::vector<uint32_t> golden(pixels.size());
  in.read(reinterpret_cast<char*>(golden.data()), golden.size() * 4);
  ASSERT_EQ(size_t(in.gcount()), golden.size() * 4) << "golden image of another size";
  size_t off = 0;
  for (size_t i = 0; i < pixels.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      if (std::abs(int((pixels[i] >> shift) & 0xff) - int((golden[i] >> shift) & 0xff)) > 1) {
        ++off;
        break;
      }
  EXPECT_EQ(off, 0u) << "pixels differing from " << path.filename();
}
