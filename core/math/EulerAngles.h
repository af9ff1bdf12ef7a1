#pragma once

#include "core/math/Quaternionf.h"

// The order in which the three axis rotations are applied to a vector, first letter first.
enum RotationOrder
{
    kOrderXYZ = 0,
    kOrderXZY = 1,
    kOrderYZX = 2,
    kOrderYXZ = 3,
    kOrderZXY = 4,
    kOrderZYX = 5,
    kOrderDefault = kOrderZXY,
};

// Euler angles are radians about x, y and z.
Quaternionf EulerToQuaternion(const Vector3f& euler, RotationOrder order);
// Library trigonometry; in gimbal lock the angle applied first is 0.
Vector3f QuaternionToEulerPrecise(const Quaternionf& q, RotationOrder order);
// Polynomial approximations for bulk use; in gimbal lock the angle applied last is 0.
// An order above 5 gives (0, 0, 0).
Vector3f QuaternionToEuler(const Quaternionf& q, RotationOrder order);
