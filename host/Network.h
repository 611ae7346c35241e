#pragma once

// The seam between the host's channels and whatever carries their requests.
// A channel that is opened hands its request to the network and delivers the
// response it gets back to the page. The in-memory network (MemoryNetwork)
// is the default and what most tests use; WinHttpNetwork sends for real.
//
// Thread safety: send is called on the host's main thread. It blocks until
// the response is complete.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsError.h"
#include "xpcom/nsIInputStream.h"

namespace quarl_host {

struct NetworkRequest {
    std::string method;
    std::string url;  // the URI's spec
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;  // path and query, as the request line carries them
    std::vector<std::pair<std::string, std::string>> headers;  // in the channel's order
    // The upload stream at its start, or null without one. The network reads
    // it in pieces, as far as it goes; the channel puts it back at its start.
    nsCOMPtr<nsIInputStream> body;
};

struct NetworkResponse {
    nsresult status = NS_OK;  // a failure means no HTTP response (nothing delivered but the stop)
    std::string error;        // what failed, when status is a failure
    uint32_t httpStatus = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class Network {
  public:
    virtual ~Network() = default;
    virtual NetworkResponse send(const NetworkRequest& request) = 0;
};

}  // namespace quarl_host
