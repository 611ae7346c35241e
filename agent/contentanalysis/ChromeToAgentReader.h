#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "content_analysis.pb.h"

namespace quarl_agent {

// Reads the one ChromeToAgent message that a browser's pipe message holds.
// The bytes are a whole serialized message (protobuf wire format, nothing
// around it); the pipe's message boundary is its end:
//
//   field 1, length-delimited: ContentAnalysisRequest
//   field 2, length-delimited: ContentAnalysisAcknowledgement
//   field 3, length-delimited: ContentAnalysisCancelRequests
//
// Exactly one of the three is accepted. A request needs a request_token and
// one piece of content (text_content, file_path or print_data); an
// acknowledgement its request_token; a cancellation its user_action_id.
// Fields the agent does not know are skipped by the parser. The length is
// checked against the cap before anything is parsed.
//
// Stateless; any thread.
class ChromeToAgentReader {
  public:
    enum class Kind { kInvalid, kRequest, kAck, kCancel };

    static constexpr size_t kDefaultMaxMessageBytes = 64 * 1024 * 1024;

    // The message's kind, with `message` filled; kInvalid with `error` (for
    // the log: what was wrong, never the content) otherwise.
    static Kind read(const uint8_t* data, size_t size, size_t maxMessageBytes,
                     content_analysis::sdk::ChromeToAgent& message, std::string& error);
};

}  // namespace quarl_agent
