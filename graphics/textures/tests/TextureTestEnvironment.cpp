#include <gtest/gtest.h>

#include "objects/types/ObjectModelStartup.h"

namespace
{
// Textures are engine objects: the graphics tests run with the object model started.
class ObjectModelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { StartObjectModel(); }
    void TearDown() override { StopObjectModel(); }
};

[[maybe_unused]] ::testing::Environment* const g_Environment = ::testing::AddGlobalTestEnvironment(new ObjectModelEnvironment);
} // namespace
