/*
 * Describes an image's classes as text, hashes that text into a fingerprint, and writes or checks
 * the short manifest that carries it. The check parses the bytes first, then finds the image,
 * compares the version and only at the end computes the hash, which has to visit the image's
 * classes. Writer and checker share ImageHash, so any change to the text made by Describe or
 * FullName changes the fingerprints and makes manifests written earlier fail.
 */
#include "sdk/runtime/AssemblyManifest.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "sdk/runtime/Hashing.h"
#include "sdk/runtime/MetadataRegistry.h"

namespace rt {
namespace {

constexpr std::string_view kHeader = "BRELT-ASSEMBLY-MANIFEST 1";
constexpr size_t kMaxManifestBytes = 4096;

// Names a nested class through its declaring classes, as in "Game.Outer/Inner" when Inner has no
// namespace of its own. The class is made ready first because its name is filled in by building.
std::string FullName(Class* klass) {
  klass = klass->Ready();
  std::string name = *klass->nameSpace ? std::string(klass->nameSpace) + "." + klass->name : klass->name;
  return klass->declaringType ? FullName(klass->declaringType) + "/" + name : name;
}

// Members keep the order they have in the class, so swapping two fields changes the hash even if
// nothing else does. Sizes, offsets and field flags are included so that a change of layout shows.
void Describe(Class* klass, std::string& text) {
  text += "class " + FullName(klass) + " " + std::to_string(klass->flags) + " " + std::to_string(klass->instanceSize) +
          "\n";
  for (const Field& field : klass->fields) {
    text += " field " + std::string(field.name) + " " + FullName(field.type->klass) + " " +
            std::to_string(field.offset) + " " + std::to_string(field.flags) + "\n";
  }
  for (const Method& method : klass->methods) {
    text += " method " + std::string(method.name) + " " + FullName(method.returnType->klass);
    for (const Type& param : method.params) text += " " + FullName(param.klass) + (param.byref ? "&" : "");
    text += "\n";
  }
}

ManifestCheck Refuse(ManifestRefusal refusal, std::string message) {
  ManifestCheck check;
  check.refusal = refusal;
  check.message = std::move(message);
  return check;
}

}  // namespace

std::string ImageHash(const Image* image) {
  // Generic instances and delegate types are built on first use, so they are left out;
  // the rest is sorted so the order classes happened to be built in does not matter.
  std::vector<Class*> classes;
  {
    // The pointers are copied before anything is described. Describing can build further classes,
    // and those are appended to this same list, which would upset a loop still running over it.
    std::lock_guard lock(MetadataMutex());
    auto found = Registry().classesByImage.find(image);
    if (found != Registry().classesByImage.end()) {
      for (Class* klass : found->second) {
        if (!klass->genericDefinition && !klass->madeOnFirstUse) classes.push_back(klass);
      }
    }
  }
  std::vector<std::string> descriptions;
  for (Class* klass : classes) {
    std::string text;
    Describe(klass, text);
    descriptions.push_back(std::move(text));
  }
  // Sorts whole class descriptions; the lines inside each one stay as they are.
  std::sort(descriptions.begin(), descriptions.end());
  std::string text = std::string("image ") + image->name + " " + image->version + "\n";
  for (const std::string& description : descriptions) text += description;
  return HexDigest(DigestKind::kSha256, text.data(), text.size());
}

std::string WriteAssemblyManifest(const Image* image) {
  return std::string(kHeader) + "\nname: " + image->name + "\nversion: " + image->version +
         "\nsha256: " + ImageHash(image) + "\n";
}

ManifestCheck CheckAssemblyManifest(const void* bytes, size_t size) {
  if (!bytes || size == 0 || size > kMaxManifestBytes)
    return Refuse(ManifestRefusal::kMalformed, "the bytes are not an assembly manifest");
  std::string_view text(static_cast<const char*>(bytes), size);
  std::map<std::string, std::string, std::less<>> values;
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, after which the text is empty and the loop
    // ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return Refuse(ManifestRefusal::kMalformed, "the bytes are not an assembly manifest");
      first = false;
      continue;
    }
    if (line.empty()) continue;
    size_t colon = line.find(": ");
    std::string key(line.substr(0, colon));
    // Refuses a line without ": ", an unknown key, a repeated key or a NUL byte. The name is
    // passed on as a C string, which would end at a NUL.
    if (colon == std::string_view::npos || (key != "name" && key != "version" && key != "sha256") ||
        values.count(key) || line.find('\0') != std::string_view::npos)
      return Refuse(ManifestRefusal::kMalformed, "the manifest has a malformed line");
    // Splits at the first ": " only, so "name: A: B" yields "A: B".
    values[key] = std::string(line.substr(colon + 2));
  }
  // Only the three known keys get in, each at most once, so a size of 3 means that all are
  // present.
  if (values.size() != 3) return Refuse(ManifestRefusal::kMalformed, "the manifest lacks its name, version or hash");

  const std::string& name = values["name"];
  Image* image = FindImage(name.c_str());
  // FindImage also matches file names; the second test accepts only the image's real name.
  if (!image || name != image->name)
    return Refuse(ManifestRefusal::kUnknownImage, "no assembly named '" + name + "' is compiled into the program");
  if (values["version"] != image->version) {
    return Refuse(ManifestRefusal::kVersionMismatch, "assembly '" + name + "' is version " + image->version +
                                                         ", the manifest asks for " + values["version"]);
  }
  // An exact text comparison, so the same digits in upper case are refused.
  if (values["sha256"] != ImageHash(image))
    return Refuse(ManifestRefusal::kHashMismatch, "assembly '" + name + "' does not match the manifest's hash");
  ManifestCheck accepted;
  accepted.image = image;
  return accepted;
}

}  // namespace rt
