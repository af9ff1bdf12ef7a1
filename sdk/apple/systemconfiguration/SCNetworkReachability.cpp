/*
 * Answers reachability queries from a list of network interfaces, sending nothing to the address.
 * Each flags query takes the list the host has set or, without one, reads the machine's afresh,
 * then reduces it to flags. The host's list is shared by all references and guarded by one mutex,
 * so a change shows in the next query.
 */
#include "sdk/apple/systemconfiguration/SCNetworkReachability.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <mutex>

namespace {
std::mutex s_Mutex;
std::optional<std::vector<SCHostNetworkInterface>> s_HostInterfaces;

std::vector<SCHostNetworkInterface> MachineInterfaces()
{
    std::vector<SCHostNetworkInterface> interfaces;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        // getifaddrs gives an entry per address, so a name can repeat; the flags only ask whether
        // one of a kind runs.
        interfaces.push_back({entry->ifa_name, (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0});
    }
    freeifaddrs(list);
    return interfaces;
}

bool IsCellular(const std::string& name)
{
    return name.rfind("pdp_ip", 0) == 0 || name.rfind("wwan", 0) == 0;
}
}  // namespace

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(CFAllocatorRef, const sockaddr* address)
{
    return address != nullptr ? new __SCNetworkReachability() : nullptr;
}

bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags)
{
    if (target == nullptr || flags == nullptr)
        return false;
    std::vector<SCHostNetworkInterface> interfaces;
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        // A list that is set but empty gives flags of 0; only nullopt falls back to the machine.
        // Taking a copy lets the loop below run without the lock.
        interfaces = s_HostInterfaces ? *s_HostInterfaces : MachineInterfaces();
    }
    bool local = false, cellular = false;
    for (const SCHostNetworkInterface& interface : interfaces) {
        if (!interface.running || interface.name.rfind("lo", 0) == 0)
            continue;
        (IsCellular(interface.name) ? cellular : local) = true;
    }
    // The local network wins over the carrier's when both run.
    *flags = local ? kSCNetworkReachabilityFlagsReachable
                   : cellular ? kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN : 0;
    return true;
}

void SCHostSetNetworkInterfaces(std::optional<std::vector<SCHostNetworkInterface>> interfaces)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_HostInterfaces = std::move(interfaces);
}
