#pragma once

// Intrusive circular doubly linked list. A node knows its owner; a head is a
// node without owner that links to itself when empty. Unlinked nodes hold nulls.
struct ListNode
{
    ListNode* previous = nullptr;
    ListNode* next = nullptr;
    void* owner = nullptr;

    bool IsInList() const { return next != nullptr; }

    void Unlink()
    {
        if (next == nullptr)
            return;
        previous->next = next;
        next->previous = previous;
        previous = nullptr;
        next = nullptr;
    }
};

struct ListHead : ListNode
{
    ListHead()
    {
        previous = this;
        next = this;
    }
    ListHead(const ListHead&) = delete;
    ListHead& operator=(const ListHead&) = delete;
    ~ListHead() { Clear(); }

    bool empty() const { return next == this; }
    ListNode* first() const { return empty() ? nullptr : next; }

    void PushBack(ListNode& node)
    {
        node.Unlink();
        node.previous = previous;
        node.next = this;
        previous->next = &node;
        previous = &node;
    }

    // Moves every node of `other` to the end of this list, in order.
    void Splice(ListHead& other)
    {
        if (other.empty())
            return;
        ListNode* firstMoved = other.next;
        ListNode* lastMoved = other.previous;
        other.previous = &other;
        other.next = &other;
        firstMoved->previous = previous;
        lastMoved->next = this;
        previous->next = firstMoved;
        previous = lastMoved;
    }

    // Unlinks every node, leaving the head empty.
    void Clear()
    {
        while (!empty())
            next->Unlink();
    }
};
