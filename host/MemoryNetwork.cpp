#include "host/MemoryNetwork.h"

#include <string>

namespace quarl_host {

NetworkResponse MemoryNetwork::send(const NetworkRequest& request) {
    sent_.push_back(request);
    NetworkResponse response;
    response.httpStatus = 200;
    response.statusText = "OK";
    response.body =
        request.method + " " + request.url + " " + std::to_string(request.body.size()) + "\n";
    response.headers = {{"Content-Type", "text/plain"},
                        {"Content-Length", std::to_string(response.body.size())}};
    return response;
}

}  // namespace quarl_host
