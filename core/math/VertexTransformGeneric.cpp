/*
 * Transforms vertices one at a time for whatever combination of flags it is given. MakeSetup first
 * works out everything that is the same for all vertices: matrices, generated channels, signs and
 * offsets. The flags then select one of eight instances of TransformLoop, which reads that setup
 * and writes tightly packed records, so the size of an output record follows from the flags and
 * the extra words.
 */
#include <cstddef>
#include <cstring>

#include "core/math/Matrix4x4f.h"
#include "core/math/VertexTransform.h"

namespace
{
struct GenericSetup
{
    Matrix4x4f positions; // mirrored
    Matrix4x4f normals;   // the 3x3 part, or its inverse transpose
    float generatedNormal[3];
    float generatedTangent[4];
    float tangentSign;
    uint32_t color;
    size_t tangentOffset;
    int extraWords;
    uint64_t flags;
};

GenericSetup MakeSetup(const Matrix4x4f& matrix, int extraBytes, uint64_t flags)
{
    GenericSetup s;
    s.flags = flags;
    s.color = static_cast<uint32_t>(flags >> 32);
    // Drops an incomplete last word: 11 bytes give 2 words, and 0 to 3 give none.
    s.extraWords = extraBytes / 4;
    // A tangent follows the 12-byte normal if the source holds one, even when that normal is not
    // transformed; otherwise it directly follows the position.
    s.tangentOffset = flags & (kTransformSourceNormals | kTransformSourceHasNormals) ? 24 : 12;

    // Clears the bottom row and the translation, so that the inversion below sees the 3x3 part
    // alone.
    s.normals = matrix;
    s.normals.m_Data[3] = s.normals.m_Data[7] = s.normals.m_Data[11] = 0.0f;
    s.normals.m_Data[12] = s.normals.m_Data[13] = s.normals.m_Data[14] = 0.0f;
    s.normals.m_Data[15] = 1.0f;
    if (flags & kTransformInverseTransposeNormals)
    {
        // The inverse transpose keeps normals perpendicular to their surface under non-uniform
        // scale, where the plain matrix would tilt them. The result is not renormalised.
        InvertMatrixGeneral(s.normals, s.normals);
        s.normals.Transpose();
    }

    const float mirrorX = flags & kTransformMirrorX ? -1.0f : 1.0f;
    const float mirrorY = flags & kTransformMirrorY ? -1.0f : 1.0f;
    s.positions = matrix;
    s.positions.Scale(Vector3f(mirrorX, mirrorY, 1.0f));
    // One mirrored axis gives -1, none or both give 1.
    s.tangentSign = mirrorX * mirrorY;

    const float flip = flags & kTransformFlipGenerated ? -1.0f : 1.0f;
    for (int i = 0; i < 3; ++i)
    {
        // The generated normal is the third column, the image of the z axis, and the tangent below
        // is the first column, the image of x. The flip negates the normal, while the tangent
        // takes only the x mirror.
        s.generatedNormal[i] = flip * s.normals.m_Data[8 + i];
        s.generatedTangent[i] = mirrorX * matrix.m_Data[i];
    }
    // With the flip and the x mirror, -1 * -1 gives a handedness of 1; with the flip alone it is
    // -1.
    s.generatedTangent[3] = flip * s.tangentSign;
    return s;
}

Vector3f ReadVector(const uint8_t* p)
{
    // Copies byte by byte, since p may have any alignment.
    Vector3f v;
    std::memcpy(&v.x, p, 4);
    std::memcpy(&v.y, p + 4, 4);
    std::memcpy(&v.z, p + 8, 4);
    return v;
}

uint8_t* WriteVector(uint8_t* out, const Vector3f& v)
{
    const float f[3] = { v.x, v.y, v.z };
    std::memcpy(out, f, sizeof(f));
    return out + sizeof(f);
}

// One loop per combination of source channels, with and without the generated channels.
template <bool Normals, bool Tangents, bool Generated>
void TransformLoop(const GenericSetup& s, uint8_t* out, int count, const uint8_t* source, int sourceStride, const uint8_t* extra,
                   int extraStride)
{
    for (int v = 0; v < count; ++v, source += sourceStride)
    {
        out = WriteVector(out, s.positions.MultiplyPoint3(ReadVector(source)));
        if (Normals)
            out = WriteVector(out, s.normals.MultiplyVector3(ReadVector(source + 12)));
        if (Tangents)
        {
            // Tangents use the mirrored matrix, unlike normals, so the sign of w has to be
            // corrected below to match.
            out = WriteVector(out, s.positions.MultiplyVector3(ReadVector(source + s.tangentOffset)));
            float w;
            std::memcpy(&w, source + s.tangentOffset + 12, 4);
            w *= s.tangentSign;
            std::memcpy(out, &w, 4);
            out += 4;
        }
        // Generated is a template constant, so instances without generated channels do not test
        // these flags for every vertex.
        if (Generated)
        {
            if (s.flags & kTransformGenerateNormal)
            {
                std::memcpy(out, s.generatedNormal, sizeof(s.generatedNormal));
                out += sizeof(s.generatedNormal);
            }
            if (s.flags & kTransformGenerateTangent)
            {
                std::memcpy(out, s.generatedTangent, sizeof(s.generatedTangent));
                out += sizeof(s.generatedTangent);
            }
            if (s.flags & kTransformConstantColor)
            {
                std::memcpy(out, &s.color, 4);
                out += 4;
            }
        }
        if (s.extraWords > 0)
        {
            // The offset is computed from v in a wide type, so a large v * extraStride does not
            // overflow int. With no extra words the pointer is not touched and may be null.
            std::memcpy(out, extra + static_cast<ptrdiff_t>(v) * extraStride, 4 * static_cast<size_t>(s.extraWords));
            out += 4 * s.extraWords;
        }
        // The padding comes last, after the extra words.
        if (Generated && (s.flags & kTransformZeroPadding))
        {
            std::memset(out, 0, 8);
            out += 8;
        }
    }
}

using Loop = void (*)(const GenericSetup&, uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
// Indexed by source normals + 2 * source tangents + 4 * generated channels.
const Loop kLoops[8] = {
    TransformLoop<false, false, false>, TransformLoop<true, false, false>, TransformLoop<false, true, false>, TransformLoop<true, true, false>,
    TransformLoop<false, false, true>,  TransformLoop<true, false, true>,  TransformLoop<false, true, true>,  TransformLoop<true, true, true>,
};
} // namespace

void TransformVerticesGeneric(void* destination, const Matrix4x4f& matrix, int count, const void* source, int sourceStride,
                              const void* extra, int extraStride, int extraBytes, uint64_t flags)
{
    if (count <= 0)
        return;
    const GenericSetup setup = MakeSetup(matrix, extraBytes, flags);
    const uint64_t generated = kTransformGenerateNormal | kTransformConstantColor | kTransformZeroPadding | kTransformGenerateTangent;
    // Source normals with a constant colour give 1 + 0 + 4 = 5, which selects TransformLoop<true,
    // false, true>. The weights must match the order of kLoops.
    const int loop = (flags & kTransformSourceNormals ? 1 : 0) + (flags & kTransformSourceTangents ? 2 : 0) + (flags & generated ? 4 : 0);
    kLoops[loop](setup, static_cast<uint8_t*>(destination), count, static_cast<const uint8_t*>(source), sourceStride,
                 static_cast<const uint8_t*>(extra), extraStride);
}
