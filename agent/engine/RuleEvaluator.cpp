/*
 * Counts findings against the policy's rules for one host and reports the rules that reached their
 * minimum. The constructor settles which rules apply to the host; setScope must then name a scope
 * before onFinding is called, because onFinding looks up its rules in that scope's plan. Counts
 * and matches live in rules_ and add up across scopes until firedRules reads them.
 */
#include "agent/engine/RuleEvaluator.h"

#include <algorithm>

#include "agent/engine/HostMatcher.h"
#include "agent/engine/PolicyEngine.h"
#include "agent/engine/Redactor.h"

namespace quarl_agent {

RuleEvaluator::RuleEvaluator(const PolicyEngine& engine, const std::string& host)
    : engine_(engine), rules_(engine.policy().rules.size()) {
    const std::vector<PolicyRule>& rules = engine.policy().rules;
    for (size_t k = 0; k < rules.size(); ++k) {
        const PolicyRule& r = rules[k];
        // An empty host list means every host, and an entry in exceptHosts wins over one in hosts.
        rules_[k].applies = (r.hosts.empty() || HostMatcher::matches(host, r.hosts)) &&
                            !HostMatcher::matches(host, r.exceptHosts);
    }
}

void RuleEvaluator::setScope(const ScopePlan& plan, std::string name) {
    // Only the address is kept, so the plan must outlive the findings of its scope.
    plan_ = &plan;
    scope_ = std::move(name);
    foundInScope_ = false;
}

void RuleEvaluator::onFinding(const Finding& finding) {
    // Set before any rule is consulted, so it is true even when no rule counts the finding.
    foundInScope_ = true;
    if (finding.kind == DetectorKind::kKeywords) {
        count(plan_->dictionaryRule[finding.dictionary], finding);
        return;
    }
    for (size_t rule : plan_->rulesByKind[static_cast<int>(finding.kind)]) {
        count(rule, finding);
    }
}

void RuleEvaluator::count(size_t rule, const Finding& finding) {
    RuleState& state = rules_[rule];
    if (!state.applies) {
        return;
    }
    const PolicyRule& r = engine_.policy().rules[rule];
    if (const AhoCorasick* context = engine_.contextWords(rule)) {
        // The window is clamped to the data at both ends. With start 10 and contextWithin 40 the
        // subtraction would wrap around, so the window starts at 0.
        const size_t from = finding.start > r.contextWithin ? finding.start - r.contextWithin : 0;
        const size_t to = std::min(finding.size, finding.start + finding.length + r.contextWithin);
        if (!context->containsWholeWord(finding.data, from, to)) {
            return;
        }
    }
    ++state.count;
    // Only the stored examples are capped; the count above goes on, so minCount can exceed
    // kMaxMatches.
    if (state.matches.size() < RuleHit::kMaxMatches) {
        MatchRecord m;
        m.scope = scope_;
        m.offset = finding.offset;
        m.length = finding.length;
        if (finding.kind == DetectorKind::kKeywords) {
            m.preview = r.words[finding.word];
        } else {
            m.preview =
                Redactor::preview(finding.kind, finding.data + finding.start, finding.length);
        }
        state.matches.push_back(std::move(m));
    }
    if (observer_) {
        // The observer gets the unredacted match as a view into the finding's data, not a copy.
        observer_(rule, finding.kind,
                  std::string_view(reinterpret_cast<const char*>(finding.data + finding.start),
                                   finding.length));
    }
}

std::vector<RuleHit> RuleEvaluator::firedRules() const {
    std::vector<RuleHit> hits;
    const std::vector<PolicyRule>& rules = engine_.policy().rules;
    for (size_t k = 0; k < rules.size(); ++k) {
        if (rules_[k].count >= rules[k].minCount) {
            RuleHit h;
            h.id = rules[k].id;
            h.detector = rules[k].detector;
            h.action = rules[k].action;
            h.count = rules_[k].count;
            h.matches = rules_[k].matches;
            hits.push_back(std::move(h));
        }
    }
    return hits;
}

}  // namespace quarl_agent
