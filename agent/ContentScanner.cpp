#include "agent/ContentScanner.h"

#include "agent/EngineScanner.h"

namespace quarl_agent {

ContentSource::~ContentSource() = default;
ContentScanner::~ContentScanner() = default;

std::shared_ptr<const PolicyEngine> ContentScanner::policyEngine() {
    return nullptr;
}

std::wstring ContentScanner::recordedUrl(const std::wstring& url) {
    return EngineScanner::recordedUrl(*EngineScanner::builtInDefault(), url);
}

}  // namespace quarl_agent
