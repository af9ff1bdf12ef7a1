#pragma once

#include "core/math/Quaternionf.h"

class Matrix3x3f;

// t is not clamped by either slerp.
Quaternionf QuaternionSlerp(const Quaternionf& a, const Quaternionf& b, float t);
Vector3f Vector3Slerp(const Vector3f& a, const Vector3f& b, float t);

// Identity when either vector is shorter than 1e-5.
Quaternionf QuaternionBetweenDirections(const Vector3f& from, const Vector3f& to);
Quaternionf QuaternionBetweenUnitDirections(const Vector3f& from, const Vector3f& to);
// Rotation taking the unit vector from to the unit vector to.
void FromToRotation(const Vector3f& from, const Vector3f& to, Matrix3x3f& out);

// Columns right, up, forward. On a zero forward or forward parallel to up, out becomes the
// identity and false is returned.
bool MatrixFromLookDirection(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out);
// On false out is left untouched.
bool QuaternionFromLookDirection(const Vector3f& forward, const Vector3f& up, Quaternionf& out);

void OrthoNormalize2(Vector3f& normal, Vector3f& tangent);
void OrthoNormalize3(Vector3f& normal, Vector3f& tangent, Vector3f& binormal);

Vector3f RotateTowards(const Vector3f& current, const Vector3f& target, float maxRadiansDelta, float maxMagnitudeDelta);

// Normalises with rescaling so that tiny and huge vectors keep their precision; components
// within epsilon of 0 are dropped. A zero vector gives (0, 1, 0) with invLength 0.
Vector3f NormalizeRescaled(const Vector3f& v, float& invLength, float epsilon);

// A unit vector perpendicular to the unit vector n.
Vector3f AnyPerpendicularVector(const Vector3f& n);
