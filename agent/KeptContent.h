#pragma once

#include <windows.h>

#include <string>

namespace quarl_agent {

// What --keep-content keeps of a scan, for dlp-inspect: a copy of the content
// file as the browser wrote it (still masked) and its key as hexadecimal
// text, as "DIRECTORY\NAME" and "DIRECTORY\NAME.key". Both are created new,
// with the private DACL of content files (the agent's user, SYSTEM and
// Administrators only), so a kept copy is never written over and never more
// readable than the content itself. The copies hold the users' requests:
// the option is for trials only, off by default, and warned about.
//
// Stateless; any thread.
class KeptContent {
  public:
    // Copies the file open as `source` (read from its start, with its own
    // handle, so exactly the file that was checked) and writes the key.
    // False with `reason` when either cannot be written.
    static bool keep(HANDLE source, const std::wstring& directory, const std::wstring& name,
                     const std::wstring& keyText, std::wstring& reason);
};

}  // namespace quarl_agent
