#pragma once

#include <cstdint>

// major.minor.patch, a release letter (a, b, f, p, x) and a revision: 6.4.2f1.
struct EngineVersion
{
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t releaseType; // 0 "a", 1 "b", 2 "f", 3 "p", 4 "x"
    int32_t revision;
};

// Returns the first byte not consumed, or null after logging why the text is
// not a version. Missing trailing parts read as 0 and release type "f".
const char* ParseVersion(EngineVersion& version, const char* text);
bool IsVersionLess(const EngineVersion& a, const EngineVersion& b);

// This build's version and its 12-hex-digit source revision (build constants).
// The start-up prints them as "<version> (<revision>)"; the random seeding
// hashes "<version>_<revision>".
const char* GetEngineBuildVersion();
const char* GetEngineSourceRevision();
