#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace core
{
// A non-owning view of text: {data, length}. Not necessarily NUL-terminated.
class string_ref
{
public:
    using value_type = char;
    using size_type = size_t;
    using const_iterator = const char*;
    using iterator = const char*;
    static constexpr size_t npos = static_cast<size_t>(-1);

    constexpr string_ref() = default;
    constexpr string_ref(const char* data, size_t length) : m_Data(data), m_Length(length) {}
    string_ref(const char* text) : m_Data(text), m_Length(text ? std::strlen(text) : 0) {}
    constexpr string_ref(std::string_view view) : m_Data(view.data()), m_Length(view.size()) {}

    constexpr const char* data() const { return m_Data; }
    constexpr size_t size() const { return m_Length; }
    constexpr size_t length() const { return m_Length; }
    constexpr bool empty() const { return m_Length == 0; }
    constexpr const char* begin() const { return m_Data; }
    constexpr const char* end() const { return m_Data + m_Length; }
    constexpr char operator[](size_t i) const { return m_Data[i]; }
    constexpr char front() const { return m_Data[0]; }
    constexpr char back() const { return m_Data[m_Length - 1]; }

    constexpr operator std::string_view() const { return std::string_view(m_Data, m_Length); }

    // Characters [position, position + count), clamped to the view.
    constexpr string_ref substr(size_t position, size_t count = npos) const
    {
        if (position > m_Length)
            position = m_Length;
        if (count > m_Length - position)
            count = m_Length - position;
        return string_ref(m_Data + position, count);
    }

    // First index at or after `start` where `needle` occurs; npos when absent.
    // An empty needle yields `start`.
    size_t find(string_ref needle, size_t start = 0) const;
    size_t find(char c, size_t start = 0) const;

    friend bool operator==(string_ref a, string_ref b)
    {
        return a.m_Length == b.m_Length && (a.m_Length == 0 || std::memcmp(a.m_Data, b.m_Data, a.m_Length) == 0);
    }
    // Unsigned byte order; on a common prefix the shorter view is less.
    friend bool operator<(string_ref a, string_ref b);

private:
    const char* m_Data = nullptr;
    size_t m_Length = 0;
};

// Index of the first occurrence of the needle at or after start, -1 when absent.
ptrdiff_t Find(string_ref view, const char* needle, size_t start, size_t needleLength);
} // namespace core
