#include "logging/Logger.h"

namespace quarl_util {

Logger::~Logger() = default;

}  // namespace quarl_util
