#include "tools/vistrel-pack/SourceFiles.h"

#include <fstream>
#include <iterator>

bool ReadSourceFile(const std::filesystem::path& path, std::uintmax_t maximumSize, std::vector<uint8_t>& bytes)
{
    std::error_code failure;
    const std::uintmax_t size = std::filesystem::file_size(path, failure);
    if (failure || size > maximumSize || !std::filesystem::is_regular_file(path, failure))
        return false;
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.good() || file.eof();
}
