#include "tools/vistrel-pack/SourceFiles.h"

#include <algorithm>
#include <fstream>
#include <iterator>

std::filesystem::path ResolveInsideFolder(const std::filesystem::path& folder, const std::string& relative)
{
    std::error_code failure;
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, failure);
    if (failure)
        return {};
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(root / relative, failure);
    if (failure)
        return {};
    const auto [inRoot, inResolved] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return inRoot == root.end() ? resolved : std::filesystem::path();
}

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
