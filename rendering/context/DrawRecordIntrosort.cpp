/*
 * Sorts draw records in place by quicksort, with insertion sort for short ranges and heap sort
 * when splits go badly. The steps order records through one comparison, which carries the caller's
 * criteria by reference. Each round partitions around a sampled pivot, recurses into one part and
 * loops on the other. Records that compare equal may change places.
 */
#include "rendering/context/DrawRecordIntrosort.h"

#include <utility>

#include "rendering/context/DrawSortRecord.h"

namespace
{
    constexpr ptrdiff_t kInsertionSortLimit = 31;
    constexpr ptrdiff_t kNintherThreshold = 65;

    struct Less
    {
        const DrawSortCriteria& criteria;
        bool operator()(const DrawSortRecord& a, const DrawSortRecord& b) const { return DrawSortRecordGoesBefore(a, b, criteria); }
    };

    DrawSortRecord* MedianOfThree(DrawSortRecord* a, DrawSortRecord* b, DrawSortRecord* c, Less less)
    {
        if (less(*a, *b))
            return less(*b, *c) ? b : (less(*a, *c) ? c : a);
        return less(*a, *c) ? a : (less(*b, *c) ? c : b);
    }

    DrawSortRecord* ChoosePivot(DrawSortRecord* first, DrawSortRecord* last, Less less)
    {
        const ptrdiff_t count = last - first + 1;
        DrawSortRecord* middle = first + count / 2;
        if (count <= kNintherThreshold)
            return MedianOfThree(first, middle, last, less);
        // With 81 records the step is 10, so the samples are 0, 10, 20, then 30, 40, 50, then 60,
        // 70, 80.
        const ptrdiff_t step = (count - 1) / 8;
        return MedianOfThree(MedianOfThree(first, first + step, first + 2 * step, less),
                             MedianOfThree(middle - step, middle, middle + step, less),
                             MedianOfThree(last - 2 * step, last - step, last, less), less);
    }

    void InsertionSort(DrawSortRecord* begin, DrawSortRecord* end, Less less)
    {
        for (DrawSortRecord* i = begin + 1; i < end; ++i)
        {
            DrawSortRecord value = *i;
            DrawSortRecord* j = i;
            // The strict comparison stops at an equal record, so equals keep their order here.
            for (; j > begin && less(value, j[-1]); --j)
                *j = j[-1];
            *j = value;
        }
    }

    // Restores the heap, in which no parent goes before its children, by moving children up into
    // the gap and writing value once.
    void SiftDown(DrawSortRecord* heap, ptrdiff_t root, ptrdiff_t count, Less less)
    {
        DrawSortRecord value = heap[root];
        for (ptrdiff_t child = 2 * root + 1; child < count; child = 2 * root + 1)
        {
            if (child + 1 < count && less(heap[child], heap[child + 1]))
                ++child;
            if (!less(value, heap[child]))
                break;
            heap[root] = heap[child];
            root = child;
        }
        heap[root] = value;
    }

    void HeapSort(DrawSortRecord* begin, DrawSortRecord* end, Less less)
    {
        const ptrdiff_t count = end - begin;
        for (ptrdiff_t parent = count / 2 - 1; parent >= 0; --parent)
            SiftDown(begin, parent, count, less);
        for (ptrdiff_t last = count - 1; last > 0; --last)
        {
            std::swap(begin[0], begin[last]);
            SiftDown(begin, 0, last, less);
        }
    }

    // Puts the pivot between the two parts and returns its position.
    DrawSortRecord* Partition(DrawSortRecord* begin, DrawSortRecord* end, Less less)
    {
        DrawSortRecord* last = end - 1;
        std::swap(*ChoosePivot(begin, last, less), *last);
        // The pivot waits in the last slot, out of reach of both scans, so the reference keeps its
        // value until the final swap.
        const DrawSortRecord& pivot = *last;
        DrawSortRecord* low = begin;
        DrawSortRecord* high = last - 1;
        for (;;)
        {
            // Both scans stop at equal records, which spreads runs of equals over both parts
            // instead of one.
            while (low <= high && less(*low, pivot))
                ++low;
            while (low <= high && less(pivot, *high))
                --high;
            if (low >= high)
                break;
            std::swap(*low++, *high--);
        }
        // low is now on a record that does not go before the pivot, or on the pivot itself, so the
        // swap keeps both sides right.
        std::swap(*low, *last);
        return low;
    }

    void Introsort(DrawSortRecord* begin, DrawSortRecord* end, ptrdiff_t budget, Less less)
    {
        while (end - begin > kInsertionSortLimit)
        {
            if (budget <= 0)
            {
                HeapSort(begin, end, less);
                return;
            }
            DrawSortRecord* pivot = Partition(begin, end, less);
            // Shrinks to about three quarters per split: 1000, 750, 562. Reaching 0 hands the
            // range to heap sort, which limits the cost of repeated bad splits.
            budget = budget / 2 + budget / 4;
            // Recursing into the smaller part bounds the stack depth.
            if (pivot - begin < end - pivot)
            {
                Introsort(begin, pivot, budget, less);
                begin = pivot + 1;
            }
            else
            {
                Introsort(pivot + 1, end, budget, less);
                end = pivot;
            }
        }
        if (end - begin > 1)
            InsertionSort(begin, end, less);
    }
}

void IntrosortDrawRecords(DrawSortRecord* begin, DrawSortRecord* end, const DrawSortCriteria& criteria)
{
    Introsort(begin, end, end - begin, Less{ criteria });
}
