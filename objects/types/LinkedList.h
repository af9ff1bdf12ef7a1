#pragma once

struct ListNode;

// Where a pass over a list goes next. While a cursor is open on a thread, a
// node that leaves its list on that thread first moves any open cursor that
// points at it on to its successor, so a pass walks the list in place and
// still survives any node leaving (itself or others) during a call.
struct ListCursor
{
    ListNode* next;
    ListCursor* outer;
};

// The innermost open cursor of this thread; passes nest.
extern constinit thread_local ListCursor* t_OpenListCursors;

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
        for (ListCursor* cursor = t_OpenListCursors; cursor != nullptr; cursor = cursor->outer)
        {
            if (cursor->next == this)
                cursor->next = next;
        }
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
        // The nodes leave `other` without their own unlink: a pass over it ends
        // here instead of following them into this list.
        for (ListCursor* cursor = t_OpenListCursors; cursor != nullptr; cursor = cursor->outer)
        {
            for (ListNode* node = other.next; node != &other; node = node->next)
            {
                if (cursor->next == node)
                {
                    cursor->next = &other;
                    break;
                }
            }
        }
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

// Opens a cursor at the first node of `head` for the scope's life.
class ListCursorScope
{
public:
    explicit ListCursorScope(ListHead& head) : m_Cursor{head.next, t_OpenListCursors} { t_OpenListCursors = &m_Cursor; }
    ~ListCursorScope() { t_OpenListCursors = m_Cursor.outer; }
    ListCursorScope(const ListCursorScope&) = delete;
    ListCursorScope& operator=(const ListCursorScope&) = delete;

    // The next node to visit (moving the cursor past it), or null at the end.
    ListNode* Advance(const ListHead& head)
    {
        ListNode* node = m_Cursor.next;
        if (node == &head)
            return nullptr;
        m_Cursor.next = node->next;
        return node;
    }

private:
    ListCursor m_Cursor;
};
