#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "objects/types/TypeInfo.h"

// Declaring a class: in the class body
//     VISTREL_CLASS(GameObject, EditorExtension)
// and in its .cpp
//     VISTREL_IMPLEMENT_CLASS(GameObject, 1, {})
//     VISTREL_IMPLEMENT_CLASS(Behaviour, 8, { .isAbstract = true, .initialize = &CreateManagers })
// Concrete classes are constructed from their memory label. RegisterAllNativeClasses
// registers every class declared this way.

struct ClassTraits
{
    const char* namespaceName = "";
    const char* module = "Core";
    bool isAbstract = false;
    bool sealed = false;
    TypeCallback initialize = nullptr;
    TypeCallback postInitialize = nullptr;
    TypeCallback cleanup = nullptr;
    const TypeAttribute* attributes = nullptr;
    uint32_t attributeCount = 0;
};

class NativeClassRegistration
{
public:
    using Fill = void (*)(TypeRegistrationRecord& record);
    explicit NativeClassRegistration(Fill fill);

    static void RegisterAll();

private:
    Fill m_Fill;
    NativeClassRegistration* m_Next;
};

// Registers the message parameter pseudo types, then every declared class.
void RegisterAllNativeClasses();

void* AllocateObjectMemory(size_t size, size_t alignment, MemLabelId label);
void FillClassRecord(TypeRegistrationRecord& record, TypeInfo& destination, const TypeInfo& base, const char* qualifiedName,
                     int32_t persistentTypeID, int32_t size, const ClassTraits& traits, TypeInfo::Factory factory);

template<typename T>
Object* ConstructObject(MemLabelId label, int32_t /*creationMode*/)
{
    if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, MemLabelId>)
        return nullptr;
    else
        return new (AllocateObjectMemory(sizeof(T), alignof(T), label)) T(label);
}

#define VISTREL_CLASS(Class, Base)                                          \
public:                                                                     \
    using Super = Base;                                                     \
    static TypeInfo s_TypeInfo;                                             \
    static const TypeInfo& GetTypeInfo() { return s_TypeInfo; }             \
    const TypeInfo& GetRuntimeType() const override { return s_TypeInfo; }  \
                                                                            \
private:

// Declares a class's templated Transfer body and its five transfer slots
// (defined by VISTREL_IMPLEMENT_TRANSFER in the class's .cpp).
#define VISTREL_DECLARE_TRANSFER                                            \
public:                                                                     \
    template<class TransferFunction>                                        \
    void Transfer(TransferFunction& transfer);                              \
    void TransferStreamedWrite(StreamedBinaryWrite& transfer) override;     \
    void TransferStreamedRead(StreamedBinaryRead& transfer) override;       \
    void TransferRemapPPtr(RemapPPtrTransfer& transfer) override;           \
    void TransferTypeTree(TypeTreeBuilder& transfer) override;              \
    void TransferSafeBinaryRead(SafeBinaryRead& transfer) override;         \
                                                                            \
private:

#define VISTREL_CONCAT_INNER(a, b) a##b
#define VISTREL_CONCAT(a, b) VISTREL_CONCAT_INNER(a, b)

#define VISTREL_IMPLEMENT_CLASS(Class, persistentTypeID, ...)                                                   \
    TypeInfo Class::s_TypeInfo = kUnregisteredTypeInfo;                                                         \
    static NativeClassRegistration VISTREL_CONCAT(s_ClassRegistration, __LINE__)(                               \
        [](TypeRegistrationRecord& record) {                                                                    \
            const ClassTraits traits = ClassTraits __VA_ARGS__;                                                 \
            FillClassRecord(record, Class::s_TypeInfo, Class::Super::s_TypeInfo, #Class, persistentTypeID,     \
                            static_cast<int32_t>(sizeof(Class)), traits,                                        \
                            traits.isAbstract ? nullptr : &ConstructObject<Class>);                             \
        })
