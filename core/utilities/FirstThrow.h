#pragma once

#include <exception>

// Runs steps that must all run even when one throws, and keeps the first throw
// for the caller: it says what went wrong first, later ones give way to it.
class FirstThrow
{
public:
    template <typename Step>
    void Run(Step&& step)
    {
        try
        {
            step();
        }
        catch (...)
        {
            if (thrown_ == nullptr)
                thrown_ = std::current_exception();
        }
    }

    // Throws again the first exception a step threw; nothing when none did.
    void Rethrow() const
    {
        if (thrown_ != nullptr)
            std::rethrow_exception(thrown_);
    }

private:
    std::exception_ptr thrown_;
};
