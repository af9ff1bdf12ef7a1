#include <gtest/gtest.h>

#include "graphics/device/BuiltinShaderParams.h"

TEST(BuiltinShaderParams, Placeholder)
{
    InitBuiltinShaderParamNames();
    int32_t index = -1;
    EXPECT_TRUE(FindBuiltinVectorParam("_Time", index));
    EXPECT_EQ(index, 75);
}
