#pragma once

#include <stdexcept>
#include <string>

namespace quarl_agent {

// A policy that cannot be used: where (file, line and column, both from 1;
// 0 when unknown) and why. what() reads "FILE:LINE:COLUMN: MESSAGE".
class PolicyError : public std::runtime_error {
  public:
    PolicyError(std::string file, int line, int column, std::string message);

    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& message() const { return message_; }

  private:
    std::string file_;
    int line_;
    int column_;
    std::string message_;
};

}  // namespace quarl_agent
