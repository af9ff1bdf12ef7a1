/*
 * Defines the stored layout of a shader's parsed form above the level of a pass, and notes whether
 * the data held keyword names. SerializedShader::RestoreAfterRead later chooses its way of
 * rebuilding keywords by that note.
 */
#include "graphics/shaders/SerializedShader.h"

#include <type_traits>

#include "files/serialization/Transfer.h"

template<class TransferFunction>
void SerializedSubShader::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_Passes);
    TRANSFER(m_Tags);
    TRANSFER(m_LOD);
}

template<class TransferFunction>
void SerializedShaderDependency::Transfer(TransferFunction& transfer)
{
    TRANSFER(from);
    TRANSFER(to);
}

template<class TransferFunction>
void SerializedCustomEditorForRenderPipeline::Transfer(TransferFunction& transfer)
{
    TRANSFER(customEditorName);
    TRANSFER(renderPipelineType);
}

template<class TransferFunction>
void SerializedShader::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_PropInfo);
    TRANSFER(m_SubShaders);
    TRANSFER(m_KeywordNames);
    // Must directly follow the transfer of m_KeywordNames, since it asks about the last property
    // read. An empty list that was stored thus differs from a missing one. The other readers
    // expect the current layout, so there the names count as present.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        keywordNamesPresent = transfer.DidReadLastProperty();
    else if (transfer.IsReading() || transfer.IsWriting() || transfer.IsGeneratingTypeTree())
        keywordNamesPresent = true;
    TRANSFER(m_KeywordFlags);
    TRANSFER(m_Name);
    TRANSFER(m_CustomEditorName);
    TRANSFER(m_FallbackName);
    TRANSFER(m_Dependencies);
    TRANSFER(m_CustomEditorForRenderPipelines);
    transfer.Transfer(m_DisableNoSubshadersMessage, "m_DisableNoSubshadersMessage", kAlignBytesFlag);
}

INSTANTIATE_TEMPLATE_TRANSFER(SerializedSubShader)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedShaderDependency)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedCustomEditorForRenderPipeline)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedShader)
