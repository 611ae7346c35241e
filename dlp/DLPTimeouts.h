#pragma once

#include <cstdint>

namespace quarl_dlp {

// The time-outs of one scan client, in milliseconds. The defaults are the
// production values; tests pass shorter ones through the client constructors.
// Nothing reads them from the environment or a file.
struct DLPTimeouts {
    // connect: each of its two mutex waits, and the wait for the agent's
    // configuration message. Also the bound on every write to the agent: the
    // connect message and each request's send (sendRequest, openSession,
    // closeSession).
    static constexpr uint32_t kConnectTimeoutMs = 150000;
    // openSession and closeSession: their mutex waits and the open-session answer.
    static constexpr uint32_t kSessionTimeoutMs = 150000;
    // connectWithConfiguration: the wait for the browser configuration.
    static constexpr uint32_t kBrowserConfigurationTimeoutMs = 150000;
    // sendRequest: its mutex waits and the wait for the answer; 1000 ms short
    // of the infinite wait (0xFFFFFFFF), about 49.7 days.
    static constexpr uint32_t kRequestTimeoutMs = 4294966296u;

    uint32_t connectMs = kConnectTimeoutMs;
    uint32_t sessionMs = kSessionTimeoutMs;
    uint32_t browserConfigurationMs = kBrowserConfigurationTimeoutMs;
    uint32_t requestMs = kRequestTimeoutMs;
};

}  // namespace quarl_dlp
