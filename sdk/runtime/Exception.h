#pragma once
// Managed exceptions travel through C++ code as one C++ exception type holding
// a strong GC handle on the exception object: the C++ runtime keeps thrown
// objects in memory the collector does not scan.

#include <cstdint>

#include "sdk/runtime/Object.h"

namespace System {
class String;

class Exception : public Object {
  RT_CLASS(Exception, Object)

 public:
  void _ctor() {}
  void _ctor(String* message);
  void _ctor(String* message, Exception* inner);
  String* get_Message() { return _message; }
  Exception* get_InnerException() { return _innerException; }
  String* get_StackTrace() { return _stackTraceString; }

  String* _message;
  Exception* _innerException;
  String* _stackTraceString;
  int32_t _HResult;
};

// Declares an exception class that adds no fields.
#define RT_EXCEPTION_CLASS(Name, Base) \
  class Name : public Base {           \
    RT_CLASS(Name, Base)               \
  };

RT_EXCEPTION_CLASS(SystemException, Exception)
RT_EXCEPTION_CLASS(IndexOutOfRangeException, SystemException)
RT_EXCEPTION_CLASS(InvalidCastException, SystemException)
RT_EXCEPTION_CLASS(NullReferenceException, SystemException)
RT_EXCEPTION_CLASS(InvalidOperationException, SystemException)
RT_EXCEPTION_CLASS(NotSupportedException, SystemException)
RT_EXCEPTION_CLASS(NotImplementedException, SystemException)
RT_EXCEPTION_CLASS(ArithmeticException, SystemException)
RT_EXCEPTION_CLASS(OverflowException, ArithmeticException)
RT_EXCEPTION_CLASS(DivideByZeroException, ArithmeticException)
RT_EXCEPTION_CLASS(ArrayTypeMismatchException, SystemException)
RT_EXCEPTION_CLASS(FormatException, SystemException)
RT_EXCEPTION_CLASS(OutOfMemoryException, SystemException)
RT_EXCEPTION_CLASS(MemberAccessException, SystemException)
RT_EXCEPTION_CLASS(MissingMemberException, MemberAccessException)
RT_EXCEPTION_CLASS(MissingMethodException, MissingMemberException)
RT_EXCEPTION_CLASS(MissingFieldException, MissingMemberException)
RT_EXCEPTION_CLASS(KeyNotFoundException, SystemException)
RT_EXCEPTION_CLASS(IOException, SystemException)
RT_EXCEPTION_CLASS(FileNotFoundException, IOException)
RT_EXCEPTION_CLASS(FileLoadException, IOException)
RT_EXCEPTION_CLASS(BadImageFormatException, SystemException)
RT_EXCEPTION_CLASS(TypeInitializationException, SystemException)

class ArgumentException : public SystemException {
  RT_CLASS(ArgumentException, SystemException)

 public:
  using Exception::_ctor;
  void _ctor(String* message, String* paramName);
  String* get_ParamName() { return _paramName; }

  String* _paramName;
};

RT_EXCEPTION_CLASS(ArgumentNullException, ArgumentException)
RT_EXCEPTION_CLASS(ArgumentOutOfRangeException, ArgumentException)

class ObjectDisposedException : public InvalidOperationException {
  RT_CLASS(ObjectDisposedException, InvalidOperationException)

 public:
  String* _objectName;
};

}  // namespace System

namespace rt {

class ManagedThrow {
 public:
  explicit ManagedThrow(System::Exception* exception);
  ManagedThrow(const ManagedThrow& other);
  ManagedThrow& operator=(const ManagedThrow&) = delete;
  ~ManagedThrow();

  System::Exception* Get() const;

 private:
  void Hold(System::Exception* exception);

  uint32_t handle_ = 0;
  System::Exception** cell_ = nullptr;
};

[[noreturn]] void Throw(System::Exception* exception);
// Creates the named exception of the class library with a UTF-8 message and throws it.
[[noreturn]] void ThrowNullReference();
[[noreturn]] void ThrowIndexOutOfRange();
[[noreturn]] void ThrowInvalidCast();
[[noreturn]] void ThrowOverflow();
[[noreturn]] void ThrowOutOfMemory();
[[noreturn]] void ThrowArgumentNull(const char* paramName);
[[noreturn]] void ThrowArgumentException(const char* message, const char* paramName);
[[noreturn]] void ThrowArgumentOutOfRange(const char* paramName);
[[noreturn]] void ThrowMissingMethod(const char* name);
[[noreturn]] void ThrowNotSupported(const char* message);
[[noreturn]] void ThrowInvalidOperation(const char* message);

// Makes the OutOfMemoryException that ThrowOutOfMemory throws (idempotent); the
// collector's start calls it, while the heap still has room.
void PrepareOutOfMemory();

// Creates (without throwing) an exception of a class given by name, message UTF-8.
System::Exception* CreateException(Class* klass, const char* message);

// Writes an exception that nothing caught to standard error; an object that is no exception by its type alone.
void ReportUnhandledException(System::Object* exception);
// From a catch block on a thread where nothing can catch what escaped (the finalizer
// thread, a pool worker): reports the native exception being handled.
void ReportUnhandledNativeException(const char* where);

// Writes an exception that a C interface function caught, and did not raise, to standard error.
void ReportRefusedAt(const char* function, System::Exception* exception);

// Stores an escaped exception into a caller's cell, or reports it when there is no cell.
void StoreEscaped(System::Object** cell, System::Exception* exception);

// Runs `body`; a managed exception escaping it goes to `cell`. True when nothing escaped.
template <class Body>
bool CatchInto(System::Object** cell, Body&& body) {
  try {
    body();
    return true;
  } catch (const ManagedThrow& thrown) {
    StoreEscaped(cell, thrown.Get());
    return false;
  }
}

// Runs `body` for a C interface function, which raises nothing into its caller: a managed
// exception escaping it is reported as caught there. True when nothing escaped.
template <class Body>
bool CatchAtInterface(const char* function, Body&& body) {
  try {
    body();
    return true;
  } catch (const ManagedThrow& thrown) {
    ReportRefusedAt(function, thrown.Get());
    return false;
  }
}

}  // namespace rt
