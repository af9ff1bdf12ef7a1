// The per-draw matrices, written before each draw into the constant buffers
// where the bound programs read them; the buffers are then bound for the draw.
#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/metal/GfxDeviceMetalBase.h"

namespace
{
enum PerDrawMatrix : int32_t
{
    kPerDrawWorld = 0,
    kPerDrawWorldInverse = 1,
    kPerDrawView = 2,
    kPerDrawViewInverse = 3,
    kPerDrawProjection = 4,
    kPerDrawViewProjection = 5,
};

void WritePerDrawMatrix(MetalContext& context, int32_t matrix, const Matrix4x4f& value)
{
    const MetalPerDrawMatrixTarget& target = context.GetPerDrawMatrixTarget(matrix);
    for (int32_t stage = kMetalStageVertex; stage <= kMetalStageFragment; ++stage)
        if ((target.stageMask & (1u << stage)) != 0)
            context.GetBindingState().WriteConstants(target.binding[stage], static_cast<uint32_t>(target.offset[stage]), &value,
                                                     sizeof(Matrix4x4f));
}
}  // namespace

void GfxDeviceMetalBase::ApplyBuiltinMatrices()
{
    GfxTransformState& transform = GetTransformState();
    transform.GetWorldViewMatrix();
    EnsureRenderEncoder();

    Matrix4x4f worldInverse;
    InvertMatrixAffine(transform.world, worldInverse);
    WritePerDrawMatrix(m_Context, kPerDrawWorld, transform.world);
    WritePerDrawMatrix(m_Context, kPerDrawWorldInverse, worldInverse);
    uint32_t& dirty = TransformDirtyBits();
    const BuiltinShaderParamValues& builtins = transform.builtins;
    if ((dirty & kTransformDirtyView) != 0)
    {
        WritePerDrawMatrix(m_Context, kPerDrawView, builtins.matrices[kBuiltinMatrixView]);
        WritePerDrawMatrix(m_Context, kPerDrawViewInverse, builtins.matrices[kBuiltinMatrixInverseView]);
    }
    if ((dirty & kTransformDirtyProjection) != 0)
        WritePerDrawMatrix(m_Context, kPerDrawProjection, builtins.matrices[kBuiltinMatrixProjection]);
    if (dirty != 0)
        WritePerDrawMatrix(m_Context, kPerDrawViewProjection, builtins.matrices[kBuiltinMatrixViewProjection]);
    dirty = 0;
    // The blocks written since the programs were bound (their values, these
    // matrices) are bound at the programs' slots, or the draw reads nothing.
    m_Context.GetBindingState().CommitConstantBuffers();

    BindRandomWriteTargets();
    m_Context.GetBindingState().FlushBufferBindings(false, kMetalStageVertex, kMetalStageFragment);
    FlushDrawBindings();
}
