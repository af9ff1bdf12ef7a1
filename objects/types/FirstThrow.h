#pragma once

#include <exception>

// Runs `step` and keeps its throw in `thrown` unless one is kept already: a
// walk that tells many objects goes on past one that throws, and its caller
// gets the first throw once the walk is done.
template<class Step>
void KeepFirstThrow(std::exception_ptr& thrown, const Step& step)
{
    try
    {
        step();
    }
    catch (...)
    {
        if (thrown == nullptr)
            thrown = std::current_exception();
    }
}
