/*
 * Answers each question about the process and machine with a fresh system call, while the
 * operating system version is a stored value. The version getter, its text and the comparison read
 * that one value, so a set version shows in all three.
 */
#include "sdk/apple/foundation/NSProcessInfo.h"

#include <chrono>
#include <sched.h>
#include <thread>
#include <tuple>
#include <unistd.h>

NSProcessInfo& NSProcessInfo::processInfo()
{
    // Never deleted, so the reference stays valid even during process exit.
    static auto* info = new NSProcessInfo;
    return *info;
}

NSUInteger NSProcessInfo::processorCount() const
{
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<NSUInteger>(count) : 1;
}

NSUInteger NSProcessInfo::activeProcessorCount() const
{
    cpu_set_t set;
    // A process pinned to 2 of 8 processors gets 2; if the mask cannot be read, the configured
    // count answers.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<NSUInteger>(CPU_COUNT(&set));
    return processorCount();
}

std::uint64_t NSProcessInfo::physicalMemory() const
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

int NSProcessInfo::processIdentifier() const
{
    return getpid();
}

double NSProcessInfo::systemUptime() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const
{
    return version_;
}

std::string NSProcessInfo::operatingSystemVersionString() const
{
    return "Version " + std::to_string(version_.majorVersion) + "." + std::to_string(version_.minorVersion) + "." +
        std::to_string(version_.patchVersion);
}

bool NSProcessInfo::isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const
{
    // Tuples compare left to right, so 16.0.0 is at least 15.9.9: the major number decides first.
    return std::tie(version_.majorVersion, version_.minorVersion, version_.patchVersion) >=
        std::tie(version.majorVersion, version.minorVersion, version.patchVersion);
}

void NSProcessInfo::setOperatingSystemVersion(NSOperatingSystemVersion version)
{
    version_ = version;
}
