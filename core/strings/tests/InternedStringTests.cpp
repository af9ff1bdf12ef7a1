/*
 * Pins down a string handle that holds its text in one of two ways. Text found in the table of
 * common strings becomes a pointer into one shared buffer, with a reference count of 0; other text
 * gets an entry of its own, counted and shared by copying the handle. The table must exist before
 * an assignment for the lookup to succeed, so the fixture creates it ahead of its tests.
 */
#include "core/strings/InternedString.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/strings/CommonStrings.h"

namespace
{
class InternedStringTest : public ::testing::Test
{
protected:
    // No TearDown undoes this, so Create also runs when an earlier test has left the table in
    // place.
    void SetUp() override { CommonStringTable::Create(); }
};
} // namespace

TEST(CommonStrings, BufferLayoutAndHash)
{
    EXPECT_STREQ(CommonStringBuffer + 427, "m_Name");
    EXPECT_STREQ(CommonStringBuffer + 1161, "Hash128");
    EXPECT_STREQ(CommonStringBuffer + 548, "PPtr<Component>");
    EXPECT_EQ(CommonStringBuffer[kCommonEmptyStringOffset], '\0');
    // With no byte mixed in, the hash is still the FNV-1a starting value.
    EXPECT_EQ(HashFNV1a("", 0), 0x811C9DC5u);
    EXPECT_EQ(HashFNV1a("", 0) % CommonStringTable::kBucketCount, 16u);
    EXPECT_EQ(HashFNV1a("a", 1), 0xE40C292Cu);
}

TEST_F(InternedStringTest, CommonTextsPointIntoTheBufferAndAreNeverCounted)
{
    InternedString name;
    name.AssignCString("m_Name", MemLabelId::String);
    EXPECT_EQ(name.c_str(), CommonStringBuffer + 427);
    EXPECT_TRUE(name.IsCommon());
    EXPECT_EQ(name.GetReferenceCount(), 0);
    InternedString copy(name);
    EXPECT_EQ(copy.c_str(), name.c_str());
    // Release makes the handle null, unlike Clear below, which leaves it pointing at the common
    // empty text.
    name.Release();
    EXPECT_TRUE(name.IsNull());
    EXPECT_STREQ(copy.c_str(), "m_Name");

    InternedString empty;
    empty.Assign("", 0, MemLabelId::String);
    EXPECT_EQ(empty.c_str(), CommonStringBuffer + kCommonEmptyStringOffset);
    empty.AssignCString("x", MemLabelId::String);
    empty.Clear();
    EXPECT_EQ(empty.c_str(), CommonStringBuffer + kCommonEmptyStringOffset);

    const CommonStringTable* table = GetCommonStringTable();
    ASSERT_NE(table, nullptr);
    // The length decides the match, not a terminator: m_Nam is only a prefix of a common string,
    // while 6 characters of m_NameX are exactly m_Name.
    EXPECT_EQ(table->Find("m_Nam", 5), nullptr);
    EXPECT_EQ(table->Find("m_NameX", 6), CommonStringBuffer + 427);
    EXPECT_EQ(table->Find(nullptr, 0), nullptr);
}

TEST_F(InternedStringTest, OtherTextsAreCountedPerAssignmentAndSharedByCopies)
{
    InternedString a, b;
    a.AssignCString("Player", MemLabelId::String);
    b.AssignCString("Player", MemLabelId::String);
    // Equal texts are not merged: two assignments make two entries, and only copying a handle adds
    // a reference.
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_EQ(a.GetReferenceCount(), 1);

    InternedString c;
    c = a;
    EXPECT_EQ(c.c_str(), a.c_str());
    EXPECT_EQ(a.GetReferenceCount(), 2);
    a.Release();
    EXPECT_EQ(c.GetReferenceCount(), 1);
    EXPECT_STREQ(c.c_str(), "Player");
    // Self-assignment through a copy keeps the entry alive.
    c.CopyAssign(c);
    EXPECT_STREQ(c.c_str(), "Player");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.c_str()) % 8, 0u);
}

TEST(CommonStringTable, CanBeDestroyedAndCreatedAgain)
{
    CommonStringTable::Create();
    CommonStringTable::Destroy();
    EXPECT_EQ(GetCommonStringTable(), nullptr);
    InternedString early;
    // Without a table there is nothing to match against, so even a common text becomes an ordinary
    // entry.
    early.AssignCString("m_Name", MemLabelId::String);
    EXPECT_FALSE(early.IsCommon());
    CommonStringTable::Create();
    EXPECT_NE(GetCommonStringTable(), nullptr);
}

TEST_F(InternedStringTest, AssigningFromItsOwnTextKeepsThatText)
{
    // The handle holds the only reference, so its entry goes away on reassignment;
    // the new text must be read before that (a renamed object passing its own name).
    const struct
    {
        const char* initial;
        size_t offset;
        size_t length; // 0: the rest, through AssignCString
        const char* expected;
    } cases[] = {
        { "PlayerCamera", 0, 0, "PlayerCamera" },
        { "PlayerCamera", 6, 0, "Camera" },
        { "PlayerCamera", 0, 6, "Player" },
        { "m_NameSuffix", 0, 6, "m_Name" },
    };
    for (const auto& c : cases)
    {
        InternedString name;
        name.AssignCString(c.initial, MemLabelId::String);
        // A count of 1 shows that the initial text is not a common one, so the source below lies
        // in an entry that the reassignment gives up. In the m_NameSuffix case the handle also
        // changes kind, from counted to common.
        ASSERT_EQ(name.GetReferenceCount(), 1);
        const char* source = name.c_str() + c.offset;
        if (c.length == 0)
            name.AssignCString(source, MemLabelId::String);
        else
            name.Assign(source, c.length, MemLabelId::String);
        EXPECT_STREQ(name.c_str(), c.expected) << c.initial << " from " << c.offset;
    }
}

TEST_F(InternedStringTest, AViewIntoACommonStringKeepsItsLength)
{
    // A part of a common name is its own text: only a view that ends where the
    // common string ends may share the buffer's copy.
    const char* common = CommonStringBuffer + 427; // m_Name
    const struct
    {
        size_t offset;
        size_t length;
        const char* expected;
        bool isCommon;
    } cases[] = {
        { 0, 6, "m_Name", true },
        { 2, 4, "Name", true },
        { 0, 2, "m_", false },
        { 0, 5, "m_Nam", false },
        { 6, 0, "", true },
    };
    for (const auto& c : cases)
    {
        InternedString name;
        name.AssignCString("m_Name", MemLabelId::String);
        // From offset 2, 4 characters end at the terminator, so the buffer can serve Name as it
        // is. 5 characters from offset 0 stop before the e, and a shared pointer would read back
        // as m_Name.
        name.Assign(common + c.offset, c.length, MemLabelId::String);
        EXPECT_STREQ(name.c_str(), c.expected) << c.offset << "+" << c.length;
        EXPECT_EQ(name.IsCommon(), c.isCommon) << c.offset << "+" << c.length;
    }
}
