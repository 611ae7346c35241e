#pragma once

#include <string>

namespace quarl_util {

// What a Win32 error code means, in the system's words, followed by the code:
// "There is not enough space on the disk (error 112)". Just "error N" when
// the system has no text for it. Any thread may call it.
std::wstring systemErrorText(unsigned long error);

}  // namespace quarl_util
