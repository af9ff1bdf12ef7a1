/*
 * Routes vertex and matrix work to the fastest kernel that fits. TransformVerticesStrided first
 * tries the sprite kernels, then the position-only strided kernels, and leaves other flag
 * combinations to the generic loops. The exported functions turn begin and end pointers into a
 * record count and call through one kernel table, which is chosen on first use and shared by later
 * calls.
 */
#include "core/math/VertexTransform.h"

#include <cstddef>

#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/VertexTransformKernels.h"

// Binds the reference once, in a static local, so later calls skip the choice and the kernels
// cannot change while the program runs. A null vector table selects the scalar one.
const VertexTransformKernelTable& ActiveVertexTransformKernels()
{
    static const VertexTransformKernelTable& table =
        VectorVertexTransformKernels() ? *VectorVertexTransformKernels() : ScalarVertexTransformKernels();
    return table;
}

namespace
{
// Every kernel handles its first record before it compares with the end.
size_t RecordCount(const void* begin, const void* end, size_t stride)
{
    // Rounds a partial record up: 50 bytes at stride 20 give (50 + 19) / 20 = 3. An empty range
    // still gives 1, so a caller with nothing to transform must not get here. The stride must not
    // be zero.
    const size_t bytes = static_cast<size_t>(static_cast<const uint8_t*>(end) - static_cast<const uint8_t*>(begin));
    const size_t count = (bytes + stride - 1) / stride;
    return count == 0 ? 1 : count;
}

void RunStrided(TransformChannelSet set, int extraWords, const void* begin, const void* end, const void* extra, const Matrix4x4f* matrix,
                void* destination, uint64_t stride)
{
    // Neither index is checked: extraWords must be 0 to 5, the width of the table. The same stride
    // advances source and extra, so streams with different strides cannot use these kernels.
    ActiveVertexTransformKernels().strided[set][extraWords](static_cast<const uint8_t*>(begin), RecordCount(begin, end, stride), stride,
                                                             static_cast<const uint8_t*>(extra), *matrix, static_cast<uint8_t*>(destination));
}

void RunSprite(TransformChannelSet set, const void* begin, const void* end, const Matrix4x4f* matrix, void* destination, uint32_t color)
{
    // 20 bytes is the fixed sprite record: three position floats and two uv floats.
    ActiveVertexTransformKernels().sprite[set](static_cast<const uint8_t*>(begin), RecordCount(begin, end, 20), *matrix,
                                               static_cast<uint8_t*>(destination), color);
}
} // namespace

extern "C" {
void CopyMatrix4x4_NEON(const Matrix4x4f* source, Matrix4x4f* destination)
{
    *destination = *source;
}

void MultiplyMatrices4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    // The shared loop computes all four result columns before it stores the first one, which is
    // what allows out to be a or b.
    ActiveVertexTransformKernels().multiply(*a, *b, *out);
}

void MultiplyMatrixArrayWithBase4x4_NEON(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out,
                                         uint64_t count)
{
    ActiveVertexTransformKernels().multiplyArrayWithBase(*base, a, b, out, count);
}

// Builds one exported entry by pasting the names together: set XYZN with n = 2 defines
// s_TransformVertices_Strided_XYZN_2_NEON, which passes kTransformXYZN and 2 on to RunStrided. The
// names must match the declarations in the header.
#define VISTREL_DEFINE_STRIDED_KERNEL(set, n)                                                                              \
    void s_TransformVertices_Strided_##set##_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extra,  \
                                                        const Matrix4x4f* matrix, void* destination, uint64_t stride)       \
    {                                                                                                                     \
        RunStrided(kTransform##set, n, sourceBegin, sourceEnd, extra, matrix, destination, stride);                       \
    }
#define VISTREL_DEFINE_STRIDED_SET(set)   \
    VISTREL_DEFINE_STRIDED_KERNEL(set, 0) \
    VISTREL_DEFINE_STRIDED_KERNEL(set, 1) \
    VISTREL_DEFINE_STRIDED_KERNEL(set, 2) \
    VISTREL_DEFINE_STRIDED_KERNEL(set, 3) \
    VISTREL_DEFINE_STRIDED_KERNEL(set, 4) \
    VISTREL_DEFINE_STRIDED_KERNEL(set, 5)
VISTREL_DEFINE_STRIDED_SET(XYZ)
VISTREL_DEFINE_STRIDED_SET(XYZN)
VISTREL_DEFINE_STRIDED_SET(XYZNT)
#undef VISTREL_DEFINE_STRIDED_SET
#undef VISTREL_DEFINE_STRIDED_KERNEL

void s_TransformSpriteVertices_XYZ_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination,
                                        uint32_t color)
{
    RunSprite(kTransformXYZ, sourceBegin, sourceEnd, matrix, destination, color);
}

void s_TransformSpriteVertices_XYZN_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination,
                                         uint32_t color)
{
    RunSprite(kTransformXYZN, sourceBegin, sourceEnd, matrix, destination, color);
}

void s_TransformSpriteVertices_XYZNT_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination,
                                          uint32_t color)
{
    RunSprite(kTransformXYZNT, sourceBegin, sourceEnd, matrix, destination, color);
}
}

namespace
{
// True when exactly one axis is mirrored. Mirroring both is a half turn, which leaves the
// handedness as it was.
bool OneMirror(uint64_t flags)
{
    return ((flags & kTransformMirrorX) != 0) != ((flags & kTransformMirrorY) != 0);
}

// Runs a sprite kernel and returns true if the request has the one shape those kernels can write;
// otherwise returns false with the destination untouched, so the caller can go on to another path.
bool TrySpriteKernel(void* destination, const Matrix4x4f& matrix, int count, const void* source, int sourceStride, bool separateExtra,
                     int extraBytes, uint64_t flags)
{
    const bool normal = (flags & kTransformGenerateNormal) != 0;
    const bool tangent = (flags & kTransformGenerateTangent) != 0;
    // The kernels have the negated normal and the colour built in, hence both flags are required.
    // 8 to 11 extra bytes all round down to two words, the uv pair. A tangent without a normal has
    // no kernel.
    if (!(flags & kTransformFlipGenerated) || !(flags & kTransformConstantColor) || (flags & (kTransformSourceNormals | kTransformSourceTangents)) ||
        sourceStride != 20 || extraBytes < 8 || extraBytes > 11 || separateExtra || (tangent && !normal))
        return false;
    // The kernel's tangent handedness is a constant -1: a mesh mirrored on one axis only needs
    // the flipped handedness of the scalar loops.
    if (tangent && OneMirror(flags))
        return false;
    // The mirroring goes into a copy of the matrix, since the kernel takes no mirror flags. With
    // both axes mirrored the handedness is -1 * (-1 * -1) = -1, equal to the kernel's constant.
    Matrix4x4f mirrored = matrix;
    mirrored.Scale(Vector3f(flags & kTransformMirrorX ? -1.0f : 1.0f, flags & kTransformMirrorY ? -1.0f : 1.0f, 1.0f));
    const uint8_t* begin = static_cast<const uint8_t*>(source);
    // Widens count before multiplying, so that the byte length is not computed in int.
    const uint8_t* end = begin + static_cast<size_t>(count) * 20;
    const uint32_t color = static_cast<uint32_t>(flags >> 32);
    if (tangent)
        s_TransformSpriteVertices_XYZNT_NEON(begin, end, &mirrored, destination, color);
    else if (normal)
        s_TransformSpriteVertices_XYZN_NEON(begin, end, &mirrored, destination, color);
    else
        s_TransformSpriteVertices_XYZ_NEON(begin, end, &mirrored, destination, color);
    return true;
}

using StridedEntry = void (*)(const void*, const void*, const void*, const Matrix4x4f*, void*, uint64_t);
// Indexed by the number of whole extra words, 0 to 5, so the order of the entries matters.
const StridedEntry kPositionKernels[] = {
    s_TransformVertices_Strided_XYZ_0_NEON, s_TransformVertices_Strided_XYZ_1_NEON, s_TransformVertices_Strided_XYZ_2_NEON,
    s_TransformVertices_Strided_XYZ_3_NEON, s_TransformVertices_Strided_XYZ_4_NEON, s_TransformVertices_Strided_XYZ_5_NEON,
};
} // namespace

void TransformVerticesStrided(void* destination, const Matrix4x4f& matrix, int count, const void* source, int sourceStride,
                              const void* extra, int extraStride, int extraBytes, uint64_t flags)
{
    if (count <= 0)
        return;
    // Extra data that advances by the source stride counts as interleaved, because the kernels
    // step both pointers by one stride.
    const bool separateExtra = extra != nullptr && extraStride != sourceStride;
    // Must come before the check on extra: the sprite kernels take the uv from the source record
    // and are never handed the extra pointer.
    if (TrySpriteKernel(destination, matrix, count, source, sourceStride, separateExtra, extraBytes, flags))
        return;
    // A null extra is fine up to 3 bytes, which round down to no words, so nothing would be read
    // from it.
    if (extraBytes < 0 || (extra == nullptr && extraBytes >= 4))
    {
        LogFormat(kLogError, "TransformVertices: %d extra bytes per vertex without an extra stream; nothing written.", extraBytes);
        return;
    }
    // 23 bytes is the limit because 23 / 4 = 5 is the last kernel. Only the low 32 flag bits must
    // be clear; a colour in the high bits has no effect unless its flag is set.
    if (!separateExtra && extraBytes <= 23 && static_cast<uint32_t>(flags) == 0)
    {
        const uint8_t* begin = static_cast<const uint8_t*>(source);
        // The end lies exactly count strides on, so RecordCount gives back count.
        kPositionKernels[extraBytes / 4](begin, begin + static_cast<size_t>(count) * sourceStride, extra, &matrix, destination,
                                         static_cast<uint64_t>(sourceStride));
        return;
    }
    TransformVerticesGeneric(destination, matrix, count, source, sourceStride, extra, extraStride, extraBytes, flags);
}
