#pragma once

// What happened to one request, and its JSON line:
//
//   {"method":S,"url":S,"wrapped":B,"opened":B,"cancelled":N|null,
//    "listener":[S...],"listener_request":S|null,"result":N,"elapsed_us":N
//    [,"error":S]}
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
    std::string error;  // set when the request could not be made or opened

    std::string toJsonLine() const;  // without the line end
};

}  // namespace quarl_host
