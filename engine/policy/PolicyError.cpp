/*
 * Carries the place and reason of a policy fault, both as separate fields and joined in what().
 */
#include "engine/policy/PolicyError.h"

namespace quarl_agent {

namespace {

std::string describe(const std::string& file, int line, int column, const std::string& message) {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

}  // namespace

// The base is built first, so describe() reads both strings before they are moved.
PolicyError::PolicyError(std::string file, int line, int column, std::string message)
    : std::runtime_error(describe(file, line, column, message)),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(std::move(message)) {}

}  // namespace quarl_agent
