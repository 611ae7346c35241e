#include "tests/ipc/RawPipeServer.h"

#include <sddl.h>

#include <chrono>
#include <utility>

#include "ipc/IPCEnvelopeCodec.h"
#include "tests/support/Eventually.h"

namespace quarl_test {

namespace {

// Owner Administrators; full access for SYSTEM and Administrators only.
const wchar_t kPipeSecurity[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr DWORD kReadBufferBytes = 1024 * 1024;  // every test message fits in one read

}  // namespace

RawPipeServer::RawPipeServer(std::wstring pipeName, Script script)
    : path_(L"\\\\.\\pipe\\" + pipeName),
      script_(std::move(script)),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

RawPipeServer::~RawPipeServer() {
    stop();
}

bool RawPipeServer::start() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    pipe_.reset(CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                 0,  // zero-size buffers: a write waits for the reader
                                 0, &attributes));
    LocalFree(descriptor);
    if (!pipe_.isValid() || !stopEvent_.isValid()) {
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void RawPipeServer::stop() {
    SetEvent(stopEvent_.get());
    if (thread_.joinable()) {
        thread_.join();
    }
    pipe_.reset();
}

bool RawPipeServer::finish(BOOL started, OVERLAPPED& overlapped, DWORD* count) {
    if (started) {
        return GetOverlappedResult(pipe_.get(), &overlapped, count, TRUE) != FALSE;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
        return true;  // accept: the client came before the call
    }
    if (error != ERROR_IO_PENDING) {
        return false;
    }
    const HANDLE events[] = {overlapped.hEvent, stopEvent_.get()};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(pipe_.get());
        GetOverlappedResult(pipe_.get(), &overlapped, count, TRUE);  // the kernel lets go
        return false;
    }
    return GetOverlappedResult(pipe_.get(), &overlapped, count, TRUE) != FALSE;
}

void RawPipeServer::serve() {
    quarl_util::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD count = 0;
    if (!finish(ConnectNamedPipe(pipe_.get(), &overlapped), overlapped, &count)) {
        return;
    }
    std::vector<uint8_t> buffer(kReadBufferBytes);
    for (size_t k = 0; k < script_.reads; ++k) {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        const BOOL started =
            ReadFile(pipe_.get(), buffer.data(), kReadBufferBytes, &count, &overlapped);
        if (!finish(started, overlapped, &count)) {
            return;
        }
        std::lock_guard<std::mutex> lock(lock_);
        ++reads_;
        changed_.notify_all();
    }
    for (const std::vector<uint8_t>& frame : script_.frames) {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        const BOOL started = WriteFile(pipe_.get(), frame.data(), static_cast<DWORD>(frame.size()),
                                       &count, &overlapped);
        if (!finish(started, overlapped, &count) || count != frame.size()) {
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        framesWritten_ = true;
        changed_.notify_all();
    }
    // The stall: nothing is read any more, until stop.
    WaitForSingleObject(stopEvent_.get(), INFINITE);
}

bool RawPipeServer::waitForReads(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return reads_ >= count; });
}

bool RawPipeServer::waitForFramesWritten(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return framesWritten_; });
}

size_t RawPipeServer::reads() const {
    std::lock_guard<std::mutex> lock(lock_);
    return reads_;
}

bool RawPipeServer::waitForPendingWrite(DWORD timeoutMs) const {
    return eventually(
        [&] {
            DWORD available = 0;
            return PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0;
        },
        timeoutMs);
}

std::vector<uint8_t> RawPipeServer::frameOf(std::unique_ptr<IPCMessageMarshallable> message) {
    const std::unique_ptr<SendPipeMessage> frame = IPCEnvelopeCodec::encode(std::move(message));
    return std::vector<uint8_t>(frame->data(), frame->data() + frame->length());
}

}  // namespace quarl_test
