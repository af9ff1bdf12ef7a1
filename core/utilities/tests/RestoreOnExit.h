#pragma once

// Puts a global value back as it was when the scope ends, so a test whose
// assertion returns early leaves no changed state to the tests after it.
template <typename T>
class RestoreOnExit
{
public:
    explicit RestoreOnExit(T& value) : m_Value(value), m_Saved(value) {}
    ~RestoreOnExit() { m_Value = m_Saved; }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    T& m_Value;
    const T m_Saved;
};
