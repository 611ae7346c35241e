#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// Which servers a pipe client talks to: pipe names are machine-wide, so any
// local process could create the agent's pipe before the agent does. The
// client therefore trusts a server's pipe only by its owner, read from the
// client's own handle before anything is sent. Trusted are LocalSystem and
// BUILTIN\Administrators, whose ownership a standard user cannot give an
// object, and the SIDs that the machine setting adds: the REG_MULTI_SZ value
// "TrustedAgentOwners" under HKEY_LOCAL_MACHINE\Software\Quarl\DLP, which only
// administrators can write. It lives in the 32-bit registry view
// (kSettingView) for every reader, 32- or 64-bit: that is where the 32-bit
// installer package writes it, and a 32-bit package cannot write the other
// (on 64-bit Windows: HKLM\Software\WOW6432Node\Quarl\DLP; `reg ... /reg:32`).
//
// Stateless; any thread may call it. The setting is read anew at every call of
// configuredOwners and refusal.
class TrustedPipeOwner {
  public:
    static constexpr const wchar_t* kLocalSystem = L"S-1-5-18";
    static constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
    static constexpr const wchar_t* kSettingKey = L"Software\\Quarl\\DLP";  // under HKLM
    static constexpr const wchar_t* kSettingValue = L"TrustedAgentOwners";
    // Every open of the setting's key names this view (ignored on 32-bit
    // Windows, which has one).
    static constexpr REGSAM kSettingView = KEY_WOW64_32KEY;

    // The owner of an open kernel object (a pipe handle): its SID as text,
    // empty when the object has no owner, nullopt when it could not be read.
    static std::optional<std::wstring> ownerOf(HANDLE object);

    // The SIDs the machine setting adds, in "S-1-..." form, in the order given;
    // entries that are not SIDs are left out. Empty when the value is absent,
    // not a REG_MULTI_SZ or unreadable.
    static std::vector<std::wstring> configuredOwners();

    // Whether `owner` (SID text) is LocalSystem, Administrators or one of
    // `configured` (compared as SIDs). An empty owner is never trusted.
    static bool isTrusted(const std::wstring& owner, const std::vector<std::wstring>& configured);

    // Why a server's pipe with this owner (as ownerOf gives it) must be
    // refused, with the setting as it is now; empty when the owner is trusted.
    static std::wstring refusal(const std::optional<std::wstring>& owner);
};
