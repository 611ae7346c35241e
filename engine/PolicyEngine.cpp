#include "engine/PolicyEngine.h"

#include "engine/RequestScan.h"
#include "engine/policy/PolicyParser.h"

namespace quarl_agent {

namespace {

constexpr DetectorMask kAllDetectors = (detectorBit(DetectorKind::kKeywords) - 1);

}  // namespace

PolicyEngine::PolicyEngine(Policy policy) : policy_(std::move(policy)) {
    for (const PolicyRule& r : policy_.rules) {
        keywords_.push_back(r.detector == DetectorKind::kKeywords
                                ? std::make_unique<AhoCorasick>(r.words)
                                : nullptr);
        context_.push_back(r.context.empty() ? nullptr : std::make_unique<AhoCorasick>(r.context));
    }
    bodyPlan_ = makePlan([](const PolicyRule& r) { return r.scope.body; }, 0);
    urlPlan_ = makePlan([](const PolicyRule& r) { return r.scope.url; }, kAllDetectors);
    // Every detector runs over file names too, as over the URL, so that a
    // name holding a secret is kept out of the container paths recorded.
    filenamePlan_ = makePlan([](const PolicyRule& r) { return r.scope.filename; }, kAllDetectors);
    propertiesPlan_ = makePlan([](const PolicyRule& r) { return r.scope.properties; }, 0);
}

PolicyEngine::~PolicyEngine() = default;

std::shared_ptr<const PolicyEngine> PolicyEngine::load(std::string_view text,
                                                       const std::string& fileName) {
    return std::make_shared<const PolicyEngine>(PolicyParser::parse(text, fileName));
}

template <typename Covers>
ScopePlan PolicyEngine::makePlan(Covers covers, DetectorMask extra) const {
    ScopePlan plan;
    plan.detectors = extra;
    for (size_t k = 0; k < policy_.rules.size(); ++k) {
        const PolicyRule& r = policy_.rules[k];
        if (!covers(r)) {
            continue;
        }
        if (r.detector == DetectorKind::kKeywords) {
            plan.dictionaries.push_back(keywords_[k].get());
            plan.dictionaryRule.push_back(k);
        } else {
            plan.detectors |= detectorBit(r.detector);
            plan.rulesByKind[static_cast<int>(r.detector)].push_back(k);
        }
        plan.contextWithin = std::max<size_t>(plan.contextWithin, r.contextWithin);
    }
    return plan;
}

ScopePlan PolicyEngine::headerPlan(std::string_view name) const {
    return makePlan([name](const PolicyRule& r) { return r.scope.coversHeader(name); }, 0);
}

std::unique_ptr<RequestScan> PolicyEngine::startScan(ScanRequest request) const {
    return std::make_unique<RequestScan>(*this, std::move(request));
}

std::string PolicyEngine::recordedUrl(std::string_view url) const {
    // A scan of the URL alone: its decision's URL is the one a decision
    // with content would record.
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    request.url = std::string(url);
    return startScan(std::move(request))->finish().url;
}

}  // namespace quarl_agent
