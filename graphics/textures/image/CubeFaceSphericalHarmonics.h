#pragma once

class SphericalHarmonicsL2;
struct ImageReference;
struct Vector3f;

// Projects one cube-face image onto the second-order basis and adds the result,
// normalised for six faces, into `accumulator`; the texels span the face's full
// width and height. Only graphics formats
// 88 (8-bit ARGB) and 89 (float ARGB) are read; others add nothing. `h`, `v`
// and `centre` are the face's horizontal and vertical axes and its direction.
void AddCubeFaceToSphericalHarmonics(SphericalHarmonicsL2& accumulator, const ImageReference& face, const Vector3f& h,
                                     const Vector3f& v, const Vector3f& centre, bool srgb);
