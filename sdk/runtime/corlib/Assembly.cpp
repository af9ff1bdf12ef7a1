#include "sdk/runtime/corlib/Assembly.h"

#include <string>

#include "sdk/runtime/AssemblyManifest.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace System::Reflection {

Assembly* Assembly::Load(rt::Array<uint8_t> rawAssembly) {
  if (!rawAssembly) rt::ThrowArgumentNull("rawAssembly");
  rt::ManifestCheck check = rt::CheckAssemblyManifest(rawAssembly.begin(), static_cast<size_t>(rawAssembly.Length()));
  rt::Class* refusal = nullptr;
  switch (check.refusal) {
    case rt::ManifestRefusal::kNone: return Of(check.image);
    case rt::ManifestRefusal::kMalformed: refusal = BadImageFormatException::StaticClass(); break;
    case rt::ManifestRefusal::kUnknownImage: refusal = FileNotFoundException::StaticClass(); break;
    case rt::ManifestRefusal::kVersionMismatch:
    case rt::ManifestRefusal::kHashMismatch: refusal = FileLoadException::StaticClass(); break;
  }
  std::string message = "Could not load the assembly: " + check.message + ".";
  rt::Throw(rt::CreateException(refusal, message.c_str()));
}

Assembly* Assembly::Of(rt::Image* image) {
  auto* assembly = rt::New<Assembly>();
  assembly->_image = reinterpret_cast<intptr_t>(image);
  return assembly;
}

String* Assembly::get_FullName() {
  rt::Image* image = GetImage();
  std::string name = std::string(image->name) + ", Version=" + image->version + ", Culture=neutral, PublicKeyToken=null";
  return String::FromUtf8(name.c_str());
}

Type* Assembly::GetType(String* name) {
  if (!name) rt::ThrowArgumentNull("name");
  rt::Class* klass = rt::FindClassByFullName(GetImage(), name->ToUtf8());
  return klass ? Type::Of(klass) : nullptr;
}

}  // namespace System::Reflection

RT_REFLECT(System::Reflection::Assembly) {
  using System::Reflection::Assembly;
  // Abstract: only the runtime makes one, over what it describes; a blank one would describe nothing.
  b.Describe("System.Reflection", "Assembly", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.Field("_image", &Assembly::_image, rt::kFieldPrivate);
  b.Method("Load", &Assembly::Load);
  b.Method("get_FullName", &Assembly::get_FullName);
  b.Method("GetType", &Assembly::GetType);
}
