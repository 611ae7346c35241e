/*
 * Turns a parsed policy into automata and one scan plan per scope, all in the constructor, and
 * afterwards hands them out unchanged. The plans hold plain pointers into the automata, so the
 * automata are built first and must live as long as the plans. A started scan reads the plans
 * through a reference to the engine, and recordedUrl runs such a scan without a body.
 */
#include "engine/PolicyEngine.h"

#include <algorithm>

#include "engine/RequestScan.h"
#include "engine/detect/TextClass.h"
#include "engine/policy/PolicyParser.h"

namespace quarl_agent {

namespace {

// The bits below that of kKeywords: a plan that starts from this mask runs those detectors even
// when no rule covers its scope.
constexpr DetectorMask kAllDetectors = (detectorBit(DetectorKind::kKeywords) - 1);

}  // namespace

PolicyEngine::PolicyEngine(Policy policy, VectorPath path)
    : policy_(std::move(policy)), path_(CpuFeatures::supported(path)) {
    // Both lists get an entry for each rule, null or not, so that index k means the same rule
    // here, in makePlan and in contextWords.
    for (const PolicyRule& r : policy_.rules) {
        keywords_.push_back(r.detector == DetectorKind::kKeywords
                                ? std::make_unique<AhoCorasick>(r.words)
                                : nullptr);
        context_.push_back(r.context.empty() ? nullptr : std::make_unique<AhoCorasick>(r.context));
    }
    bodyPlan_ = makePlan([](const PolicyRule& r) { return r.scope.body; }, 0);
    urlPlan_ = makePlan([](const PolicyRule& r) { return r.scope.url; }, kAllDetectors);
    for (const PolicyRule& r : policy_.rules) {
        for (const std::string& name : r.scope.headers) {
            const bool known = std::any_of(
                namedHeaderPlans_.begin(), namedHeaderPlans_.end(), [&name](const auto& named) {
                    return TextClass::equalsIgnoringCase(named.first, name);
                });
            // Names that differ only in letter case, such as "X-Token" and "x-token", share one
            // plan: headerPlan stops at the first match.
            if (!known) {
                namedHeaderPlans_.emplace_back(
                    name,
                    makePlan([&name](const PolicyRule& x) { return x.scope.coversHeader(name); },
                             0));
            }
        }
    }
    // A header that no rule names is covered by the rules of every header only.
    otherHeaderPlan_ = makePlan([](const PolicyRule& r) { return r.scope.allHeaders; }, 0);
    filenamePlan_ = makePlan([](const PolicyRule& r) { return r.scope.filename; }, kAllDetectors);
    propertiesPlan_ = makePlan([](const PolicyRule& r) { return r.scope.properties; }, 0);
}

PolicyEngine::~PolicyEngine() = default;

std::shared_ptr<const PolicyEngine> PolicyEngine::load(std::string_view text,
                                                       const std::string& fileName,
                                                       VectorPath path) {
    return std::make_shared<const PolicyEngine>(PolicyParser::parse(text, fileName), path);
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
            // The two lists grow together, so a dictionary's position also finds its rule.
            plan.dictionaries.push_back(keywords_[k].get());
            plan.dictionaryRule.push_back(k);
        } else {
            plan.detectors |= detectorBit(r.detector);
            plan.rulesByKind[static_cast<int>(r.detector)].push_back(k);
        }
        // Rules with distances of 40 and 100 give 100, since one window has to serve the widest of
        // them.
        plan.contextWithin = std::max<size_t>(plan.contextWithin, r.contextWithin);
    }
    // Built after the loop, when the detector mask and the dictionaries are complete.
    plan.tables =
        std::make_shared<const DetectorScanner::Tables>(plan.detectors, plan.dictionaries);
    return plan;
}

const ScopePlan& PolicyEngine::headerPlan(std::string_view name) const {
    for (const auto& named : namedHeaderPlans_) {
        if (TextClass::equalsIgnoringCase(named.first, name)) {
            return named.second;
        }
    }
    return otherHeaderPlan_;
}

std::unique_ptr<RequestScan> PolicyEngine::startScan(ScanRequest request) const {
    return std::make_unique<RequestScan>(*this, std::move(request));
}

std::string PolicyEngine::recordedUrl(std::string_view url) const {
    // A scan of the URL alone: its decision's URL is the one a decision
    // with content would record.
    ScanRequest request;
    // With kBody the scan's constructor handles the URL at once, without waiting for a head.
    request.input = ScanRequest::Input::kBody;
    request.url = std::string(url);
    return startScan(std::move(request))->finish().url;
}

}  // namespace quarl_agent
