#include "host/MemoryNetwork.h"

#include <algorithm>

namespace quarl_host {

namespace {
constexpr uint32_t kReadBytes = 4096;
}

NetworkResponse MemoryNetwork::send(const NetworkRequest& request) {
    Sent sent;
    sent.request = request;
    sent.request.body = nullptr;
    NetworkResponse response;
    if (request.body) {
        char buffer[kReadBytes];
        for (;;) {
            uint32_t read = 0;
            const nsresult rv = request.body->Read(buffer, kReadBytes, &read);
            if (NS_FAILED(rv)) {
                response.status = rv;
                sent_.push_back(std::move(sent));
                return response;
            }
            if (read == 0) {
                break;
            }
            if (sent.bodyStart.size() < kKeptBodyBytes) {
                sent.bodyStart.append(
                    buffer, std::min<size_t>(read, kKeptBodyBytes - sent.bodyStart.size()));
            }
            sent.bodyBytes += read;
        }
    }
    response.httpStatus = 200;
    response.statusText = "OK";
    response.body =
        request.method + " " + request.url + " " + std::to_string(sent.bodyBytes) + "\n";
    response.headers = {{"Content-Type", "text/plain"},
                        {"Content-Length", std::to_string(response.body.size())}};
    sent_.push_back(std::move(sent));
    return response;
}

}  // namespace quarl_host
