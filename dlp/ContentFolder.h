#pragma once

#include <optional>
#include <string>

namespace quarl_dlp {

// The folder for content files that a configuration names, as the client
// will use it. Content files hold the user's captured requests, so they are
// written only to local disks: a share ("\\server\share", "\\?\UNC\..."), a
// device path ("\\.\...", "\\?\GLOBALROOT\...") or a mapped network drive is
// refused, and so is a name longer than a long path may be. A local path
// longer than MAX_PATH is used in its long form ("\\?\C:\..."), which is also
// accepted as configured.
//
// Stateless; any thread may call it.
class ContentFolder {
  public:
    // The longest path a "\\?\" path may be, in characters.
    static constexpr size_t kLongPathChars = 32767;

    struct Resolved {
        std::optional<std::wstring> path;  // absolute; nothing: keep the previous folder
        std::wstring refusal;              // why `configured` was refused; empty if it was not
    };

    // Environment-variable references are expanded (a text that cannot be
    // expanded is taken as it is when it names an existing folder, else the
    // user's temporary folder is used); relative paths resolve against the
    // current directory. An empty text, or one that resolves to nothing,
    // gives neither path nor refusal.
    static Resolved resolve(const std::wstring& configured);
};

}  // namespace quarl_dlp
