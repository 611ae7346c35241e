#pragma once

#include <string>

namespace quarl_util {

// Base of the system's exceptions: a fixed English message in wide characters.
// what() gives the same text narrowed (code units above 0x7F become '?'), so
// the standard library and test frameworks can print it.
class Exception : public std::exception {
  public:
    Exception() = default;
    explicit Exception(std::wstring message);
    ~Exception() override;

    const std::wstring& getMessage() const noexcept { return message_; }
    const char* what() const noexcept override { return narrow_.c_str(); }

  protected:
    void setMessage(std::wstring message);

  private:
    std::wstring message_;
    std::string narrow_;
};

// Thrown by the buffers and the type registry for invalid sizes and arguments.
class IllegalArgumentException : public Exception {
  public:
    using Exception::Exception;
};

// Thrown when a relative get or put meets the limit of a buffer.
class IllegalStateException : public Exception {
  public:
    using Exception::Exception;
};

// Thrown by absolute buffer access outside the limit; the message is empty.
class IndexOutOfBoundsException : public Exception {
  public:
    using Exception::Exception;
};

}  // namespace quarl_util
