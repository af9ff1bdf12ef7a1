#pragma once
// The scaling blits that ImageBlit hands over when sizes differ in point or
// bilinear mode, and their row kernels.

#include "graphics/meshes/ImageConversion.h"
#include "graphics/meshes/ImageOps.h"

// Neither format floating point.
void ImageBlitScaled(const ImageReference& source, const ImageReference& destination, ImageBlitMode mode);
// Either format floating point; always bilinear.
void ImageBlitScaledFloat(const ImageReference& source, const ImageReference& destination);
// Both images in the same floating-point format.
void BilinearBlitFloat(const ImageReference& source, const ImageReference& destination);

// Bilinear: the scaling kernel of `from`; point: the kernel of its pixel size; copy: the conversion.
KernelCall GetBlitKernel(GraphicsFormat from, GraphicsFormat to, ImageBlitMode mode);
