#pragma once

#include "sdk/apple/foundation/PlistValue.h"

#include <cstdint>
#include <string>

struct NSOperatingSystemVersion {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
};

class NSProcessInfo {
public:
    static NSProcessInfo& processInfo();

    NSUInteger processorCount() const;
    NSUInteger activeProcessorCount() const;
    std::uint64_t physicalMemory() const;
    int processIdentifier() const;
    // Seconds on the monotonic clock that touch and motion timestamps use.
    double systemUptime() const;

    // The version the stand-in reports as its system's ("16.0.0" until a host sets another).
    NSOperatingSystemVersion operatingSystemVersion() const;
    std::string operatingSystemVersionString() const;
    bool isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const;
    void setOperatingSystemVersion(NSOperatingSystemVersion version);

private:
    NSOperatingSystemVersion version_{16, 0, 0};
};
