#include "ipc/PipeServer.h"

#include <sddl.h>

#include <utility>

#include "ipc/OverlappedOperation.h"
#include "ipc/PipeError.h"

namespace {

// The string form of the SID of this process's user, or empty.
std::wstring currentUserSid() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        return std::wstring();
    }
    const quarl_util::ScopedHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) {
        return std::wstring();
    }
    std::vector<uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::wstring();
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        return std::wstring();
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// A self-relative security descriptor whose protected DACL grants everything to
// this process's user and nothing to anybody else; empty on failure.
std::vector<uint8_t> currentUserOnlyDescriptor() {
    const std::wstring sid = currentUserSid();
    if (sid.empty()) {
        return {};
    }
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, &size)) {
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(descriptor);
    std::vector<uint8_t> copy(bytes, bytes + size);
    LocalFree(descriptor);
    return copy;
}

}  // namespace

PipeServer::PipeServer(std::wstring path, DWORD maxInstances, Access access)
    : path_(std::move(path)),
      maxInstances_(maxInstances),
      access_(access),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeServer::~PipeServer() = default;

quarl_util::ScopedHandle PipeServer::createInstance(bool first) const {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = FALSE;
    attributes.lpSecurityDescriptor =
        securityDescriptor_.empty() ? nullptr : const_cast<uint8_t*>(securityDescriptor_.data());
    // The first instance claims the name: Windows refuses it when another server
    // already has an instance of that name (Wine does not, see listen).
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode =
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return quarl_util::ScopedHandle(
        CreateNamedPipeW(path_.c_str(), openMode, pipeMode, maxInstances_, kPipeBufferBytes,
                         kPipeBufferBytes, kDefaultClientWaitMs, &attributes));
}

PipeStatus PipeServer::listen() {
    if (listening_) {
        return PipeStatus::Failure;
    }
    // Another server answering on the name (an instance free, or all busy)
    // means the name is taken. FILE_FLAG_FIRST_PIPE_INSTANCE says the same on
    // Windows, but Wine does not enforce it and would split the clients.
    if (WaitNamedPipeW(path_.c_str(), kAnotherServerProbeMs) ||
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        return PipeStatus::OpenFailed;
    }
    if (access_ == Access::CurrentUserOnly) {
        securityDescriptor_ = currentUserOnlyDescriptor();
        if (securityDescriptor_.empty()) {
            return PipeStatus::OpenFailed;
        }
    }
    waiting_ = createInstance(true);
    if (!waiting_.isValid()) {
        return PipeStatus::OpenFailed;
    }
    listening_ = true;
    return PipeStatus::Success;
}

PipeStatus PipeServer::accept(std::unique_ptr<ServerPipeConnection>& connection) {
    if (WaitForSingleObject(stopEvent_.get(), 0) == WAIT_OBJECT_0) {
        return PipeStatus::Stopped;
    }
    if (!listening_) {
        return PipeStatus::Failure;
    }
    if (!waiting_.isValid()) {
        // The last accept could not make the next instance: try again.
        waiting_ = createInstance(false);
        if (!waiting_.isValid()) {
            return PipeStatus::Failure;
        }
    }
    for (;;) {
        OverlappedOperation operation(waiting_.get());
        if (!operation.isValid()) {
            return PipeStatus::Failure;
        }
        if (ConnectNamedPipe(waiting_.get(), operation.overlapped())) {
            // Immediate success (an overlapped call normally reports pending).
            break;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
            // A client connected between creating the instance and this call.
            break;
        }
        if (error == ERROR_NO_DATA) {
            // A client connected and closed again before this call: free the
            // instance and wait for the next one.
            DisconnectNamedPipe(waiting_.get());
            continue;
        }
        if (error != ERROR_IO_PENDING) {
            // Immediate failure.
            const PipeStatus status = pipeStatusFromError(error);
            return status == PipeStatus::Success ? PipeStatus::Failure : status;
        }
        // ERROR_IO_PENDING: no client yet; wait for one or for stop.
        operation.setPending();
        const OverlappedOperation::Wake wake = operation.wait({stopEvent_.get()});
        if (wake == OverlappedOperation::Wake::Stopped) {
            operation.cancel();
            return PipeStatus::Stopped;
        }
        if (wake == OverlappedOperation::Wake::WaitFailed) {
            operation.cancel();
            return PipeStatus::Failure;
        }
        DWORD ignored = 0;
        if (operation.finish(&ignored)) {
            break;
        }
        // The wait for a client failed; the instance may be unusable now.
        waiting_.reset();
        return PipeStatus::Failure;
    }
    ULONG clientProcessId = 0;
    if (!GetNamedPipeClientProcessId(waiting_.get(), &clientProcessId)) {
        clientProcessId = 0;
    }
    connection = std::make_unique<ServerPipeConnection>(std::move(waiting_), clientProcessId);
    // The next client finds an instance at once; if none can be made now (all
    // instances connected), the next accept tries again.
    waiting_ = createInstance(false);
    return PipeStatus::Success;
}

PipeStatus PipeServer::stop() {
    return SetEvent(stopEvent_.get()) ? PipeStatus::Success : PipeStatus::Failure;
}
