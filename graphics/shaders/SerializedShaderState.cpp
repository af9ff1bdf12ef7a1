/*
 * Reads and writes a pass's render state through one Transfer template per record, each calling
 * down into the records it holds. The same calls serve reading, writing and type tree generation,
 * so their order is the order of the stored fields and must change only together with the version.
 * Values that a material property can supply carry a name, which goes through one shared helper
 * that stores text and interns it on reading.
 */
#include "graphics/shaders/SerializedShaderState.h"

#include <type_traits>

#include "files/serialization/Transfer.h"

namespace
{
// A property name is stored as its text and interned when read.
template<class TransferFunction>
void TransferPropertyName(TransferFunction& transfer, FastPropertyName& name)
{
    core::string text;
    // Reading and type tree generation need only the field's shape, so the text stays empty for
    // them.
    if (!transfer.IsReading() && !transfer.IsGeneratingTypeTree())
        text = name.GetName();
    transfer.Transfer(text, "name");
    if (!transfer.IsReading())
        return;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // A safe read can meet data without this field; returning here keeps the name already held
        // instead of interning empty text.
        if (!transfer.DidReadLastProperty())
            return;
    }
    name.Init(text.c_str());
}
} // namespace

template<class TransferFunction>
void SerializedShaderFloatValue::Transfer(TransferFunction& transfer)
{
    TRANSFER(val);
    TransferPropertyName(transfer, name);
}

template<class TransferFunction>
void SerializedShaderVectorValue::Transfer(TransferFunction& transfer)
{
    TRANSFER(x);
    TRANSFER(y);
    TRANSFER(z);
    TRANSFER(w);
    TransferPropertyName(transfer, name);
}

template<class TransferFunction>
void SerializedStencilOp::Transfer(TransferFunction& transfer)
{
    TRANSFER(pass);
    TRANSFER(fail);
    TRANSFER(zFail);
    TRANSFER(comp);
}

template<class TransferFunction>
void SerializedShaderRTBlendState::Transfer(TransferFunction& transfer)
{
    TRANSFER(srcBlend);
    TRANSFER(destBlend);
    TRANSFER(srcBlendAlpha);
    TRANSFER(destBlendAlpha);
    TRANSFER(blendOp);
    TRANSFER(blendOpAlpha);
    TRANSFER(colMask);
}

template<class TransferFunction>
void SerializedShaderState::Transfer(TransferFunction& transfer)
{
    static const char* const kBlendNames[kRenderTargetCount] = {"rtBlend0", "rtBlend1", "rtBlend2", "rtBlend3",
                                                                "rtBlend4", "rtBlend5", "rtBlend6", "rtBlend7"};
    transfer.SetVersion(2);
    TRANSFER(m_Name);
    // Each target has its own field name, so index 3 is stored as "rtBlend3"; the name table must
    // grow along with kRenderTargetCount.
    for (int i = 0; i < kRenderTargetCount; ++i)
        transfer.Transfer(rtBlend[i], kBlendNames[i]);
    transfer.Transfer(rtSeparateBlend, "rtSeparateBlend", kAlignBytesFlag);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Older states hold one blend state's fields directly.
        if (transfer.IsVersionAtMost(1))
        {
            // Called directly, not through a named field, so the blend fields are looked up in
            // this record itself. Only target 0 is filled; the other targets keep their values.
            rtBlend[0].Transfer(transfer);
            rtSeparateBlend = false;
        }
    }
    TRANSFER(zClip);
    TRANSFER(zTest);
    TRANSFER(zWrite);
    TRANSFER(culling);
    TRANSFER(conservative);
    TRANSFER(offsetFactor);
    TRANSFER(offsetUnits);
    TRANSFER(alphaToMask);
    TRANSFER(stencilOp);
    TRANSFER(stencilOpFront);
    TRANSFER(stencilOpBack);
    TRANSFER(stencilReadMask);
    TRANSFER(stencilWriteMask);
    TRANSFER(stencilRef);
    TRANSFER(fogStart);
    TRANSFER(fogEnd);
    TRANSFER(fogDensity);
    TRANSFER(fogColor);
    TRANSFER(fogMode);
    TRANSFER(gpuProgramID);
    TRANSFER(m_Tags);
    TRANSFER(m_LOD);
    transfer.Transfer(lighting, "lighting", kAlignBytesFlag);
}

// The template bodies live in this source file, so a serialized type needs its instantiation here
// for other sources to link.
INSTANTIATE_TEMPLATE_TRANSFER(SerializedShaderFloatValue)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedShaderVectorValue)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedStencilOp)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedShaderRTBlendState)
INSTANTIATE_TEMPLATE_TRANSFER(SerializedShaderState)
