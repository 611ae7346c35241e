#include "agent/ContentDirectoryKeeper.h"

#include <utility>

#include "logging/LogLevel.h"
#include "util/SecurityDescriptor.h"
#include "util/SystemErrorText.h"

namespace quarl_agent {

namespace {

// Create files, traverse, read attributes, synchronize: what a browser's
// component needs of the folder, and no listing.
constexpr const wchar_t* kUserAccess = L"0x1000A2";

bool isGone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::wstring ContentDirectoryKeeper::securityDescriptor() {
    const std::wstring agent = quarl_util::SecurityDescriptor::currentUserSid();
    if (agent.empty()) {
        return std::wstring();
    }
    return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + agent + L")(A;;" + kUserAccess +
           L";;;AU)";
}

bool ContentDirectoryKeeper::create(const std::wstring& directory, std::wstring& error) {
    const quarl_util::SecurityDescriptor descriptor(securityDescriptor());
    if (!descriptor.isValid()) {
        error = L"the content directory's security cannot be built";
        return false;
    }
    SECURITY_ATTRIBUTES attributes = descriptor.attributes();
    if (!CreateDirectoryW(directory.c_str(), &attributes) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        error = L"the content directory \"" + directory + L"\" cannot be created: " +
                quarl_util::systemErrorText(GetLastError());
        return false;
    }
    return true;
}

ContentDirectoryKeeper::ContentDirectoryKeeper(std::wstring directory, DWORD checkPeriodMs,
                                               AgentLog& log)
    : directory_(std::move(directory)), checkPeriodMs_(checkPeriodMs), log_(log) {}

void ContentDirectoryKeeper::heal(uint64_t nowMs) {
    if (nowMs - lastCheckMs_ < checkPeriodMs_) {
        return;
    }
    lastCheckMs_ = nowMs;
    if (GetFileAttributesW(directory_.c_str()) != INVALID_FILE_ATTRIBUTES ||
        !isGone(GetLastError())) {
        return;
    }
    std::wstring error;
    if (create(directory_, error)) {
        failureRecorded_ = false;
        log_.record(quarl_util::LogLevel::kWarning,
                    L"Content directory \"" + directory_ +
                        L"\" was deleted while the agent ran; created again with its private ACL");
        return;
    }
    if (!failureRecorded_) {
        failureRecorded_ = true;
        log_.record(quarl_util::LogLevel::kSevere,
                    L"Content directory \"" + directory_ + L"\" was deleted and " + error +
                        L"; browsers cannot capture requests until it exists again");
    }
}

}  // namespace quarl_agent
