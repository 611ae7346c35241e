#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detect/Finding.h"
#include "engine/policy/Decision.h"
#include "engine/policy/ScopePlan.h"

namespace quarl_agent {

class PolicyEngine;

// Counts the findings of one request's scans against the policy's rules:
// per finding, each rule of the current scope that takes its detector and
// applies to the request's host and source counts it, if its context words (when it
// has any) occur as whole words within its distance of the match. Keeps
// the first RuleHit::kMaxMatches matches of each rule with their redacted
// previews. A match that is one of the rule's `ignore` values is not
// counted by that rule. One scan, one thread.
class RuleEvaluator : public FindingSink {
  public:
    using Observer = std::function<void(size_t rule, DetectorKind kind, std::string_view match)>;

    // Only the rules that judge `source` count findings.
    RuleEvaluator(const PolicyEngine& engine, const std::string& host,
                  ScanSource source = ScanSource::kWeb);

    // The scope of the findings that follow, and the container path of the
    // entry they are in (none for the request's own text); `plan` is
    // borrowed.
    void setScope(const ScopePlan& plan, std::string name, std::string path = {});
    void onFinding(const Finding& finding) override;

    // Whether anything was found since the last setScope (counted or not).
    bool foundInScope() const { return foundInScope_; }
    // The rules that fired, in policy order.
    std::vector<RuleHit> firedRules() const;
    // The same, moving the kept matches out: for the end of the scan, after
    // which the evaluator keeps only the counts.
    std::vector<RuleHit> takeFiredRules();

    // Called with every counted match in the clear; only for tests and
    // benchmarks that check what was found.
    void setObserverForTesting(Observer observer) { observer_ = std::move(observer); }

  private:
    struct RuleState {
        bool applies = false;  // the rule applies to this request's host
        uint64_t count = 0;
        std::vector<MatchRecord> matches;
        // What the context words' search already knows in the current scope
        // (decoded offsets), so that close findings do not search the same
        // bytes again: the last context word found, and a range found clear.
        bool haveHit = false;
        uint64_t hitStart = 0;
        uint64_t hitEnd = 0;
        bool haveClear = false;
        uint64_t clearFrom = 0;
        uint64_t clearTo = 0;
    };

    void count(size_t rule, const Finding& finding);
    // A fired rule's hit without its matches.
    RuleHit hitOf(size_t rule) const;
    // Whether the match is one of the rule's `ignore` values.
    static bool isIgnored(const PolicyRule& rule, const Finding& finding);
    bool contextNear(RuleState& state, const PolicyRule& rule, const AhoCorasick& words,
                     const Finding& finding);

    const PolicyEngine& engine_;
    std::vector<RuleState> rules_;
    const ScopePlan* plan_ = nullptr;
    std::string scope_;
    std::string path_;
    bool foundInScope_ = false;
    Observer observer_;
};

}  // namespace quarl_agent
