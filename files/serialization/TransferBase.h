#pragma once

#include <cstdint>

#include "files/serialization/TransferFlags.h"

// A reference as a serialized file stores it: the index of the file in the
// referring file's external list (0: the same file) and the object's path id.
struct LocalSerializedObjectIdentifier
{
    int32_t localSerializedFileIndex = 0;
    int64_t localIdentifierInFile = 0;
};

// Maps instance ids to file references and back while a serialized file is
// written or read (passes with kReadWriteFromSerializedFile).
class PPtrFileResolver
{
public:
    virtual ~PPtrFileResolver() = default;
    virtual void InstanceIDToFileAndPathID(int32_t instanceID, LocalSerializedObjectIdentifier& out) = 0;
    virtual void FileAndPathIDToInstanceID(const LocalSerializedObjectIdentifier& identifier, int32_t& instanceID) = 0;
};

// State and defaults shared by every transfer pass. A class's templated
// Transfer body sees one pass at a time; the queries below let it branch.
class TransferBase
{
public:
    explicit TransferBase(uint32_t flags = 0) : m_Flags(flags) {}

    uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    bool ConvertEndianess() const { return (m_Flags & kSwapEndianess) != 0; }
    bool NeedsInstanceIDRemapping() const { return (m_Flags & kReadWriteFromSerializedFile) != 0; }

    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }
    PPtrFileResolver* GetPPtrFileResolver() const { return m_Resolver; }
    void SetPPtrFileResolver(PPtrFileResolver* resolver) { m_Resolver = resolver; }

    // Passes over current data: the stored version is the one the class sets.
    void SetVersion(int version) { m_Version = version; }
    bool IsVersionAtMost(int version) const { return m_Version <= version; }
    bool IsVersionEqual(int version) const { return m_Version == version; }
    bool IsOldVersion(int) const { return false; }
    bool IsCurrentVersion() const { return true; }

    void PushMetaFlags(TransferMetaFlags) {}
    void PopMetaFlags() {}

    bool IsReading() const { return false; }
    bool IsWriting() const { return false; }
    bool IsReadingPPtr() const { return false; }
    bool IsWritingPPtr() const { return false; }
    bool IsRemapPPtrTransfer() const { return false; }
    bool IsGeneratingTypeTree() const { return false; }
    bool IsSafeBinaryRead() const { return false; }

protected:
    // Each nested value starts at version 1 and the outer version comes back after it.
    class VersionScope
    {
    public:
        explicit VersionScope(TransferBase& transfer) : m_Transfer(transfer), m_Saved(transfer.m_Version) { transfer.m_Version = 1; }
        ~VersionScope() { m_Transfer.m_Version = m_Saved; }

    private:
        TransferBase& m_Transfer;
        int m_Saved;
    };

    uint32_t m_Flags;
    int m_Version = 1;
    void* m_UserData = nullptr;
    PPtrFileResolver* m_Resolver = nullptr;
};
