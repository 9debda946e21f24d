// The class library's exception hierarchy: every error carries a message; the class name is kept for reports.
#pragma once

#include <exception>
#include <string>

namespace rtl {

// Root of the hierarchy: it holds the message by value, and what() returns that string's buffer,
// so the pointer stays valid only until SetMessage or destruction.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // Every class made by RTL_EXCEPTION overrides this with its own name, so a catch by base
  // reference still reports the most derived class; an EReadError caught as EStreamError reports
  // "EReadError".
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string FMessage;
};

// Declares an exception class that inherits all its base's constructors and whose ClassName is the
// stringized class name; each use supplies the trailing semicolon.
#define RTL_EXCEPTION(Name, Base)                                              \
  class Name : public Base {                                                   \
    using TBase = Base;                                                        \
                                                                               \
   public:                                                                     \
    using TBase::TBase;                                                        \
    const char* ClassName() const noexcept override { return #Name; }          \
  }

RTL_EXCEPTION(EAbort, Exception);
RTL_EXCEPTION(EConvertError, Exception);
RTL_EXCEPTION(EInvalidCast, Exception);
RTL_EXCEPTION(EInvalidOperation, Exception);
RTL_EXCEPTION(EInvalidPointer, Exception);
RTL_EXCEPTION(ENotSupportedException, Exception);
RTL_EXCEPTION(EArgumentException, Exception);
// Derived from EArgumentException, so a handler for that class also catches range errors.
RTL_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
RTL_EXCEPTION(EListError, Exception);
RTL_EXCEPTION(ERangeError, Exception);
RTL_EXCEPTION(EIntOverflow, Exception);
RTL_EXCEPTION(EZeroDivide, Exception);
RTL_EXCEPTION(EPropertyError, Exception);
RTL_EXCEPTION(EPropertyConvertError, Exception);
RTL_EXCEPTION(EClassNotFound, Exception);
RTL_EXCEPTION(EComponentError, Exception);
RTL_EXCEPTION(EStreamError, Exception);
// The four stream errors share EStreamError, so one catch covers reading, writing, creating and
// opening.
RTL_EXCEPTION(EReadError, EStreamError);
RTL_EXCEPTION(EWriteError, EStreamError);
RTL_EXCEPTION(EFCreateError, EStreamError);
RTL_EXCEPTION(EFOpenError, EStreamError);
RTL_EXCEPTION(EInOutError, Exception);
RTL_EXCEPTION(EOSError, Exception);
RTL_EXCEPTION(EEncodingError, Exception);
RTL_EXCEPTION(EThread, Exception);
RTL_EXCEPTION(EVariantError, Exception);
RTL_EXCEPTION(EVariantTypeCastError, EVariantError);
RTL_EXCEPTION(EVariantInvalidArgError, EVariantError);
RTL_EXCEPTION(EVariantBadIndexError, EVariantError);
RTL_EXCEPTION(EVariantArrayCreateError, EVariantError);

// The message of an exception: the library's message, a standard exception's what(), or unknown for a value that
// is no exception.
inline std::string ExceptionMessage(std::exception_ptr error, const char* unknown = "unknown exception") {
  // Rethrowing lets ordinary catch clauses sort the stored error: first the library's class, then
  // any standard exception, then anything else thrown, such as an int.
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return unknown;
  }
}

// The message of the exception being handled; call it only inside a catch block.
inline std::string CurrentExceptionMessage(const char* unknown = "unknown exception") {
  // Outside a catch block current_exception gives a null pointer, and rethrowing a null pointer is
  // undefined behaviour.
  return ExceptionMessage(std::current_exception(), unknown);
}

}  // namespace rtl
