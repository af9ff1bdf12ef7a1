#pragma once
// Code loaded at run time is a manifest naming an image compiled into the program:
//
//   BRELT-ASSEMBLY-MANIFEST 1
//   name: HotUpdate
//   version: 1.2.0.0
//   sha256: <64 lower-case hex digits of the image's fingerprint>
//
// It is accepted only when an image of that name is compiled in, with that version,
// and its fingerprint (classes, fields, methods) hashes to that value: bytes built
// against another program never bind to classes whose layout differs.

#include <cstddef>
#include <string>

#include "sdk/runtime/Metadata.h"

namespace rt {

// SHA-256 over the image's description, lower-case hex.
std::string ImageHash(const Image* image);
// The manifest naming the image, as a hot-update build writes it.
std::string WriteAssemblyManifest(const Image* image);

enum class ManifestRefusal { kNone, kMalformed, kUnknownImage, kVersionMismatch, kHashMismatch };

struct ManifestCheck {
  Image* image = nullptr;  // set when accepted
  ManifestRefusal refusal = ManifestRefusal::kNone;
  std::string message;     // why not, when refused
};

ManifestCheck CheckAssemblyManifest(const void* bytes, size_t size);

}  // namespace rt
