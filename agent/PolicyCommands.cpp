#include "agent/PolicyCommands.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "agent/EngineScanner.h"
#include "agent/LoggingLevels.h"
#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/ScanRequest.h"
#include "engine/policy/Decision.h"
#include "engine/policy/DecisionFormatter.h"
#include "util/Utf8Text.h"

namespace quarl_agent {

namespace {

std::shared_ptr<const PolicyEngine> loadPolicy(const std::wstring& file, std::string& error) {
    try {
        return file.empty() ? EngineScanner::loadDefault() : EngineScanner::loadFile(file);
    } catch (const std::exception& e) {
        error += quarl_util::Utf8Text::fromWide(EngineScanner::describe(e)) + "\n";
        return nullptr;
    }
}

}  // namespace

int PolicyCommands::check(const std::wstring& policyFile, std::string& out, std::string& error) {
    std::shared_ptr<const PolicyEngine> engine;
    std::string text;
    try {
        text = EngineScanner::readFile(policyFile);
        engine = PolicyEngine::load(text, quarl_util::Utf8Text::fromWide(policyFile));
    } catch (const std::exception& e) {
        error += quarl_util::Utf8Text::fromWide(EngineScanner::describe(e)) + "\n";
        return kFailed;
    }
    // The log levels of the same file, as the log server reads them.
    const LoggingLevels::Result levels = LoggingLevels::parse(text);
    if (!levels.ok) {
        error += "policy file \"" + quarl_util::Utf8Text::fromWide(policyFile) + "\", line " +
                 std::to_string(levels.line) + ", column " + std::to_string(levels.column) + ": " +
                 quarl_util::Utf8Text::fromWide(levels.message) + "\n";
        return kFailed;
    }
    const Policy& policy = engine->policy();
    out += "policy file \"" + quarl_util::Utf8Text::fromWide(policyFile) +
           "\" is valid: policy \"" + policy.name + "\", " + std::to_string(policy.rules.size()) +
           " rules, " + std::to_string(levels.levels.size()) + " log levels\n";
    return kAllowed;
}

int PolicyCommands::scan(const ScanInput& input, std::string& out, std::string& error) {
    const std::shared_ptr<const PolicyEngine> engine = loadPolicy(input.policyFile, error);
    if (!engine) {
        return kFailed;
    }
    std::ifstream in(std::filesystem::path(input.file), std::ios::binary);
    if (!in) {
        error += "file \"" + quarl_util::Utf8Text::fromWide(input.file) + "\" cannot be opened\n";
        return kFailed;
    }
    ScanRequest request;
    if (!input.contentType.empty() || !input.contentEncoding.empty()) {
        request.input = ScanRequest::Input::kBody;
        request.contentType = quarl_util::Utf8Text::fromWide(input.contentType);
        request.contentEncoding = quarl_util::Utf8Text::fromWide(input.contentEncoding);
    }
    request.url = quarl_util::Utf8Text::fromWide(input.url);
    std::unique_ptr<RequestScan> scan = engine->startScan(std::move(request));
    std::vector<char> chunk(EngineScanner::kChunkBytes);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<size_t>(in.gcount());
        scan->write(reinterpret_cast<const uint8_t*>(chunk.data()), got);
    }
    if (in.bad()) {
        error += "file \"" + quarl_util::Utf8Text::fromWide(input.file) + "\" cannot be read\n";
        return kFailed;
    }
    const Decision decision = scan->finish();
    out += DecisionFormatter::jsonLine(decision);
    return decision.verdict == Action::kBlock ? kBlocked : kAllowed;
}

}  // namespace quarl_agent
