#include "graphics/shaders/Shader.h"

#include "core/memory/MemoryManager.h"
#include "graphics/device/BlobStore.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedShader.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(Shader, 48, {});

Shader::Shader(MemLabelId label)
    : NamedObject(label)
    , m_ParsedForm(VISTREL_NEW(SerializedShader, label)())
    , m_KeywordSpace(VISTREL_NEW(LocalKeywordSpace, label)(label))
    , m_PropertyInfo(label)
    , m_Dependencies(label)
{
}

Shader::~Shader()
{
    VISTREL_DELETE(m_PlatformBlobs, GetMemoryLabel());
    VISTREL_DELETE(m_ParsedForm, GetMemoryLabel());
    VISTREL_DELETE(m_KeywordSpace, GetMemoryLabel());
}

void Shader::FreeParsedForm()
{
    VISTREL_DELETE(m_PlatformBlobs, GetMemoryLabel());
    m_PlatformBlobs = nullptr;
    VISTREL_DELETE(m_ParsedForm, GetMemoryLabel());
    m_ParsedForm = nullptr;
}

namespace
{
    int32_t s_GlobalMaximumLOD = INT32_MAX;
}

int32_t Shader::GetGlobalMaximumLOD()
{
    return s_GlobalMaximumLOD;
}

void Shader::SetGlobalMaximumLOD(int32_t lod)
{
    s_GlobalMaximumLOD = lod;
}
