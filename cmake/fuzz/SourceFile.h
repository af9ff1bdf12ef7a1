#pragma once

// Tests read the inputs kept beside the fuzz targets (seeds and the inputs of
// past faults) from the source tree: the one VISTREL_SOURCE_DIR names (ctest
// sets it), else the one the tests were configured from, whatever the working
// directory.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern const char kVistrelSourceRoot[];

// The bytes of the file at `relative` under the source root; empty when it cannot be read.
inline std::string ReadSourceFile(const std::string& relative)
{
    const char* root = std::getenv("VISTREL_SOURCE_DIR");
    std::ifstream file(std::string(root != nullptr ? root : kVistrelSourceRoot) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
