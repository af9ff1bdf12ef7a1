#include <gtest/gtest.h>

#include "objects/types/ObjectModelStartup.h"

namespace
{
    class ObjectModelEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { StartObjectModel(); }
        void TearDown() override { StopObjectModel(); }
    };

    [[maybe_unused]] ::testing::Environment* const g_Environment =
        ::testing::AddGlobalTestEnvironment(new ObjectModelEnvironment);
}
