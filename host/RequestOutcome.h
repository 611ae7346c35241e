#pragma once

// What happened to one request, and its JSON line:
//
//   {"method":S,"url":S,"wrapped":B,"opened":B,"cancelled":N|null,
//    "listener":[S...],"listener_request":S|null,"result":N,"elapsed_us":N,
//    "http_status":N|null,"response_bytes":N|null,
//    "scan":S|null,"agent_error":N|null,"scan_status":N|null[,"error":S]}
//
// http_status and response_bytes are null when no HTTP response arrived (the
// request never reached the network, or the network failed).
//
// scan is what the component recorded on the host's channel (ScanOutcome.h):
// "scanned" when the agent judged the request; otherwise why it was not
// ("no_agent", "timed_out", "agent_disconnected", "agent_error",
// "content_file_failed", "failed"). It is null when nothing was recorded (no
// component wrapped the channel). agent_error is the agent's code with
// "agent_error"; scan_status the component's status code with the others.
//
// Scripts read these names and types; new fields are only ever added.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xpcom/nsError.h"

namespace quarl_host {

struct RequestOutcome {
    std::string method;
    std::string url;
    bool wrapped = false;                        // the page's channel is not the host's own
    bool opened = false;                         // the host's own channel was opened
    std::optional<nsresult> cancelled;           // the status given to Cancel
    std::vector<std::string> listener;           // callbacks the page's listener received
    std::optional<std::string> listenerRequest;  // "page", "host", "other", "mixed"
    nsresult result = NS_OK;                     // what AsyncOpen or Open returned
    uint64_t elapsedUs = 0;
    std::optional<uint32_t> httpStatus;     // the response's status code
    std::optional<uint64_t> responseBytes;  // the response body's bytes
    std::optional<std::string> scan;        // the recorded scan outcome
    std::optional<int32_t> agentError;      // the agent's error code
    std::optional<uint32_t> scanStatus;     // the component's status when unscanned
    std::string error;  // set when the request could not be made, opened or sent

    std::string toJsonLine() const;  // without the line end
};

}  // namespace quarl_host
