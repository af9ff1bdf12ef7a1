#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/apple/foundation/CFType.h"

struct sockaddr;

using SCNetworkReachabilityFlags = uint32_t;
constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsReachable = 1u << 1;
constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsConnectionRequired = 1u << 2;
constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsIsWWAN = 1u << 18;

struct __SCNetworkReachability : __CFType {
    __SCNetworkReachability() : __CFType(kTypeID) {}
    static constexpr CFTypeID kTypeID = 0x5C01;
};
using SCNetworkReachabilityRef = __SCNetworkReachability*;

// Reachability of an address, judged from the machine's network interfaces:
// any running interface but loopback makes it reachable; only cellular ones
// ("pdp_ip...", "wwan...") make it reachable over the carrier network. Released with CFRelease.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(CFAllocatorRef allocator, const sockaddr* address);
// False for a null reference.
bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags);

struct SCHostNetworkInterface {
    std::string name;
    bool running = true;
};
// The host's interfaces in place of the machine's; nullopt reads the machine's again.
void SCHostSetNetworkInterfaces(std::optional<std::vector<SCHostNetworkInterface>> interfaces);
