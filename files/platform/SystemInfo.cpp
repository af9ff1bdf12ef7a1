/*
 * Answers questions about the device and process from system calls; the OS version number and the
 * iPhone check are worked out once and kept.
 */
#include "files/platform/SystemInfo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/foundation/SystemInfo.h"
#include "sdk/apple/uikit/UIDevice.h"

int32_t GetOSVersionNumber()
{
    static const int32_t version = [] {
        // Parts absent from the text stay 0: "13.5.1" gives 130501, "17.4" gives 170400.
        int major = 0, minor = 0, patch = 0;
        std::sscanf(UIDevice::currentDevice().systemVersion().c_str(), "%d.%d.%d\n", &major, &minor, &patch);
        return major * 10000 + minor * 100 + patch;
    }();
    return version;
}

int32_t GetVideoMemoryEstimateMB()
{
    const uint64_t megabytes = NSProcessInfo::processInfo().physicalMemory() >> 20;
    // Rounds memory up to a power of two and takes a quarter: 3800 MB becomes 4096, then 1024.
    uint64_t rounded = 1;
    while (rounded < megabytes)
        rounded <<= 1;
    return static_cast<int32_t>(rounded / 4);
}

uint32_t GetPhysicalFootprintMB()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    // Both fields count pages, and the second is the resident part: 25600 pages of 4096 bytes are
    // 100 MB. A failed open or parse gives 0.
    unsigned long long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
    std::fclose(statm);
    if (!read)
        return 0;
    return static_cast<uint32_t>((resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE))) >> 20);
}

core::string GetOSVersionString()
{
    const UIDevice& device = UIDevice::currentDevice();
    return core::string((device.systemName() + " " + device.systemVersion()).c_str());
}

const char* GetProcessorTypeName()
{
#if defined(__aarch64__)
    return "arm64";
#elif defined(__arm__)
    return "armv7";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "x86";
#else
    return "UNKNOWN";
#endif
}

bool IsIPhoneModel()
{
    static const bool iPhone = [] {
        // The first call asks only for the length, so the buffer can be sized before the second
        // fills it.
        size_t length = 0;
        if (sysctlbyname("hw.machine", nullptr, &length, nullptr, 0) != 0 || length == 0)
            return false;
        std::string model(length, '\0');
        if (sysctlbyname("hw.machine", model.data(), &length, nullptr, 0) != 0)
            return false;
        // Compares just the first six characters, so the model number after them doesn't matter.
        return std::strncmp(model.c_str(), "iPhone", 6) == 0;
    }();
    return iPhone;
}
