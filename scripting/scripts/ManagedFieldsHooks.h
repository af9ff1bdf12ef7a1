#pragma once

// How the managed instance of a scripted object carries its fields. The
// serialization of managed fields sits above scripting and fills these slots at
// start-up; until it does, instances keep their fields out of every transfer.

#include <tuple>

#include "core/scripting/ScriptingTypes.h"

class TypeTreeBuilder;
class StreamedBinaryWrite;
class StreamedBinaryRead;
class SafeBinaryRead;
class RemapPPtrTransfer;

template<class TransferFunction>
using ManagedFieldsTransfer = void (*)(ScriptingObjectPtr instance, ScriptingClassPtr klass, TransferFunction& transfer);

struct ManagedFieldsHooks
{
    // The class's field-transfer program, kept in its script cache.
    void* (*transferProgramOf)(ScriptingClassPtr klass) = nullptr;
    // One transfer per pass, found by its type: std::get<ManagedFieldsTransfer<Pass>>(transfers).
    std::tuple<ManagedFieldsTransfer<TypeTreeBuilder>, ManagedFieldsTransfer<StreamedBinaryWrite>,
               ManagedFieldsTransfer<StreamedBinaryRead>, ManagedFieldsTransfer<SafeBinaryRead>,
               ManagedFieldsTransfer<RemapPPtrTransfer>>
        transfers{};
};

ManagedFieldsHooks& GetManagedFieldsHooks();
