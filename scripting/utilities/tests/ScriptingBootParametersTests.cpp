/*
 * Checks that two boot parameters are in the global parameter list with their defaults, finding
 * each by walking the linked list and comparing key text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/config/BootConfig.h"

namespace
{
const BootConfigParameterBase* FindParameter(const char* key)
{
    for (const BootConfigParameterBase* parameter = GetBootConfigParameterList().head; parameter != nullptr;
         parameter = parameter->next)
    {
        if (std::strcmp(parameter->key, key) == 0)
            return parameter;
    }
    return nullptr;
}

TEST(ScriptingBootParameters, DebuggerPortAndDeepProfilingAreListedWithTheirDefaults)
{
    // The cast is unchecked, so its value type must match the declared parameter's. Null stays
    // null through it, so the assertion still catches a missing key.
    const auto* port = static_cast<const BootConfigParameter<int32_t>*>(FindParameter("managed-debugger-fixed-port"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->defaultValue(), 0);
    const auto* deep = static_cast<const BootConfigParameter<bool>*>(FindParameter("profiler-enable-deep-profiling-support"));
    ASSERT_NE(deep, nullptr);
    EXPECT_FALSE(deep->defaultValue());
}
}
