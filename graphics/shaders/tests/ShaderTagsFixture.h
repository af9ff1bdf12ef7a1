#pragma once

#include <gtest/gtest.h>

#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderTags.h"

// A fixture with a fresh tag registry per test, over the property name table.
class ShaderTagsFixture : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitPropertyNameTable(); }
    void SetUp() override
    {
        CleanupShaderTags();
        InitShaderTags();
    }
    void TearDown() override { CleanupShaderTags(); }
};
