#pragma once

#include <string>
#include <utility>

// Failures raised by the run-time layer. The program catches none of them: the
// application runner turns any of them into the error box and exit status 1.
class Exception {
  public:
    Exception(const char* className, std::string message)
        : className_(className), message_(std::move(message))
    {
    }
    virtual ~Exception() = default;

    // The class name as the error box shows it.
    const char* ClassName() const { return className_; }
    const std::string& Message() const { return message_; }
    // The code address the failure was raised from (null when unknown).
    const void* Address() const { return address_; }
    void SetAddress(const void* address) { address_ = address; }

  private:
    const char* className_;
    std::string message_;
    const void* address_ = nullptr;
};

class ERegistryException : public Exception {
  public:
    explicit ERegistryException(std::string message)
        : Exception("ERegistryException", std::move(message))
    {
    }
};

class EInOutError : public Exception {
  public:
    EInOutError(int errorCode, std::string message)
        : Exception("EInOutError", std::move(message)), errorCode_(errorCode)
    {
    }
    int ErrorCode() const { return errorCode_; }

  private:
    int errorCode_;
};

class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception("EOutOfMemory", "Out of memory") {}
};

// Throws e with the caller's return address recorded as the failure address, so
// the error box can say where in which module the failure happened.
template <class E> [[noreturn]] __attribute__((noinline)) void Raise(E e)
{
    e.SetAddress(__builtin_extract_return_addr(__builtin_return_address(0)));
    throw e;
}
