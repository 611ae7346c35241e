#pragma once

#include <string>

namespace quarl_util {

// What a user is shown for a Win32 error code: the system's own text for it
// (FormatMessageW, in the user's language), the number in brackets, and for
// the errors a user can mend, what to do, e.g.
//   "Access is denied (error 5): run it from a console opened as administrator"
// The one translation of error codes into words for every tool; any thread.
std::wstring systemErrorText(unsigned long code);

// The hint alone (empty when there is none), as above.
std::wstring systemErrorHint(unsigned long code);

}  // namespace quarl_util
