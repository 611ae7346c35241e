#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarl_util {

// A self-relative security descriptor built from its SDDL text (owner, group,
// DACL), for the security attributes of pipes and files this process creates.
// A copy of the bytes is held, so the object is freely copyable; the pointer
// that get and attributes hand out is valid while the object lives unchanged.
//
// Thread safety: like a std::vector; the static helpers may be called from any
// thread.
class SecurityDescriptor {
  public:
    // No descriptor: isValid is false.
    SecurityDescriptor() = default;
    // Parses `sddl`; isValid is false when the text is not valid SDDL.
    explicit SecurityDescriptor(const std::wstring& sddl);

    bool isValid() const { return !bytes_.empty(); }
    // The descriptor, or null when there is none.
    PSECURITY_DESCRIPTOR get() const;
    // Security attributes (handles not inherited) that point at this
    // descriptor, or at none (default security) when there is none.
    SECURITY_ATTRIBUTES attributes() const;

    // The text form ("S-1-5-...") of this process's user's SID; empty when it
    // cannot be read.
    static std::wstring currentUserSid();
    // The text form of a token's TokenUser or TokenOwner SID; empty when it
    // cannot be read (or for another class).
    static std::wstring tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which);
    // The user SID of the process `processId`, from its primary token; empty
    // when the process or its token cannot be opened.
    static std::wstring processUserSid(DWORD processId);
    // The text form of a SID; empty for a null or invalid SID.
    static std::wstring sidText(PSID sid);

  private:
    std::vector<uint8_t> bytes_;  // self-relative; empty: none
};

}  // namespace quarl_util
