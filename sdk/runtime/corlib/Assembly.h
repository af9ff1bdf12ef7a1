#pragma once
// System.Reflection.Assembly: the compiled-in images, and Assembly.Load over our
// manifest (see AssemblyManifest.h) for code the product loads at run time.

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Reflect.h"

namespace System {
class String;
class Type;
}

namespace System::Reflection {

class Assembly final : public Object {
  RT_CLASS(Assembly, Object)

 public:
  // Raises ArgumentNullException, BadImageFormatException (not a manifest),
  // FileNotFoundException (no such image) or FileLoadException (version or hash).
  static Assembly* Load(rt::Array<uint8_t> rawAssembly);
  static Assembly* Of(rt::Image* image);

  String* get_FullName();
  // A class of the image by "Ns.Name"; null when there is none.
  Type* GetType(String* name);
  rt::Image* GetImage() const { return reinterpret_cast<rt::Image*>(_image); }

  intptr_t _image;
};

}  // namespace System::Reflection
