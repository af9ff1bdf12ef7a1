#include <gtest/gtest.h>

#include "graphics/shaders/FastPropertyName.h"

TEST(FastPropertyName, Placeholder)
{
    InitPropertyNameTable();
    EXPECT_EQ(FastPropertyName("_Time").index, 0x4000004B);
}
