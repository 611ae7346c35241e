/*
 * Plays the browser's end of a message-mode pipe for the tests. A successful connect has to come
 * first, because it attaches the handle that the inherited read and write calls use. Requests go
 * out through sendBytes as one write each, and receive joins the pieces of a reply until the pipe
 * reports its end.
 */
#include "tests/agent/contentanalysis/BrowserPipeClient.h"

#include <vector>

#include "ipc/ReceivePipeMessage.h"
#include "util/ScopedHandle.h"

namespace quarl_test {

namespace sdk = content_analysis::sdk;

PipeStatus BrowserPipeClient::connect(const std::wstring& path) {
    // Waiting reserves nothing: another client can take the free instance before CreateFileW, and
    // the result is then OpenFailed. With no pipe of that name the wait fails at once.
    if (!WaitNamedPipeW(path.c_str(), kWaitMs)) {
        return PipeStatus::ServerUnavailable;
    }
    quarl_util::ScopedHandle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                              nullptr));
    if (!pipe.isValid()) {
        return PipeStatus::OpenFailed;
    }
    // A client handle starts in byte read mode even on a message pipe, and receive needs MoreData
    // to find where a message ends.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
        return PipeStatus::OpenFailed;
    }
    attach(std::move(pipe));
    return PipeStatus::Success;
}

PipeStatus BrowserPipeClient::send(const sdk::ChromeToAgent& message) {
    return sendBytes(message.SerializeAsString());
}

PipeStatus BrowserPipeClient::sendBytes(const std::string& bytes) {
    return writeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kWriteMs);
}

PipeStatus BrowserPipeClient::receive(sdk::AgentToChrome& message, size_t* pieces) {
    // The reads are as small as the pipe's own buffer, as a browser's are.
    ReceivePipeMessage part(4096, nullptr);
    std::string whole;
    size_t count = 0;
    for (;;) {
        const PipeStatus status = read(part);
        if (status != PipeStatus::Success && status != PipeStatus::MoreData) {
            return status;
        }
        ++count;
        // A MoreData piece holds valid bytes too. With full reads, 10000 bytes arrive as 4096,
        // 4096 and 1808, so the count is 3.
        whole.append(reinterpret_cast<const char*>(part.receivedData()), part.receivedLength());
        if (status == PipeStatus::Success) {
            break;
        }
    }
    if (pieces != nullptr) {
        *pieces = count;
    }
    return message.ParseFromString(whole) ? PipeStatus::Success : PipeStatus::Failure;
}

sdk::ChromeToAgent BrowserPipeClient::pasteRequest(const std::string& token,
                                                   const std::string& text) {
    sdk::ChromeToAgent m;
    sdk::ContentAnalysisRequest* r = m.mutable_request();
    r->set_request_token(token);
    r->set_analysis_connector(sdk::BULK_DATA_ENTRY);
    r->set_reason(sdk::ContentAnalysisRequest::CLIPBOARD_PASTE);
    r->mutable_request_data()->set_url("https://chat.example/room");
    r->set_text_content(text);
    return m;
}

}  // namespace quarl_test
