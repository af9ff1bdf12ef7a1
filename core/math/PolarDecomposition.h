#pragma once

#include "core/math/Quaternionf.h"

class Matrix3x3f;

// Three columns of four floats; the fourth lane is always 0.
struct PseudoInverseColumns
{
    float columns[3][4];
};

// Moore-Penrose pseudo-inverse through a branch-light singular value decomposition.
PseudoInverseColumns PseudoInverse3x3(const Matrix3x3f& a);
// Rotation factor R of a = R * S with S symmetric.
Quaternionf PolarRotationQuaternion(const Matrix3x3f& a);
