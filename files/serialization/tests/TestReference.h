#pragma once
// The reference field of the sample types of tests and fuzz targets: an
// instance ID transferred as a PPtr, as one element of a reference array is.

#include "files/serialization/PPtrArrayTransfer.h"

using TestReference = PPtrArrayElement;
