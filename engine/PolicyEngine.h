#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScanRequest.h"
#include "engine/detect/AhoCorasick.h"
#include "engine/policy/Policy.h"
#include "engine/policy/ScopePlan.h"

namespace quarl_agent {

class RequestScan;

// A policy compiled for scanning: its dictionaries and context words as
// automata, and per scope the detectors its rules need. Immutable once
// built, so one engine serves any number of scans on any threads at once;
// each scan holds a reference and must end before the engine goes.
//
//   auto engine = PolicyEngine::load(text, "policy.toml");   // PolicyError
//   auto scan = engine->startScan(request);
//   scan->write(chunk, size);  ...                            // any chunking
//   Decision d = scan->finish();
//   decisions << DecisionFormatter::jsonLine(d);
class PolicyEngine {
  public:
    explicit PolicyEngine(Policy policy);
    ~PolicyEngine();
    PolicyEngine(const PolicyEngine&) = delete;
    PolicyEngine& operator=(const PolicyEngine&) = delete;

    // Parses and compiles a policy text; throws PolicyError.
    static std::shared_ptr<const PolicyEngine> load(std::string_view text,
                                                    const std::string& fileName);

    const Policy& policy() const { return policy_; }
    std::unique_ptr<RequestScan> startScan(ScanRequest request) const;
    // The URL as a record may show it: scanned as a scan scans it, and
    // redacted the same way (Redactor::redactedUrl) when anything is found
    // in it; as it is otherwise.
    std::string recordedUrl(std::string_view url) const;

    const ScopePlan& bodyPlan() const { return bodyPlan_; }
    // The URL's plan runs every detector but the dictionaries of other
    // scopes, so that anything secret in a URL is kept out of decisions.
    const ScopePlan& urlPlan() const { return urlPlan_; }
    ScopePlan headerPlan(std::string_view name) const;
    // File names (multipart parts', archive entries') and documents'
    // properties: each a scope of its own.
    const ScopePlan& filenamePlan() const { return filenamePlan_; }
    const ScopePlan& propertiesPlan() const { return propertiesPlan_; }
    // The context words of a rule, or null when it needs none.
    const AhoCorasick* contextWords(size_t rule) const { return context_[rule].get(); }

  private:
    template <typename Covers>
    ScopePlan makePlan(Covers covers, DetectorMask extra) const;

    Policy policy_;
    std::vector<std::unique_ptr<AhoCorasick>> keywords_;  // per rule; null for other detectors
    std::vector<std::unique_ptr<AhoCorasick>> context_;   // per rule; null without context
    ScopePlan bodyPlan_;
    ScopePlan urlPlan_;
    ScopePlan filenamePlan_;
    ScopePlan propertiesPlan_;
};

}  // namespace quarl_agent
