#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ScanRequest.h"
#include "engine/detect/AhoCorasick.h"
#include "engine/detect/CpuFeatures.h"
#include "engine/detect/WindowBufferPool.h"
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
    // Every plan is compiled here, once. `path` is the vector path of every
    // scan's scanners and decoders (benchmarks compare them).
    explicit PolicyEngine(Policy policy, VectorPath path = CpuFeatures::bestVectorPath());
    ~PolicyEngine();
    PolicyEngine(const PolicyEngine&) = delete;
    PolicyEngine& operator=(const PolicyEngine&) = delete;

    // Parses and compiles a policy text; throws PolicyError.
    static std::shared_ptr<const PolicyEngine> load(
        std::string_view text, const std::string& fileName,
        VectorPath path = CpuFeatures::bestVectorPath());

    const Policy& policy() const { return policy_; }
    VectorPath vectorPath() const { return path_; }
    std::unique_ptr<RequestScan> startScan(ScanRequest request) const;
    // The URL as a record may show it: scanned as a scan scans it, and
    // redacted the same way (Redactor::redactedUrl) when anything is found
    // in it; as it is otherwise.
    std::string recordedUrl(std::string_view url) const;

    const ScopePlan& bodyPlan() const { return bodyPlan_; }
    // The URL's plan runs every detector but the dictionaries of other
    // scopes, so that anything secret in a URL is kept out of decisions.
    const ScopePlan& urlPlan() const { return urlPlan_; }
    // The plan of the header `name` (any letter case): one of those that
    // the policy's header names make, or that of every other header.
    const ScopePlan& headerPlan(std::string_view name) const;
    // File names (multipart parts', archive entries') and documents'
    // properties: each a scope of its own. Every detector runs over file
    // names, as over the URL, so that a secret in one is kept out of
    // decisions and container paths.
    const ScopePlan& filenamePlan() const { return filenamePlan_; }
    const ScopePlan& propertiesPlan() const { return propertiesPlan_; }
    // The context words of a rule, or null when it needs none.
    const AhoCorasick* contextWords(size_t rule) const { return context_[rule].get(); }
    // The body windows' buffers, kept across this engine's scans.
    WindowBufferPool& windowBuffers() const { return windowBuffers_; }

  private:
    template <typename Covers>
    ScopePlan makePlan(Covers covers, DetectorMask extra) const;

    Policy policy_;
    VectorPath path_;
    std::vector<std::unique_ptr<AhoCorasick>> keywords_;  // per rule; null for other detectors
    std::vector<std::unique_ptr<AhoCorasick>> context_;   // per rule; null without context
    ScopePlan bodyPlan_;
    ScopePlan urlPlan_;
    std::vector<std::pair<std::string, ScopePlan>> namedHeaderPlans_;  // per header a rule names
    ScopePlan otherHeaderPlan_;  // every header that no rule names
    ScopePlan filenamePlan_;
    ScopePlan propertiesPlan_;
    mutable WindowBufferPool windowBuffers_;
};

}  // namespace quarl_agent
