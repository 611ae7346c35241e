#include "host/RequestOutcome.h"

#include "util/JsonText.h"

namespace quarl_host {

std::string RequestOutcome::toJsonLine() const {
    std::string line = "{\"method\":" + quarl_util::JsonText::quote(method);
    line += ",\"url\":" + quarl_util::JsonText::quote(url);
    line += std::string(",\"wrapped\":") + (wrapped ? "true" : "false");
    line += std::string(",\"opened\":") + (opened ? "true" : "false");
    line += ",\"cancelled\":" + (cancelled ? std::to_string(*cancelled) : std::string("null"));
    line += ",\"listener\":[";
    for (size_t i = 0; i < listener.size(); ++i) {
        line += (i == 0 ? "" : ",") + quarl_util::JsonText::quote(listener[i]);
    }
    line += "],\"listener_request\":" +
            (listenerRequest ? quarl_util::JsonText::quote(*listenerRequest) : std::string("null"));
    line += ",\"result\":" + std::to_string(result);
    line += ",\"elapsed_us\":" + std::to_string(elapsedUs);
    line += ",\"http_status\":" + (httpStatus ? std::to_string(*httpStatus) : std::string("null"));
    line += ",\"response_bytes\":" +
            (responseBytes ? std::to_string(*responseBytes) : std::string("null"));
    line += ",\"scan\":" + (scan ? quarl_util::JsonText::quote(*scan) : std::string("null"));
    line += ",\"agent_error\":" + (agentError ? std::to_string(*agentError) : std::string("null"));
    line += ",\"scan_status\":" + (scanStatus ? std::to_string(*scanStatus) : std::string("null"));
    if (!error.empty()) {
        line += ",\"error\":" + quarl_util::JsonText::quote(error);
    }
    return line + "}";
}

}  // namespace quarl_host
