#pragma once
// Converting one channel between component formats, and the choice of formats
// a device can fetch.

#include <cstdint>

class VertexData;
struct GraphicsCaps;
struct VertexAttributeFormats;

// Converts one channel of `vertexCount` vertices. Components the source lacks
// are filled (component 3 of a float or normalized destination with
// `fillValue`, everything else with 0); an unsupported pair logs an error and
// writes nothing.
void ConvertVertexFormat(uint32_t vertexCount, const void* source, uint32_t sourceStride, uint32_t sourceFormat, uint32_t sourceDimension,
                         void* destination, uint32_t destinationStride, uint32_t destinationFormat, float fillValue,
                         uint32_t destinationDimension);

// Proposes, for each present channel, a format the device can fetch; returns
// the formats and sets the bits of the channels that change.
void SelectDeviceVertexFormats(const GraphicsCaps& caps, const VertexData& source, VertexAttributeFormats& formats, uint32_t& changedMask);

// The single-component rules, shared with the tests and benchmarks.
uint8_t FloatToUNorm8(float value);
int8_t FloatToSNorm8(float value);
// A NaN becomes +0; otherwise the table conversion.
uint16_t FloatToHalfForVertex(float value);
// A NaN becomes +0; otherwise exact.
float HalfToFloatForVertex(uint16_t half);

// `count` floats to halves with the rule above, several at a time.
void ConvertFloatsToHalves(const float* source, uint16_t* destination, uint32_t count);
