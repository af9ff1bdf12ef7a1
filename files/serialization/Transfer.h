#pragma once

// Everything a class needs to write its templated Transfer body and to be
// instantiated for each pass.
#include "files/serialization/RemapPPtrTransfer.h"
#include "files/serialization/SafeBinaryRead.h"
#include "files/serialization/StreamedBinaryRead.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "files/serialization/TypeTreeBuilder.h"

// Instantiates `Class::Transfer` for the five passes (in the class's .cpp).
#define INSTANTIATE_TEMPLATE_TRANSFER(Class)                                  \
    template void Class::Transfer<TypeTreeBuilder>(TypeTreeBuilder&);         \
    template void Class::Transfer<StreamedBinaryWrite>(StreamedBinaryWrite&); \
    template void Class::Transfer<StreamedBinaryRead>(StreamedBinaryRead&);   \
    template void Class::Transfer<SafeBinaryRead>(SafeBinaryRead&);           \
    template void Class::Transfer<RemapPPtrTransfer>(RemapPPtrTransfer&);

// Expands `Macro(Pass)` for each of the five passes (to instantiate a function template).
#define INSTANTIATE_FOR_TRANSFER_PASSES(Macro) \
    Macro(TypeTreeBuilder)                     \
    Macro(StreamedBinaryWrite)                 \
    Macro(StreamedBinaryRead)                  \
    Macro(SafeBinaryRead)                      \
    Macro(RemapPPtrTransfer)
