#pragma once
// A copy of the sample's lit shader that the SRP batcher can draw: its values
// sit in the blocks the batcher binds (the per-draw block and the other
// builtins for the vertex stage, the material's colour and the light for the
// fragment stage). Shared by the context frame tests and the benchmarks.

// The shader's source file, written next to the description as kBatchableLitFile.
extern const char* const kBatchableLitSource;
extern const char* const kBatchableLitFile;
// Its entry in a description's "shaders" list, "Sample/LitBatched" with one ForwardBase pass.
extern const char* const kBatchableLitShader;
