#pragma once

// A Content Analysis client as a browser is one: it opens the agent's pipe
// with the default impersonation level (so the agent can open files as the
// user), in message read mode, writes one serialized ChromeToAgent per pipe
// message and reads one AgentToChrome per pipe message, however many pieces
// the pipe hands it in.

#include <windows.h>

#include <string>

#include "content_analysis.pb.h"
#include "ipc/PipeConnection.h"

namespace quarl_test {

class BrowserPipeClient : public PipeConnection {
  public:
    static constexpr DWORD kWaitMs = 5000;
    static constexpr DWORD kWriteMs = 20000;

    // Waits for a free instance, opens the pipe and sets message read mode.
    PipeStatus connect(const std::wstring& path) override;

    // Writes the message (or raw bytes) as one pipe message.
    PipeStatus send(const content_analysis::sdk::ChromeToAgent& message);
    PipeStatus sendBytes(const std::string& bytes);
    // Reads one whole pipe message and parses it; Failure when it does not
    // parse. `pieces` counts the reads it took.
    PipeStatus receive(content_analysis::sdk::AgentToChrome& message, size_t* pieces = nullptr);

    // A request with the token and the text to paste.
    static content_analysis::sdk::ChromeToAgent pasteRequest(const std::string& token,
                                                             const std::string& text);
};

}  // namespace quarl_test
