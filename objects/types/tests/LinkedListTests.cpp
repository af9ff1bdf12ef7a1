#include <gtest/gtest.h>

#include <vector>

#include "objects/types/LinkedList.h"

namespace
{
    struct Item
    {
        int value;
        ListNode node;
    };

    void Fill(ListHead& head, std::vector<Item>& items)
    {
        for (Item& item : items)
        {
            item.node.owner = &item;
            head.PushBack(item.node);
        }
    }

    std::vector<int> Values(ListHead& head)
    {
        std::vector<int> values;
        for (ListNode* node = head.next; node != &head; node = node->next)
            values.push_back(static_cast<Item*>(node->owner)->value);
        return values;
    }

    // Nodes moved to another list during a pass have left the walked list:
    // the pass ends there and never steps into the other list or onto its head.
    struct SpliceCase
    {
        int spliceAfter;
        std::vector<int> visited;
    };

    class SpliceDuringWalk : public testing::TestWithParam<SpliceCase> {};

    TEST_P(SpliceDuringWalk, EndsThePassOfTheEmptiedList)
    {
        std::vector<Item> items = { { 1, {} }, { 2, {} }, { 3, {} } };
        std::vector<Item> others = { { 10, {} } };
        ListHead walked;
        ListHead other;
        Fill(walked, items);
        Fill(other, others);

        std::vector<int> visited;
        {
            ListCursorScope cursor(walked);
            int steps = 0;
            while (ListNode* node = cursor.Advance(walked))
            {
                ASSERT_NE(node->owner, nullptr) << "the pass reached a list head";
                visited.push_back(static_cast<Item*>(node->owner)->value);
                if (++steps == GetParam().spliceAfter)
                    other.Splice(walked);
                ASSERT_LT(steps, 10) << "the pass does not end";
            }
        }
        EXPECT_EQ(visited, GetParam().visited);
        EXPECT_TRUE(walked.empty());
        EXPECT_EQ(Values(other), (std::vector<int>{ 10, 1, 2, 3 }));
    }

    INSTANTIATE_TEST_SUITE_P(LinkedList, SpliceDuringWalk,
                             testing::Values(SpliceCase{ 1, { 1 } }, SpliceCase{ 2, { 1, 2 } }, SpliceCase{ 3, { 1, 2, 3 } }));

    // A pass over the receiving list is not disturbed by the nodes it gains.
    TEST(LinkedList, SpliceIntoTheWalkedListKeepsItsPass)
    {
        std::vector<Item> items = { { 1, {} }, { 2, {} } };
        std::vector<Item> moved = { { 5, {} } };
        ListHead walked;
        ListHead source;
        Fill(walked, items);
        Fill(source, moved);

        std::vector<int> visited;
        {
            ListCursorScope cursor(walked);
            while (ListNode* node = cursor.Advance(walked))
            {
                visited.push_back(static_cast<Item*>(node->owner)->value);
                if (visited.size() == 1)
                    walked.Splice(source);
                ASSERT_LT(visited.size(), 10u);
            }
        }
        EXPECT_EQ(visited, (std::vector<int>{ 1, 2, 5 }));
        EXPECT_TRUE(source.empty());
    }
}
