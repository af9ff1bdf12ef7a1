#pragma once

#include "core/math/Quaternionf.h"

class Matrix3x3f;

// Rotation matrix of q, used without normalisation.
void QuaternionToMatrix(const Quaternionf& q, Matrix3x3f& m);
// Unit quaternion of a 3x3 rotation matrix.
Quaternionf MatrixToQuaternion(const Matrix3x3f& m);
