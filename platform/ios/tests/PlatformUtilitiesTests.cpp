#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/ios/PlatformUtilities.h"

namespace
{
TEST(PlatformUtilities, AManagedUnhandledExceptionStopsTheProcessOnlyFromTheMainThread)
{
    const core::string name("NullReferenceException", MemLabelId::String);
    const core::string message("Object reference not set", MemLabelId::String);
    const core::string stack("Mover.Update ()", MemLabelId::String);

    int32_t result = -1;
    std::thread([&] { result = HandleNativeUnhandledException(name, message, stack); }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetNativeUnhandledException(), nullptr);

    EXPECT_EXIT(HandleNativeUnhandledException(name, message, stack), ::testing::KilledBySignal(SIGILL), "");
}
}  // namespace
