#include <gtest/gtest.h>

#include "objects/types/ObjectModelStartup.h"

namespace
{
    // The tests of engine objects run with the object model started.
    class ObjectModelEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { StartObjectModel(); }
        void TearDown() override { StopObjectModel(); }
    };

    [[maybe_unused]] ::testing::Environment* const g_Environment =
        ::testing::AddGlobalTestEnvironment(new ObjectModelEnvironment);
}
