#include "agent/contentanalysis/ChromeToAgentReader.h"

#include <limits>

namespace quarl_agent {

namespace sdk = content_analysis::sdk;

namespace {

ChromeToAgentReader::Kind invalid(std::string& error, std::string why) {
    error = std::move(why);
    return ChromeToAgentReader::Kind::kInvalid;
}

}  // namespace

ChromeToAgentReader::Kind ChromeToAgentReader::read(const uint8_t* data, size_t size,
                                                    size_t maxMessageBytes,
                                                    sdk::ChromeToAgent& message,
                                                    std::string& error) {
    message.Clear();
    if (size > maxMessageBytes) {
        return invalid(error, "message of " + std::to_string(size) + " bytes, over the cap of " +
                                  std::to_string(maxMessageBytes));
    }
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return invalid(error, "message too long to parse");
    }
    if (data == nullptr && size != 0) {
        return invalid(error, "no bytes");
    }
    if (!message.ParseFromArray(data, static_cast<int>(size))) {
        return invalid(error, "bytes that do not parse as a ChromeToAgent message (" +
                                  std::to_string(size) + " bytes)");
    }
    const int parts = (message.has_request() ? 1 : 0) + (message.has_ack() ? 1 : 0) +
                      (message.has_cancel() ? 1 : 0);
    if (parts != 1) {
        return invalid(error,
                       "a message must hold exactly one request, acknowledgement or "
                       "cancellation, not " +
                           std::to_string(parts));
    }
    if (message.has_request()) {
        const sdk::ContentAnalysisRequest& r = message.request();
        if (r.request_token().empty()) {
            return invalid(error, "a request without a request_token");
        }
        if (r.content_data_case() == sdk::ContentAnalysisRequest::CONTENT_DATA_NOT_SET) {
            return invalid(error, "a request without content");
        }
        return Kind::kRequest;
    }
    if (message.has_ack()) {
        if (message.ack().request_token().empty()) {
            return invalid(error, "an acknowledgement without a request_token");
        }
        return Kind::kAck;
    }
    if (message.cancel().user_action_id().empty()) {
        return invalid(error, "a cancellation without a user_action_id");
    }
    return Kind::kCancel;
}

}  // namespace quarl_agent
