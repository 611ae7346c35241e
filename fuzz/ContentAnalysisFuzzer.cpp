// A browser's ChromeToAgent messages as the Content Analysis server reads
// them: each is refused with a reason, or accepted as exactly one request,
// acknowledgement or cancellation; an accepted request with text is judged
// by the default policy and answered with its token and one result per tag,
// and its decision line is one JSON object on one line.
#include <cstdlib>
#include <string>

#include "agent/EngineScanner.h"
#include "agent/contentanalysis/ChromeToAgentReader.h"
#include "agent/contentanalysis/ContentAnalysisDecider.h"
#include "engine/PolicyEngine.h"

namespace {

using quarl_agent::ChromeToAgentReader;
using quarl_agent::ContentAnalysisDecider;

constexpr size_t kMaxMessageBytes = 1 << 20;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkLine(const std::string& line) {
    check(!line.empty() && line.front() == '{' && line.back() == '}');
    check(line.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto engine = quarl_agent::EngineScanner::builtInDefault();
    content_analysis::sdk::ChromeToAgent message;
    std::string error;
    const ChromeToAgentReader::Kind kind =
        ChromeToAgentReader::read(data, size, kMaxMessageBytes, message, error);
    switch (kind) {
        case ChromeToAgentReader::Kind::kInvalid:
            check(!error.empty());
            break;
        case ChromeToAgentReader::Kind::kRequest: {
            const auto& request = message.request();
            check(!request.request_token().empty());
            const auto out = request.has_text_content()
                                 ? ContentAnalysisDecider::decide(*engine, request, nullptr, {})
                                 : ContentAnalysisDecider::failure(*engine, request, "fuzz");
            check(out.response.request_token() == request.request_token());
            const int tags = request.tags_size();
            check(out.response.results_size() == (tags == 0 ? 1 : tags));
            checkLine(out.decisionLine);
            break;
        }
        case ChromeToAgentReader::Kind::kAck:
            checkLine(ContentAnalysisDecider::ackLine(*engine, message.ack(), false));
            break;
        case ChromeToAgentReader::Kind::kCancel:
            check(!message.cancel().user_action_id().empty());
            break;
    }
    return 0;
}
