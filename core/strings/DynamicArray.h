#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "core/memory/MemoryManager.h"

// The engine's growable array. Storage comes from the memory manager under the
// array's label; an array may also wrap memory it does not own (bit 0 of
// m_capacity), whose elements it never destroys and which it never frees: the
// first growth copies them into a block of its own.
template<typename T>
class dynamic_array
{
public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    dynamic_array() : dynamic_array(MemLabelId::DynamicArray) {}
    explicit dynamic_array(MemLabelId label) : m_ptr(nullptr), m_label(label), m_size(0), m_capacity(kNotOwned) {}
    dynamic_array(size_t count, MemLabelId label) : dynamic_array(label)
    {
        ApplyCapacity(count);
        for (; m_size < count; ++m_size)
            new (m_ptr + m_size) T();
    }
    dynamic_array(size_t count, const T& value, MemLabelId label) : dynamic_array(label) { resize_initialized(count, value, true); }
    dynamic_array(std::initializer_list<T> values, MemLabelId label = MemLabelId::DynamicArray) : dynamic_array(label)
    {
        assign(values.begin(), values.end());
    }
    dynamic_array(const dynamic_array& other) : dynamic_array(other.m_label) { assign(other.begin(), other.end()); }
    dynamic_array(dynamic_array&& other) noexcept : dynamic_array(other.m_label) { TakeStorage(other); }
    ~dynamic_array() { ReleaseStorage(); }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (&other != this)
            assign(other.begin(), other.end());
        return *this;
    }
    // Takes over the block when it may be freed under this array's label, else moves the elements.
    dynamic_array& operator=(dynamic_array&& other) noexcept
    {
        if (&other == this)
            return *this;
        if (!other.owns_data() || MemLabelsShareAllocator(other.m_ptr, other.m_label, m_label))
        {
            ReleaseStorage();
            m_size = 0;
            m_capacity = kNotOwned;
            TakeStorage(other);
        }
        else
        {
            ClearForRefill();
            if (capacity() < other.m_size)
                Reserve(other.m_size, true);
            for (; m_size < other.m_size; ++m_size)
                new (m_ptr + m_size) T(std::move(other.m_ptr[m_size]));
            other.clear_dealloc();
        }
        return *this;
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_capacity >> 1; }
    bool owns_data() const { return (m_capacity & kNotOwned) == 0; }
    MemLabelId get_memory_label() const { return m_label; }
    // Only while the array holds no storage of its own.
    void set_memory_label(MemLabelId label) { m_label = label; }

    T* data() { return m_ptr; }
    const T* data() const { return m_ptr; }
    T* begin() { return m_ptr; }
    T* end() { return m_ptr + m_size; }
    const T* begin() const { return m_ptr; }
    const T* end() const { return m_ptr + m_size; }
    T& operator[](size_t i) { return m_ptr[i]; }
    const T& operator[](size_t i) const { return m_ptr[i]; }
    T& front() { return m_ptr[0]; }
    const T& front() const { return m_ptr[0]; }
    T& back() { return m_ptr[m_size - 1]; }
    const T& back() const { return m_ptr[m_size - 1]; }

    // Capacity doubles (1 from 0).
    void Grow() { ApplyCapacity(capacity() == 0 ? 1 : 2 * capacity()); }
    // Callers ask only for n above the capacity: exactly n when `exact` or when n
    // is at least twice the capacity, else twice the capacity.
    void Reserve(size_t n, bool exact)
    {
        const size_t doubled = 2 * capacity();
        ApplyCapacity(exact || n >= doubled ? n : doubled);
    }
    // Exactly n (also shrinks, never below the size).
    void SetCapacity(size_t n) { ApplyCapacity(n < m_size ? m_size : n); }
    void reserve(size_t n)
    {
        if (n > capacity())
            Reserve(n, true);
    }
    void shrink_to_fit() { SetCapacity(m_size); }
    // As reserve, but a block the memory manager refuses (or a size that
    // overflows) answers false and leaves the array as it was.
    bool TryReserve(size_t n)
    {
        if (n <= capacity())
            return true;
        size_t bytes = 0;
        if (__builtin_mul_overflow(n, sizeof(T), &bytes))
            return false;
        void* block = MemAllocate(bytes, kAlignment, m_label, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
        if (block == nullptr)
            return false;
        MoveInto(static_cast<T*>(block), n);
        return true;
    }

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template<typename... Args>
    T& emplace_back(Args&&... args)
    {
        if (m_size + 1 > capacity())
        {
            // The argument may live in this array: construct it before moving the storage.
            T value(std::forward<Args>(args)...);
            Grow();
            return PlaceAtEnd(std::move(value));
        }
        OwnBeforeBuilding();
        return PlaceAtEnd(std::forward<Args>(args)...);
    }
    // Appends an element made from a text view and this array's label (arrays of engine strings).
    template<typename View>
    T& EmplaceBackFromView(const View& view)
    {
        return emplace_back(view, m_label);
    }
    // A wrapped element stays its owner's to destroy.
    void pop_back() { Shrink(m_size - 1); }

    T* insert(T* position, const T& value)
    {
        const size_t index = static_cast<size_t>(position - m_ptr);
        emplace_back(value);
        for (size_t i = m_size - 1; i > index; --i)
            std::swap(m_ptr[i], m_ptr[i - 1]);
        return m_ptr + index;
    }
    T* erase(T* position) { return erase(position, position + 1); }
    T* erase(T* first, T* last)
    {
        const size_t index = static_cast<size_t>(first - m_ptr);
        const size_t count = static_cast<size_t>(last - first);
        // Nothing to remove: the loop would move every later element onto itself.
        if (count == 0)
            return first;
        for (T* p = first; p + count < end(); ++p)
            *p = std::move(p[count]);
        Shrink(m_size - count);
        return m_ptr + index;
    }
    void clear() { Shrink(0); }

    // New elements left unset (plain element types only).
    void resize_uninitialized(size_t n, bool exact = false)
    {
        static_assert(std::is_trivially_default_constructible_v<T>, "use resize_initialized");
        Prepare(n, exact);
        m_size = n;
    }
    // New elements zero-filled (default-constructed for other types).
    void resize(size_t n, bool exact = false)
    {
        Prepare(n, exact);
        for (; m_size < n; ++m_size)
            new (m_ptr + m_size) T();
    }
    void resize_initialized(size_t n, const T& value, bool exact = false)
    {
        if (n > capacity() && ContainsAddress(&value))
        {
            T copy(value);
            resize_initialized(n, copy, exact);
            return;
        }
        Prepare(n, exact);
        for (; m_size < n; ++m_size)
            new (m_ptr + m_size) T(value);
    }

    template<typename Iterator>
    void assign(Iterator first, Iterator last)
    {
        if constexpr (std::is_convertible_v<Iterator, const T*>)
        {
            // Emptying the array first would destroy a source taken from it.
            if (first != last && ContainsAddress(first))
            {
                dynamic_array copy(m_label);
                copy.assign(first, last);
                *this = std::move(copy);
                return;
            }
        }
        const size_t count = static_cast<size_t>(std::distance(first, last));
        ClearForRefill();
        if (count > capacity())
            Reserve(count, true);
        for (; first != last; ++first, ++m_size)
            new (m_ptr + m_size) T(*first);
    }

    // Wraps [first, last) without owning it.
    void AssignExternal(T* first, T* last)
    {
        ReleaseStorage();
        m_ptr = first;
        m_size = static_cast<size_t>(last - first);
        m_capacity = (m_size << 1) | kNotOwned;
    }
    // Frees owned storage and leaves {null, label, 0, not owned}.
    void ClearDeallocPOD()
    {
        static_assert(std::is_trivially_destructible_v<T>, "use clear_dealloc");
        clear_dealloc();
    }
    void clear_dealloc()
    {
        ReleaseStorage();
        m_ptr = nullptr;
        m_size = 0;
        m_capacity = kNotOwned;
    }

private:
    static constexpr uint64_t kNotOwned = 1;
    static constexpr size_t kAlignment = alignof(T) < 16 ? 16 : alignof(T);

    bool ContainsAddress(const T* p) const { return p >= m_ptr && p < m_ptr + m_size; }

    // Elements that need destroying are never built in wrapped memory: they would
    // overwrite the owner's undestroyed and never be destroyed themselves. Plain
    // elements are still written in place (borrowed script arrays rely on it).
    bool BuildsInPlace() const { return std::is_trivially_destructible_v<T> || owns_data(); }
    // Before building at or above the size without growing.
    void OwnBeforeBuilding()
    {
        if (!BuildsInPlace())
            ApplyCapacity(capacity());
    }
    // Counted once built: an element whose construction throws is not one.
    template<typename... Args>
    T& PlaceAtEnd(Args&&... args)
    {
        T* element = new (m_ptr + m_size) T(std::forward<Args>(args)...);
        ++m_size;
        return *element;
    }
    void ClearForRefill()
    {
        if (BuildsInPlace())
            clear();
        else
            clear_dealloc();
    }

    void Prepare(size_t n, bool exact)
    {
        if (n > capacity())
            Reserve(n, exact);
        else if (n > m_size)
            OwnBeforeBuilding();
        Shrink(n < m_size ? n : m_size);
    }

    void Shrink(size_t n)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
        {
            if (owns_data())
            {
                for (size_t i = n; i < m_size; ++i)
                    m_ptr[i].~T();
            }
        }
        m_size = n;
    }

    void ReleaseStorage()
    {
        if (m_ptr == nullptr || !owns_data())
            return;
        Shrink(0);
        MemFree(m_ptr, m_label, __FILE__, __LINE__);
    }

    void TakeStorage(dynamic_array& other)
    {
        m_ptr = other.m_ptr;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_ptr = nullptr;
        other.m_size = 0;
        other.m_capacity = kNotOwned;
    }

    // A count whose byte size wraps is the memory manager's fatal overflow, never a short block.
    static size_t BytesFor(size_t count)
    {
        size_t bytes = 0;
        if (__builtin_mul_overflow(count, sizeof(T), &bytes))
        {
            MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
            return SIZE_MAX;
        }
        return bytes;
    }

    T* AllocateElements(size_t count)
    {
        if (count == 0)
            return nullptr;
        return static_cast<T*>(MemAllocate(BytesFor(count), kAlignment, m_label, AllocateOptions::None, __FILE__, __LINE__));
    }

    // Moves the elements of an owned block into `block` (copies them when their
    // move may throw and they can be copied), copies wrapped ones. A throwing
    // constructor destroys what was built and frees the block; the array keeps
    // its elements whole.
    T* BuildElementsInto(T* block)
    {
        size_t built = 0;
        try
        {
            for (; built < m_size; ++built)
            {
                if (owns_data())
                    new (block + built) T(std::move_if_noexcept(m_ptr[built]));
                else
                    new (block + built) T(m_ptr[built]);
            }
        }
        catch (...)
        {
            for (size_t i = 0; i < built; ++i)
                block[i].~T();
            if (block != nullptr)
                MemFree(block, m_label, __FILE__, __LINE__);
            throw;
        }
        return block;
    }

    // An owned block is reallocated; wrapped memory is copied into a new block and left untouched.
    void ApplyCapacity(size_t newCapacity)
    {
        if (newCapacity < m_size)
            Shrink(newCapacity);
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (owns_data())
            {
                m_ptr = newCapacity == 0 && m_ptr == nullptr
                    ? nullptr
                    : static_cast<T*>(MemReallocate(m_ptr, BytesFor(newCapacity), kAlignment, m_label, AllocateOptions::None, __FILE__, __LINE__));
                m_capacity = static_cast<uint64_t>(newCapacity) << 1;
                return;
            }
        }
        MoveInto(AllocateElements(newCapacity), newCapacity);
    }

    // Takes `block` of `newCapacity` elements as the storage: owned elements move
    // into it and their old block is freed; wrapped ones are copied and left alone.
    void MoveInto(T* block, size_t newCapacity)
    {
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (m_size != 0)
                std::memcpy(static_cast<void*>(block), m_ptr, m_size * sizeof(T));
        }
        else
        {
            block = BuildElementsInto(block);
            if (owns_data())
            {
                for (size_t i = 0; i < m_size; ++i)
                    m_ptr[i].~T();
            }
        }
        if (owns_data() && m_ptr != nullptr)
            MemFree(m_ptr, m_label, __FILE__, __LINE__);
        m_ptr = block;
        m_capacity = static_cast<uint64_t>(newCapacity) << 1;
    }

    T* m_ptr;
    MemLabelId m_label;
    size_t m_size;
    uint64_t m_capacity;
};
