#pragma once

// The precomputed realtime-GI data files the editor writes next to a scene,
// named by the 128-bit hash of a system or probe set.

#include <cstdint>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"

class FileAccessor;
struct Hash128;

// −1 and 5 "neo", 0 "ref", 1 "sse", anything else "nil". The runtime asks for −1.
const char* GetGISolverName(int32_t index);

// "<first two digits>/<32 digits>[.<extension>]".
core::string GetGIFileRelativePath(const Hash128& hash, core::string_ref extension);

// Opens the file below `baseFolder` for reading. A scene loaded from an archive
// also looks in the "Lightmaps" folder two levels above its own, when that
// folder is still inside the archive. Unless quiet,
// a file found nowhere is logged with the last path tried.
bool OpenGIFile(FileAccessor& file, core::string_ref baseFolder, core::string_ref relativePath, bool quiet);

// The "ecm" record: one chart index per texel of the image being dilated.
struct GIChartIndexMap
{
    int32_t* values;
    int32_t width;
    int32_t height;

    // Null when the record cannot be allocated.
    static GIChartIndexMap* Create(int32_t width, int32_t height);
    static void Destroy(GIChartIndexMap* map);
    // Width, height, then width × height values, in native byte order. A
    // declared area of 0 keeps the old values. False, the map left as it was, on a
    // short read, a negative side, or when the declared values would pass the end of the file.
    static bool Read(GIChartIndexMap& map, FileAccessor& file);
};
