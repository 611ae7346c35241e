#pragma once

// The in-memory network: reads the whole upload body (4096 bytes at a time),
// answers at once with 200 OK and a text/plain body that names the request,
// and records what it was sent (of each body, the count of bytes and its first
// kKeptBodyBytes, so that a large upload is never held in memory).
//
//   body: METHOD " " URL " " <count of body bytes> "\n"
//
// A failing read of the upload stream ends the request with that failure.

#include <cstdint>
#include <string>
#include <vector>

#include "host/Network.h"

namespace quarl_host {

class MemoryNetwork final : public Network {
  public:
    static constexpr size_t kKeptBodyBytes = 65536;

    struct Sent {
        NetworkRequest request;  // without its body stream
        uint64_t bodyBytes = 0;
        std::string bodyStart;  // the first kKeptBodyBytes of the body
    };

    NetworkResponse send(const NetworkRequest& request) override;

    const std::vector<Sent>& sentForTesting() const { return sent_; }

  private:
    std::vector<Sent> sent_;
};

}  // namespace quarl_host
