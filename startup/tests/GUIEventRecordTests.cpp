/*
 * Checks how an event record is reset, copied, assigned and destroyed, with the ownership of its
 * command name as the main concern. Each record must hold its own heap copy of that text, since
 * two records sharing one pointer would both free it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "startup/GUIEventRecord.h"

namespace
{
    // Returns a new[] array with room for the terminator; the record it is stored in takes over
    // freeing it.
    char* OwnedText(const char* text)
    {
        char* copy = new char[std::strlen(text) + 1];
        std::strcpy(copy, text);
        return copy;
    }
}

TEST(GUIEventRecord, InitGivesFreshTypeAndDisplayIndexAndNothingElse)
{
    GUIEventRecord record;
    record.type = 3;
    record.mousePositionX = 5;
    record.keyCode = 9;
    record.extraWord = 7;
    // The fields set above hold other values beforehand, so a field that Init skipped would show:
    // type must go from 3 to 11.
    EventObjectInit(&record, 2);
    EXPECT_EQ(record.type, 11);
    EXPECT_EQ(record.displayIndex, 2);
    EXPECT_EQ(record.mousePositionX, 0.0f);
    EXPECT_EQ(record.keyCode, 0);
    EXPECT_EQ(record.userField, 0u);
    EXPECT_EQ(record.extraWord, 0u);
    EXPECT_EQ(record.commandName, nullptr);
}

TEST(GUIEventRecord, CopyOwnsItsCommandName)
{
    auto* source = new GUIEventRecord(1);
    source->type = 4;
    source->character = 'a';
    source->extraWord = 0x1122334455667788ull;
    source->commandName = OwnedText("Copy");

    GUIEventRecord copy(*source);
    EXPECT_NE(copy.commandName, source->commandName);
    // Deleting the source first proves that the copy's text does not depend on it.
    delete source;

    ASSERT_NE(copy.commandName, nullptr);
    EXPECT_STREQ(copy.commandName, "Copy");
    EXPECT_EQ(copy.type, 4);
    EXPECT_EQ(copy.character, 'a');
    EXPECT_EQ(copy.displayIndex, 1);
    EXPECT_EQ(copy.extraWord, 0x1122334455667788ull);
}

TEST(GUIEventRecord, AssignmentReplacesOrClearsTheName)
{
    GUIEventRecord named;
    named.commandName = OwnedText("Paste");
    GUIEventRecord other;
    other.commandName = OwnedText("SelectAll");

    other = named;
    ASSERT_NE(other.commandName, nullptr);
    EXPECT_STREQ(other.commandName, "Paste");

    const GUIEventRecord unnamed(3);
    other = unnamed;
    EXPECT_EQ(other.commandName, nullptr);
    EXPECT_EQ(other.displayIndex, 3);

    const GUIEventRecord& alias = named;
    named = alias; // must not free its own name before copying it
    EXPECT_STREQ(named.commandName, "Paste");
}

TEST(GUIEventRecord, DestroyFreesTheNameOnce)
{
    GUIEventRecord record;
    record.commandName = OwnedText("Cut");
    EventObjectDestroy(&record);
    EXPECT_EQ(record.commandName, nullptr);
    // The first call left the name null, so a second one has nothing to free.
    EventObjectDestroy(&record);
}
