#include "ipc/ClientPipeConnection.h"

#include <utility>

#include "ipc/TrustedPipeOwner.h"

ClientPipeConnection::ClientPipeConnection(DWORD waitTimeoutMs) : waitTimeoutMs_(waitTimeoutMs) {}

ClientPipeConnection::~ClientPipeConnection() = default;

PipeStatus ClientPipeConnection::connect(const std::wstring& path) {
    if (isConnected()) {
        return PipeStatus::Failure;
    }
    if (!WaitNamedPipeW(path.c_str(), waitTimeoutMs_)) {
        return PipeStatus::ServerUnavailable;
    }
    // Identification level: the server can learn who the user is (and check
    // it), but a server that impersonates gets a token it cannot act with.
    const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    quarl_util::ScopedHandle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, flags, nullptr));
    if (!pipe.isValid()) {
        return PipeStatus::OpenFailed;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
        return PipeStatus::OpenFailed;
    }
    serverOwner_ = TrustedPipeOwner::ownerOf(pipe.get());
    attach(std::move(pipe));
    return PipeStatus::Success;
}
