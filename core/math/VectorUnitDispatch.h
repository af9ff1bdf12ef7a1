#pragma once

// The run-time choice of the four-lane fused-multiply-add kernels: their tables
// are made once, and only on a processor that has SSE4.1 and FMA.
bool ProcessorHasVectorFma();

// The table `make` returns, made on first use; null without SSE4.1 and FMA.
template <class Table>
const Table* VectorTableIfSupported(Table (*make)())
{
    static const Table* const table = [make]() -> const Table* {
        if (!ProcessorHasVectorFma())
            return nullptr;
        static const Table made = make();
        return &made;
    }();
    return table;
}
