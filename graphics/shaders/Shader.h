#pragma once

#include <cstdint>
#include <map>

#include "core/strings/String.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/SerializedProperties.h"
#include "objects/types/EditorExtension.h"

class BlobStore;
class LocalKeywordSpace;
struct SerializedShader;
struct ShaderPlatformLists;

// A stored reference to a shader, held as its instance id.
struct ShaderReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Shader>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

// A texture bound by property name, as the stored map holds it.
struct ShaderNamedTexture
{
    core::string first;
    int32_t second = 0;
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A shader asset: its parsed form and the decompressed programs of the running
// platform, as read from data, until its runtime form is built from them.
class Shader : public NamedObject
{
    VISTREL_CLASS(Shader, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Shader(MemLabelId label);
    ~Shader() override;

    // Null once freed after loading.
    const SerializedShader* GetParsedForm() const { return m_ParsedForm; }
    // Frees the parsed form and the program blobs once the runtime form is
    // built from them; the name and the property descriptions stay.
    void FreeParsedForm();
    // The keywords of the shader's passes, filled when the parsed form is read.
    const LocalKeywordSpace& GetKeywordSpace() const { return *m_KeywordSpace; }
    // Null until data with a blob for the running platform is read.
    const BlobStore* GetPlatformBlobs() const { return m_PlatformBlobs; }
    // The parsed form's properties, kept after the parsed form goes.
    const dynamic_array<SerializedProperty>& GetPropertyInfo() const { return m_PropertyInfo; }
    const dynamic_array<ShaderReference>& GetDependencies() const { return m_Dependencies; }
    // Texture instance ids by property name.
    const std::map<core::string, int32_t>& GetNonModifiableTextures() const { return m_NonModifiableTextures; }
    bool IsBaked() const { return m_ShaderIsBaked; }

    // Subshaders above this LOD are skipped by every shader; 2147483647 after graphics start-up.
    static int32_t GetGlobalMaximumLOD();
    static void SetGlobalMaximumLOD(int32_t lod);

private:
    template<class TransferFunction>
    void TransferPlatformLists(TransferFunction& transfer, ShaderPlatformLists& lists);
    template<class TransferFunction>
    void TransferNonModifiableTextures(TransferFunction& transfer);
    // Keeps the running platform's blob of freshly read lists (taking their bytes).
    void AdoptPlatformBlob(ShaderPlatformLists& lists);
    template<class TransferFunction>
    void TransferParsedForm(TransferFunction& transfer);
    // A written shader needs its parsed form; a loaded one has freed it and gets an empty one.
    void PrepareParsedFormForWrite();

    SerializedShader* m_ParsedForm;
    LocalKeywordSpace* m_KeywordSpace;
    BlobStore* m_PlatformBlobs = nullptr;
    dynamic_array<SerializedProperty> m_PropertyInfo;
    AlignedVector<ShaderReference> m_Dependencies;
    std::map<core::string, int32_t> m_NonModifiableTextures;
    bool m_ShaderIsBaked = false;
};
