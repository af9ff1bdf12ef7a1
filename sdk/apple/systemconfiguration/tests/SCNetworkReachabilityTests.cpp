/*
 * Feeds made-up interface lists to the host hook and checks which reachability flags come back for
 * the zero IPv4 address. The table expects the WWAN flag for pdp_ip0 alone, plain reachability
 * once en0 is listed as well, and no flags for loopback or for an entry given false.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include "sdk/apple/systemconfiguration/SCNetworkReachability.h"

namespace {
TEST(SCNetworkReachabilityTest, TheRunningInterfacesDecideTheFlags)
{
    const struct {
        std::vector<SCHostNetworkInterface> interfaces;
        SCNetworkReachabilityFlags flags;
    } cases[] = {
        {{}, 0},
        {{{"lo0"}}, 0},
        {{{"en0", false}}, 0},
        {{{"pdp_ip0"}}, kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN},
        {{{"en0"}}, kSCNetworkReachabilityFlagsReachable},
        {{{"pdp_ip0"}, {"en0"}}, kSCNetworkReachabilityFlagsReachable},
    };
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    for (const auto& c : cases) {
        SCHostSetNetworkInterfaces(c.interfaces);
        SCNetworkReachabilityRef target = SCNetworkReachabilityCreateWithAddress(kCFAllocatorDefault, reinterpret_cast<sockaddr*>(&zero));
        // Starts with bits that no case expects, so an expected 0 matches only if the call really
        // wrote to flags.
        SCNetworkReachabilityFlags flags = 0xFFFF;
        EXPECT_TRUE(SCNetworkReachabilityGetFlags(target, &flags));
        EXPECT_EQ(flags, c.flags) << c.interfaces.size();
        CFRelease(target);
    }
    SCHostSetNetworkInterfaces(std::nullopt);
    EXPECT_FALSE(SCNetworkReachabilityGetFlags(nullptr, nullptr));
}
}  // namespace
