#pragma once

// The in-memory network: answers every request at once with 200 OK and a
// text/plain body that names the request, and records what it was sent.
//
//   body: METHOD " " URL " " <count of body bytes> "\n"

#include <vector>

#include "host/Network.h"

namespace quarl_host {

class MemoryNetwork final : public Network {
  public:
    NetworkResponse send(const NetworkRequest& request) override;

    const std::vector<NetworkRequest>& sentForTesting() const { return sent_; }

  private:
    std::vector<NetworkRequest> sent_;
};

}  // namespace quarl_host
