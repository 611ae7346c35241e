#pragma once

namespace quarl_util {

// The project's version (CMake's PROJECT_VERSION), which every tool prints
// for --version.
const char* projectVersion();

}  // namespace quarl_util
