// A draw's transform type under a rotation and a translation: only the sign of
// the axes' determinant sets the mirrored bit, whatever turns the matrix.
#include <gtest/gtest.h>

#include "core/math/DrawTransformType.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/tests/MathTestUtilities.h"

TEST(DrawTransformType, ScaleKindWithTheMirroredBitForAnOddNumberOfNegativeAxes)
{
    RandomValues random(11);
    const Quaternionf rotation = random.Rotation();
    const struct
    {
        Vector3f scale;
        uint8_t type;
    } cases[] = {
        { Vector3f(1, 1, 1), 0 },     { Vector3f(-1, 1, 1), 4 },  { Vector3f(1, -1, -1), 0 },
        { Vector3f(-1, -1, -1), 4 },  { Vector3f(-2, 2, 2), 5 },  { Vector3f(2, -2, -2), 1 },
        { Vector3f(1, 2, -1), 6 },    { Vector3f(-1, 0, 1), 2 },
    };
    for (const auto& c : cases)
    {
        Matrix4x4f matrix;
        matrix.SetTRS(Vector3f(1, -2, 3), rotation, c.scale);
        EXPECT_EQ(DrawTransformTypeOf(matrix), c.type) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
        EXPECT_EQ(MirroredBitOf(matrix), c.type & kDrawTransformMirrored) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
}
