#pragma once

#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferBase.h"

// Maps one instance id to another during a reference remap pass.
class GenerateIDFunctor
{
public:
    virtual ~GenerateIDFunctor() = default;
    virtual int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags metaFlags) = 0;
};

// The reference remap pass: visits every object reference of a class and hands
// its instance id to the functor; when the pass writes back, the reference takes
// the answer and the last-reference flag is set. Every field clears that flag.
class RemapPPtrTransfer : public TransferBase
{
public:
    RemapPPtrTransfer(uint32_t flags, bool readPPtrs);

    bool IsRemapPPtrTransfer() const { return true; }
    bool IsReadingPPtr() const { return m_ReadPPtrs; }
    bool IsWritingPPtr() const { return true; }

    void SetGenerateIDFunctor(GenerateIDFunctor* functor) { m_Functor = functor; }
    GenerateIDFunctor* GetGenerateIDFunctor() const { return m_Functor; }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        m_DidReadLastPPtrProperty = false;
        if constexpr (!SerializeTraits<T>::kIsBasicType)
        {
            VersionScope scope(*this);
            const uint32_t saved = m_MetaFlags;
            m_MetaFlags |= metaFlags;
            SerializeTraits<T>::Transfer(data, *this);
            m_MetaFlags = saved;
        }
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        Transfer(data, name, metaFlags);
    }

    template<class T>
    void TransferBasicData(T&) {}

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferFlags)
    {
        if constexpr (!SerializeTraits<typename Container::value_type>::kIsBasicType)
        {
            for (auto& element : data)
                Transfer(element, "data");
        }
    }

    void TransferString(core::string&) {}
    void TransferPPtr(int32_t& instanceID);
    void TransferTypeless(uint32_t*, const char*, TransferMetaFlags = kNoTransferFlags) {}
    void TransferTypelessData(uint32_t, const void*) {}
    void Align() {}

    void PushMetaFlags(TransferMetaFlags flags);
    void PopMetaFlags();

    bool DidReadLastPPtrProperty() const { return m_DidReadLastPPtrProperty; }

private:
    GenerateIDFunctor* m_Functor = nullptr;
    uint32_t m_MetaFlags = 0;
    dynamic_array<uint32_t> m_PushedMetaFlags;
    bool m_ReadPPtrs;
    bool m_DidReadLastPPtrProperty = false;
};
