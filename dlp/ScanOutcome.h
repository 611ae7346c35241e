#pragma once

// Whether the component had a request scanned and, if not, why. The component
// records it on the browser channel it wraps, before it opens that channel,
// as properties of the channel's nsIWritablePropertyBag2:
//
//   "dlp.scan"              string  kindName(kind)
//   "dlp.scan.agent_error"  int32   the agent's error code (kAgentError only)
//   "dlp.scan.status"       int32   the component's status (the failures only)
//
// so that whoever made the channel (the browser host, for one) can tell a
// request that was judged from one that went on unjudged. Names and values are
// a contract with readers: new kinds are only ever added. A plain value.

#include <cstdint>

namespace quarl_dlp {

struct ScanOutcome {
    enum class Kind {
        kScanned,       // the agent judged the request (its verdict applies)
        kNoAgent,       // no agent answered on the connector pipe
        kTimedOut,      // a wait for the agent passed its time-out
        kDisconnected,  // the agent hung up before it answered
        kAgentError,    // the agent answered that it could not judge, with a code
        kContentFile,   // the content file could not be created or written
        kFailed,        // anything else that kept the request from the agent
    };

    static constexpr const char* kProperty = "dlp.scan";
    static constexpr const char* kAgentErrorProperty = "dlp.scan.agent_error";
    static constexpr const char* kStatusProperty = "dlp.scan.status";

    static constexpr const char* kindName(Kind kind) {
        switch (kind) {
            case Kind::kScanned:
                return "scanned";
            case Kind::kNoAgent:
                return "no_agent";
            case Kind::kTimedOut:
                return "timed_out";
            case Kind::kDisconnected:
                return "agent_disconnected";
            case Kind::kAgentError:
                return "agent_error";
            case Kind::kContentFile:
                return "content_file_failed";
            case Kind::kFailed:
                return "failed";
        }
        return "failed";
    }

    Kind kind = Kind::kFailed;
    int32_t agentError = 0;  // kAgentError: the agent's code
    uint32_t status = 0;     // the failures: the component's status code
};

}  // namespace quarl_dlp
