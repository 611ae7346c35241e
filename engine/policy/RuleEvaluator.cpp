/*
 * Decides which policy rules fire by counting findings as a scan delivers them. The constructor
 * settles which rules apply, setScope must then name a scope before its findings arrive, and
 * onFinding routes each one to the rules the plan lists. A finding must pass the rule's ignore
 * list and context words before it counts. Counts and kept matches add up across scopes, and the
 * fired rules are read at the end.
 */
#include "engine/policy/RuleEvaluator.h"

#include <algorithm>

#include "engine/PolicyEngine.h"
#include "engine/policy/HostMatcher.h"
#include "engine/policy/Redactor.h"

namespace quarl_agent {

RuleEvaluator::RuleEvaluator(const PolicyEngine& engine, const std::string& host, ScanSource source)
    : engine_(engine), rules_(engine.policy().rules.size()) {
    const std::vector<PolicyRule>& rules = engine.policy().rules;
    for (size_t k = 0; k < rules.size(); ++k) {
        const PolicyRule& r = rules[k];
        // Worked out once per scan, as host and source stay the same. An excepted host loses even
        // when it is also in `hosts`; an empty `hosts` admits every host. rules_ shares its
        // indexes with the policy's rules.
        rules_[k].applies = r.judges(source) &&
                            (r.hosts.empty() || HostMatcher::matches(host, r.hosts)) &&
                            !HostMatcher::matches(host, r.exceptHosts);
    }
}

void RuleEvaluator::setScope(const ScopePlan& plan, std::string name, std::string path) {
    // Drops what the context search remembered, since its offsets belong to the previous scope and
    // could match by accident in the next. Counts and matches stay, so a rule can reach its
    // minimum over several scopes.
    for (RuleState& r : rules_) {
        r.haveHit = false;
        r.haveClear = false;
    }
    plan_ = &plan;
    scope_ = std::move(name);
    path_ = std::move(path);
    foundInScope_ = false;
}

void RuleEvaluator::onFinding(const Finding& finding) {
    foundInScope_ = true;
    if (finding.kind == DetectorKind::kKeywords) {
        // A dictionary belongs to one rule, while another kind of finding may count for several.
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
    // Tested before the context words, so an ignored match costs no search.
    if (!r.ignore.empty() && isIgnored(r, finding)) {
        return;
    }
    if (const AhoCorasick* context = engine_.contextWords(rule)) {
        if (!contextNear(state, r, *context, finding)) {
            return;
        }
    }
    // The count goes on past kMaxMatches; only the stored records are capped.
    ++state.count;
    if (state.matches.size() < RuleHit::kMaxMatches) {
        if (state.matches.empty()) {
            state.matches.reserve(RuleHit::kMaxMatches);
        }
        MatchRecord& m = state.matches.emplace_back();
        m.scope = scope_;
        m.path = path_;
        m.offset = finding.offset;
        m.length = finding.length;
        if (finding.kind == DetectorKind::kKeywords) {
            m.preview = r.words[finding.word];
        } else {
            m.preview =
                Redactor::preview(finding.kind, finding.data + finding.start, finding.length);
        }
    }
    if (observer_) {
        observer_(rule, finding.kind,
                  std::string_view(reinterpret_cast<const char*>(finding.data + finding.start),
                                   finding.length));
    }
}

bool RuleEvaluator::isIgnored(const PolicyRule& rule, const Finding& finding) {
    // The match is compared in the form ignoreKey gives it, so the entries of `ignore` must be in
    // that form too.
    const std::string key = PolicyRule::ignoreKey(std::string_view(
        reinterpret_cast<const char*>(finding.data + finding.start), finding.length));
    return std::find(rule.ignore.begin(), rule.ignore.end(), key) != rule.ignore.end();
}

bool RuleEvaluator::contextNear(RuleState& state, const PolicyRule& rule, const AhoCorasick& words,
                                const Finding& finding) {
    const size_t from = finding.start > rule.contextWithin ? finding.start - rule.contextWithin : 0;
    const size_t to = std::min(finding.size, finding.start + finding.length + rule.contextWithin);
    const uint64_t base = finding.offset - finding.start;  // decoded offset of data[0]
    // The remembered word serves again only if it lies wholly inside this finding's range.
    if (state.haveHit && state.hitStart >= base + from && state.hitEnd <= base + to) {
        return true;
    }
    // Search only what no earlier search covered; a word may straddle the
    // end of the range found clear.
    size_t searchFrom = from;
    // With contextWithin 40, a 16-byte match at 100 searches 60 to 156. If that is clear, a match
    // at 150 needs 110 to 206, and with a longest word of 10 its search resumes at 146. A range
    // that starts outside the clear one cannot build on it, so the clear range is dropped.
    if (state.haveClear && state.clearFrom <= base + from && state.clearTo >= base + from) {
        const uint64_t overlap = words.maxWordLength();
        const uint64_t resume = state.clearTo > overlap ? state.clearTo - overlap : 0;
        if (resume > base + from) {
            searchFrom = static_cast<size_t>(std::min<uint64_t>(resume - base, to));
        }
    } else {
        state.haveClear = false;
    }
    size_t start = 0;
    size_t end = 0;
    if (words.findWholeWord(finding.data, from, searchFrom, to, start, end)) {
        state.haveHit = true;
        state.hitStart = base + start;
        state.hitEnd = base + end;
        return true;
    }
    if (!state.haveClear) {
        state.haveClear = true;
        state.clearFrom = base + from;
        state.clearTo = base + to;
    }
    // The new range joins the clear one without a gap, so only its end can grow; max keeps the end
    // when a shorter match reaches less far.
    state.clearTo = std::max<uint64_t>(state.clearTo, base + to);
    return false;
}

std::vector<RuleHit> RuleEvaluator::firedRules() const {
    std::vector<RuleHit> hits;
    const std::vector<PolicyRule>& rules = engine_.policy().rules;
    for (size_t k = 0; k < rules.size(); ++k) {
        // Compares the full count, not the number of kept matches.
        if (rules_[k].count >= rules[k].minCount) {
            hits.push_back(hitOf(k));
            hits.back().matches = rules_[k].matches;
        }
    }
    return hits;
}

std::vector<RuleHit> RuleEvaluator::takeFiredRules() {
    std::vector<RuleHit> hits;
    const std::vector<PolicyRule>& rules = engine_.policy().rules;
    for (size_t k = 0; k < rules.size(); ++k) {
        if (rules_[k].count >= rules[k].minCount) {
            hits.push_back(hitOf(k));
            hits.back().matches = std::move(rules_[k].matches);
            // Leaves the moved-from vector empty for certain. The count remains, so a later call
            // still lists the rule, but without matches.
            rules_[k].matches.clear();
        }
    }
    return hits;
}

RuleHit RuleEvaluator::hitOf(size_t rule) const {
    const PolicyRule& r = engine_.policy().rules[rule];
    RuleHit h;
    h.id = r.id;
    h.detector = r.detector;
    h.action = r.action;
    h.count = rules_[rule].count;
    return h;
}

}  // namespace quarl_agent
