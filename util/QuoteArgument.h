#pragma once

#include <string>

namespace quarl_util {

// One argument quoted for a Windows command line so that CommandLineToArgvW
// (and the C runtime) read it back unchanged: as it is when it has no blank
// or quote and is not empty, else in double quotes with backslashes doubled
// before a quote and at the end. Portable; any thread.
std::wstring quoteArgument(const std::wstring& argument);

}  // namespace quarl_util
