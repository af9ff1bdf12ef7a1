#pragma once

#include <cstdint>

// A shader property addressed by a number obtained once from its text:
// texts are interned process-wide in order of first use ("" is 0), and
// "<noninit>" is -1. Names initialised before the name table exists (static
// initialisers) are queued and receive their numbers when it is created at
// engine start-up.
//
// This is the interning half only: the tagged numbers of the graphics
// module's built-in vector, matrix and texture parameters and the 28-bit
// name hashes come with the shader subsystem.
struct FastPropertyName
{
    static constexpr int32_t kUninitialized = -1;

    // The text must stay valid until the call returns, or while it is queued.
    void Init(const char* name);
    // "<noninit>" for -1 and for numbers no name has.
    const char* GetName() const;

    int32_t index = kUninitialized;
};

bool IsPropertyNameTableCreated();
