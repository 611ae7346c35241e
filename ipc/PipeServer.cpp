#include "ipc/PipeServer.h"

#include <utility>

#include "ipc/OverlappedOperation.h"
#include "ipc/PipeError.h"

std::wstring PipeServer::currentUserSecurity() {
    const std::wstring user = quarl_util::SecurityDescriptor::currentUserSid();
    std::wstring sddl = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";
    if (!user.empty()) {
        sddl += L"(A;;GA;;;" + user + L")";
    }
    return sddl;
}

PipeServer::PipeServer(std::wstring path, DWORD maxInstances, std::optional<std::wstring> security,
                       DWORD bufferBytes)
    : path_(std::move(path)),
      maxInstances_(maxInstances),
      security_(std::move(security)),
      bufferBytes_(bufferBytes),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeServer::~PipeServer() = default;

quarl_util::ScopedHandle PipeServer::createInstance(bool first) const {
    SECURITY_ATTRIBUTES attributes = securityDescriptor_.attributes();
    // The first instance claims the name: Windows refuses it when another server
    // already has an instance of that name (Wine does not, see listen).
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode =
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return quarl_util::ScopedHandle(
        CreateNamedPipeW(path_.c_str(), openMode, pipeMode, maxInstances_, bufferBytes_,
                         bufferBytes_, kDefaultClientWaitMs, security_ ? &attributes : nullptr));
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
    if (security_) {
        securityDescriptor_ = quarl_util::SecurityDescriptor(*security_);
        if (!securityDescriptor_.isValid()) {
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
