#include <gtest/gtest.h>

#include "objects/types/ObjectModelStartup.h"

namespace
{
// Lights are engine objects: the lighting tests run with the object model
// started, which also creates the light manager.
class ObjectModelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { StartObjectModel(); }
    void TearDown() override { StopObjectModel(); }
};

[[maybe_unused]] ::testing::Environment* const g_Environment = ::testing::AddGlobalTestEnvironment(new ObjectModelEnvironment);
} // namespace
