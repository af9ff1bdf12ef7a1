#pragma once

#include "objects/types/tests/ObjectTransferHelpers.h"

// Writes the settings, then reads the bytes back once streamed and once
// checked against the written type tree.
template<class Settings>
void ReadBackBothWays(Settings& source, Settings& streamed, Settings& checked)
{
    const dynamic_array<uint8_t> bytes = WriteObject(source);
    TypeTree tree;
    BuildObjectTree(source, tree);
    EXPECT_TRUE(ReadObject(bytes, streamed));
    EXPECT_TRUE(SafeReadObject(bytes, tree, checked));
}
