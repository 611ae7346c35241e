/*
 * Opens a path under the pipe client's identity, then reads it through the handle alone. open()
 * impersonates, opens, reverts, and only then judges the handle; read() is readAt() at a running
 * position, so both share one limit and one failure path. Reading needs no impersonation, because
 * Windows checks access when the handle is opened.
 */
#include "agent/contentanalysis/ClientFile.h"

#include <exception>

#include "util/FileReadAt.h"

namespace quarl_agent {

namespace {

// Ends an impersonation when it goes out of scope. A thread that cannot
// revert would go on with the client's identity: the process stops instead.
class Impersonation {
  public:
    Impersonation() = default;
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;
    ~Impersonation() {
        if (!RevertToSelf()) {
            std::terminate();
        }
    }
};

std::string withError(const char* what, DWORD error) {
    return std::string(what) + " (error " + std::to_string(error) + ")";
}

}  // namespace

ClientFile::~ClientFile() = default;

bool ClientFile::open(const ServerPipeConnection& client, const std::wstring& path,
                      std::string& why) {
    if (path.empty()) {
        why = "the file path is empty";
        return false;
    }
    HANDLE opened = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    if (!client.impersonateClient()) {
        why = withError("the client cannot be impersonated", GetLastError());
        return false;
    }
    {
        const Impersonation reverts;
        opened = CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        // Taken inside the scope, because RevertToSelf can replace the thread's last error.
        error = GetLastError();
    }
    file_ = quarl_util::ScopedHandle(opened);
    if (!file_.isValid()) {
        why = withError("the file cannot be opened as the client", error);
        return false;
    }
    // Asked of the open handle, not of the path, so the answer is about the very object that is
    // read.
    if (GetFileType(file_.get()) != FILE_TYPE_DISK) {
        file_.reset();
        why = "the path names no file on a disk";
        return false;
    }
    return true;
}

bool ClientFile::read(uint8_t* buffer, size_t capacity, size_t& got) {
    if (!readAt(position_, buffer, capacity, got)) {
        return false;
    }
    position_ += got;
    return true;
}

bool ClientFile::readAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got) {
    got = 0;
    if (!file_.isValid()) {
        return false;
    }
    // One call asks for at most 1 GiB, which fits a DWORD: with a capacity of 3 GiB, got is 1 GiB
    // at most.
    const DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
    DWORD count = 0;
    if (want > 0 && !quarl_util::readFileAt(file_.get(), offset, buffer, want, count)) {
        return false;
    }
    // A capacity of 0 arrives here without a read and succeeds with got = 0.
    got = count;
    return true;
}

}  // namespace quarl_agent
