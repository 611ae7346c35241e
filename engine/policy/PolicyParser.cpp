/*
 * Turns the text of a policy file into a Policy, or throws a PolicyError for the first fault
 * found. parse() checks the raw text for characters beyond ASCII, hands it to toml++, and lets a
 * Reader walk the resulting table. Reader::policy() reads the top-level tables and calls rule()
 * for each [[rules]] entry; both use small getters that check a node's type and range and fail at
 * its position. An absent optional key leaves the value the struct starts with, except for a
 * rule's name and scopes, which rule() fills in itself.
 */
#include "engine/policy/PolicyParser.h"

#include <toml++/toml.h>

#include <set>

#include "engine/detect/TextClass.h"
#include "engine/policy/PolicyError.h"

namespace quarl_agent {

namespace {

constexpr size_t kMaxRules = 1000;
// Also caps the host lists and a rule's ignore values, so a change here reaches beyond the
// keywords.
constexpr size_t kMaxWords = 100000;
constexpr size_t kMaxWordLength = 256;
constexpr int64_t kMaxNestingLimit = 64;

// Reads one policy file; every error names where it is.
class Reader {
  public:
    explicit Reader(const std::string& file) : file_(file) {}

    // As this never returns, the getters can use a pointer right after the null check that calls
    // it.
    [[noreturn]] void fail(const toml::source_region& where, const std::string& message) const {
        throw PolicyError(file_, static_cast<int>(where.begin.line),
                          static_cast<int>(where.begin.column), message);
    }

    // Refuses any key not listed, so that a misspelt "min_cuont" stops the policy instead of
    // leaving the default in force unnoticed. A key newly read by rule() or policy() must be added
    // to the list passed here as well, or a file that uses it is refused.
    void onlyKeys(const toml::table& table, std::initializer_list<std::string_view> keys,
                  const std::string& what) const {
        for (auto&& [key, value] : table) {
            bool known = false;
            for (std::string_view k : keys) {
                known = known || key.str() == k;
            }
            if (!known) {
                fail(key.source(), "unknown key '" + std::string(key.str()) + "' in " + what);
            }
        }
    }

    // The reference points into the parsed tree and holds only while the root table in parse()
    // lives.
    const toml::table& tableAt(const toml::node& node, const std::string& what) const {
        const toml::table* t = node.as_table();
        if (t == nullptr) {
            fail(node.source(), what + " must be a table");
        }
        return *t;
    }

    // Nothing is converted: an integer 5 is refused where "5" is wanted.
    std::string string(const toml::node& node, const std::string& what) const {
        const auto* s = node.as_string();
        if (s == nullptr) {
            fail(node.source(), what + " must be a string");
        }
        return s->get();
    }

    // Both bounds are inclusive. Callers cast the result to narrower or unsigned types and rely on
    // `low` and `high` to make that lossless.
    int64_t integer(const toml::node& node, const std::string& what, int64_t low,
                    int64_t high) const {
        const auto* i = node.as_integer();
        if (i == nullptr) {
            fail(node.source(), what + " must be an integer");
        }
        const int64_t v = i->get();
        if (v < low || v > high) {
            fail(node.source(), what + " must be between " + std::to_string(low) + " and " +
                                    std::to_string(high) + ", not " + std::to_string(v));
        }
        return v;
    }

    // Entry k of the result comes from element k of the array, with none skipped. Callers depend
    // on that when they report a bad entry at a[k].source().
    std::vector<std::string> strings(const toml::node& node, const std::string& what,
                                     size_t maxCount) const {
        const toml::array* a = node.as_array();
        if (a == nullptr) {
            fail(node.source(), what + " must be an array of strings");
        }
        if (a->size() > maxCount) {
            fail(node.source(), what + " has more than " + std::to_string(maxCount) + " entries");
        }
        std::vector<std::string> out;
        for (const toml::node& e : *a) {
            out.push_back(string(e, "each entry of " + what));
        }
        return out;
    }

    Action action(const toml::node& node, const std::string& what) const {
        Action a = Action::kBlock;
        if (!parseActionName(string(node, what), a)) {
            fail(node.source(), what + " must be \"block\", \"allow\", \"report\" or \"warn\"");
        }
        return a;
    }

    // Brings suffixes into the form that HostMatcher::matches() compares, in lower case and
    // without leading dots: ".Example.COM" becomes "example.com".
    std::vector<std::string> hostSuffixes(const toml::node& node, const std::string& what) const {
        std::vector<std::string> hosts = strings(node, what, kMaxWords);
        // No null check is needed, because strings() has already failed for a node that is not an
        // array. The other methods that take as_array() after strings() rest on the same order.
        const toml::array& a = *node.as_array();
        for (size_t k = 0; k < hosts.size(); ++k) {
            std::string h = TextClass::lowered(hosts[k]);
            while (!h.empty() && h.front() == '.') {
                h.erase(0, 1);
            }
            // An entry made only of dots is empty by now and fails here. So does
            // "example.com:8080", which could never match, as hostOf() drops the port.
            if (h.empty() || h.find_first_of("/:@ ") != std::string::npos) {
                fail(a[k].source(), "each entry of " + what +
                                        " must be a host name or suffix such as \"example.com\"");
            }
            hosts[k] = h;
        }
        return hosts;
    }

    // Starts with nothing set, so a list replaces the default rather than adding to it: scopes =
    // ["url"] no longer looks in the body. The names add up in any order, and "headers" may stand
    // beside single "header:NAME" entries.
    RuleScope scopes(const toml::node& node) const {
        RuleScope scope;
        const std::vector<std::string> names = strings(node, "scopes", 1000);
        const toml::array& a = *node.as_array();
        if (names.empty()) {
            fail(node.source(),
                 "scopes must name at least one of url, body, headers, header:NAME, filename, "
                 "properties");
        }
        for (size_t k = 0; k < names.size(); ++k) {
            const std::string& n = names[k];
            if (n == "url") {
                scope.url = true;
            } else if (n == "body") {
                scope.body = true;
            } else if (n == "filename") {
                scope.filename = true;
            } else if (n == "properties") {
                scope.properties = true;
            } else if (n == "headers") {
                scope.allHeaders = true;
            } else if (n.compare(0, 7, "header:") == 0 && n.size() > 7) {
                // The seven characters of "header:" are cut off, so "header:X-Token" is stored as
                // "x-token". A bare "header:" has no name after them and is refused below as an
                // unknown scope.
                scope.headers.push_back(TextClass::lowered(n.substr(7)));
            } else {
                fail(a[k].source(),
                     "unknown scope \"" + n +
                         "\": use url, body, headers, header:NAME, filename or properties");
            }
        }
        return scope;
    }

    // Builds the mask from zero, so the list replaces the default of all sources: ["upload",
    // "paste"] gives 2 | 8 = 10. A source named twice sets the same bit again.
    uint8_t sources(const toml::node& node, const std::string& what) const {
        const std::vector<std::string> names = strings(node, what, 100);
        const toml::array& a = *node.as_array();
        if (names.empty()) {
            fail(node.source(), what + " must name at least one source");
        }
        uint8_t bits = 0;
        for (size_t k = 0; k < names.size(); ++k) {
            ScanSource s = ScanSource::kWeb;
            if (!parseScanSourceName(names[k], s)) {
                fail(a[k].source(), "unknown source \"" + names[k] +
                                        "\": use web, upload, download, paste, print, "
                                        "transfer or copy");
            }
            bits |= scanSourceBit(s);
        }
        return bits;
    }

    // A rule's `ignore` values, as the evaluator compares them.
    std::vector<std::string> ignored(const toml::node& node, const PolicyRule& r,
                                     const std::string& in) const {
        // Needs r.detector to be set already, which is why rule() reads the detector before it
        // comes to `ignore`.
        if (r.detector == DetectorKind::kKeywords) {
            fail(node.source(), "ignore" + in + " applies only to detectors, not to keywords");
        }
        std::vector<std::string> values = strings(node, "ignore" + in, kMaxWords);
        const toml::array& a = *node.as_array();
        for (size_t k = 0; k < values.size(); ++k) {
            values[k] = PolicyRule::ignoreKey(values[k]);
            // Checked on the key and not on the text as written: "----" leaves nothing and is
            // refused, while "4111-1111-1111-1111" counts as 16. An empty key would name no value
            // at all.
            if (values[k].empty() || values[k].size() > kMaxWordLength) {
                fail(a[k].source(), "each value of ignore" + in + " must have 1 to " +
                                        std::to_string(kMaxWordLength) + " letters or digits");
            }
        }
        return values;
    }

    // Reads one rule, with the id first because later messages quote it, and the detector before
    // the keys whose meaning depends on it. `ids` is shared by all the rules of one policy and
    // gains this rule's id, which is how a second use is noticed.
    PolicyRule rule(const toml::table& t, std::set<std::string>& ids) const {
        onlyKeys(t,
                 {"id", "name", "detector", "action", "scopes", "min_count", "words", "context",
                  "context_within", "hosts", "except_hosts", "sources", "ignore"},
                 "a rule");
        PolicyRule r;
        const toml::node* id = t.get("id");
        if (id == nullptr) {
            fail(t.source(), "a rule needs an id");
        }
        r.id = string(*id, "id");
        if (r.id.empty()) {
            fail(id->source(), "id must not be empty");
        }
        if (!ids.insert(r.id).second) {
            fail(id->source(), "rule id \"" + r.id + "\" is used twice");
        }
        const std::string in = " of rule \"" + r.id + "\"";
        r.name = r.id;
        if (const toml::node* name = t.get("name")) {
            r.name = string(*name, "name" + in);
            if (r.name.empty() || r.name.size() > kMaxWordLength) {
                fail(name->source(), "name" + in + " must have 1 to " +
                                         std::to_string(kMaxWordLength) + " characters");
            }
        }
        if (const toml::node* s = t.get("sources")) {
            r.sources = sources(*s, "sources" + in);
        }
        const toml::node* detector = t.get("detector");
        if (detector == nullptr) {
            fail(t.source(), "rule \"" + r.id + "\" needs a detector");
        }
        if (!parseDetectorName(string(*detector, "detector" + in), r.detector)) {
            fail(detector->source(),
                 "unknown detector \"" + string(*detector, "detector") +
                     "\": use card, iban, ssn, email, private-key, aws-key, github-token, jwt or "
                     "keywords");
        }
        const toml::node* action = t.get("action");
        if (action == nullptr) {
            fail(t.source(), "rule \"" + r.id + "\" needs an action");
        }
        // The local node named `action` hides the method, so the call needs `this->`.
        r.action = this->action(*action, "action" + in);
        if (const toml::node* s = t.get("scopes")) {
            r.scope = scopes(*s);
        } else {
            // A rule without scopes looks in the body alone.
            r.scope.body = true;
        }
        if (const toml::node* m = t.get("min_count")) {
            // The upper bound fits in 32 bits, so the cast loses nothing.
            r.minCount = static_cast<uint32_t>(integer(*m, "min_count" + in, 1, 1000000));
        }
        const toml::node* words = t.get("words");
        // Words and the keywords detector are tied in both directions: the detector cannot go
        // without a list, and a list under another detector is an error rather than silently
        // unused.
        if (r.detector == DetectorKind::kKeywords) {
            if (words == nullptr) {
                fail(t.source(), "rule \"" + r.id + "\" uses keywords and needs words");
            }
            r.words = strings(*words, "words" + in, kMaxWords);
            if (r.words.empty()) {
                fail(words->source(), "words" + in + " must not be empty");
            }
            const toml::array& a = *words->as_array();
            for (size_t k = 0; k < r.words.size(); ++k) {
                if (r.words[k].empty() || r.words[k].size() > kMaxWordLength) {
                    fail(a[k].source(), "each word must have 1 to " +
                                            std::to_string(kMaxWordLength) + " characters");
                }
            }
        } else if (words != nullptr) {
            fail(words->source(), "words apply only to the keywords detector");
        }
        // The two context keys come together or not at all. The distance starts at 1, which keeps
        // a contextWithin of 0 free to mean that the rule needs no context.
        const toml::node* context = t.get("context");
        const toml::node* within = t.get("context_within");
        if (context != nullptr) {
            r.context = strings(*context, "context" + in, 1000);
            if (r.context.empty()) {
                fail(context->source(), "context" + in + " must not be empty");
            }
            const toml::array& a = *context->as_array();
            for (size_t k = 0; k < r.context.size(); ++k) {
                if (r.context[k].empty() || r.context[k].size() > kMaxWordLength) {
                    fail(a[k].source(), "each context word must have 1 to " +
                                            std::to_string(kMaxWordLength) + " characters");
                }
            }
            if (within == nullptr) {
                fail(context->source(), "context" + in + " needs context_within");
            }
        }
        if (within != nullptr) {
            if (context == nullptr) {
                fail(within->source(), "context_within" + in + " needs context words");
            }
            r.contextWithin = static_cast<uint32_t>(
                integer(*within, "context_within" + in, 1, PolicyRule::kMaxContextWithin));
        }
        if (const toml::node* h = t.get("hosts")) {
            r.hosts = hostSuffixes(*h, "hosts" + in);
        }
        if (const toml::node* h = t.get("except_hosts")) {
            r.exceptHosts = hostSuffixes(*h, "except_hosts" + in);
        }
        if (const toml::node* i = t.get("ignore")) {
            r.ignore = ignored(*i, r, in);
        }
        return r;
    }

    // Each section is optional: an empty file gives a policy without rules, with the limits and
    // verdicts it starts with. Only names that onlyKeys() lists here are accepted at the top
    // level.
    Policy policy(const toml::table& root) const {
        // [levels] holds the log levels that the agent's log server hands
        // out (read by the agent on its own); the engine takes no part in it.
        onlyKeys(root, {"policy", "limits", "hosts", "rules", "levels"}, "the policy");
        Policy p;
        if (const toml::node* n = root.get("levels")) {
            // Only the shape is checked. The keys inside are neither read nor compared with a
            // list.
            tableAt(*n, "[levels]");
        }
        if (const toml::node* n = root.get("policy")) {
            const toml::table& t = tableAt(*n, "[policy]");
            onlyKeys(t, {"name"}, "[policy]");
            if (const toml::node* name = t.get("name")) {
                p.name = string(*name, "name");
            }
        }
        if (const toml::node* n = root.get("limits")) {
            const toml::table& t = tableAt(*n, "[limits]");
            onlyKeys(t,
                     {"max_inflated_bytes", "max_nesting", "max_entries", "on_limit", "unreadable"},
                     "[limits]");
            if (const toml::node* v = t.get("max_inflated_bytes")) {
                // The braces make the 1 a 64-bit value before the shift; a plain int shifted by 40
                // would be undefined. The same holds for max_entries below.
                p.limits.maxInflatedBytes =
                    static_cast<uint64_t>(integer(*v, "max_inflated_bytes", 1, int64_t{1} << 40));
            }
            if (const toml::node* v = t.get("max_nesting")) {
                p.limits.maxNesting =
                    static_cast<int>(integer(*v, "max_nesting", 1, kMaxNestingLimit));
            }
            if (const toml::node* v = t.get("max_entries")) {
                p.limits.maxEntries =
                    static_cast<uint64_t>(integer(*v, "max_entries", 1, int64_t{1} << 32));
            }
            if (const toml::node* v = t.get("unreadable")) {
                p.unreadable = action(*v, "unreadable");
            }
            if (const toml::node* v = t.get("on_limit")) {
                p.onLimit = action(*v, "on_limit");
            }
        }
        if (const toml::node* n = root.get("hosts")) {
            const toml::table& t = tableAt(*n, "[hosts]");
            onlyKeys(t, {"allow", "deny"}, "[hosts]");
            if (const toml::node* v = t.get("allow")) {
                p.allowHosts = hostSuffixes(*v, "allow");
            }
            if (const toml::node* v = t.get("deny")) {
                p.denyHosts = hostSuffixes(*v, "deny");
            }
        }
        if (const toml::node* n = root.get("rules")) {
            const toml::array* rules = n->as_array();
            // Once this has passed, every element is a table, so the as_table() results in the
            // loop below can be dereferenced unchecked.
            if (rules == nullptr || !rules->is_array_of_tables()) {
                fail(n->source(), "rules must be written as [[rules]] tables");
            }
            if (rules->size() > kMaxRules) {
                fail(n->source(), "more than " + std::to_string(kMaxRules) + " rules");
            }
            // One set for the whole file, so an id is unique across all rules and not just among
            // neighbours.
            std::set<std::string> ids;
            for (const toml::node& r : *rules) {
                p.rules.push_back(rule(*r.as_table(), ids));
            }
        }
        return p;
    }

  private:
    // A reference, not a copy: the name passed to the constructor must outlive the Reader, as
    // parse()'s own argument does.
    const std::string& file_;
};

constexpr char kBeyondAscii[] =
    "characters beyond ASCII are allowed only in comments (in strings, write them as \\uXXXX "
    "escapes)";

// Refuses characters beyond ASCII anywhere but in comments, with where they
// are: the TOML reader's own handling of some of them is not safe, and a
// policy does not need them raw (a basic string takes \uXXXX escapes).
// Follows strings only as far as needed to tell a comment's '#' from one in
// a string: a quote opens a string where TOML takes one, as a key (line
// start, after '.', '{' or ',') or a value (after '=', '[' or ',').
void checkAsciiOutsideComments(std::string_view text, const std::string& file) {
    // What the current character lies in. The two multi-line states carry on over line breaks, the
    // others end there; the basic states know backslash escapes, the literal ones do not.
    enum class In { kCode, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };
    In in = In::kCode;
    // Starting as '\n' lets a quote in the very first place open a string, as a quoted key does.
    char lastSignificant = '\n';  // the last character of code on this line, '\n' for none
    int line = 1;
    // Raised before each character is judged, so reported columns count from 1. It counts bytes,
    // which equals characters wherever an error can be thrown: only comments may hold longer ones,
    // and a comment runs to the end of its line.
    int column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
            // Inside a multi-line string the value stays the quote that opened it. A string that
            // ends in four quotes closes at the first three, and the fourth, coming after a quote,
            // is then not taken for the opening of a new string.
            if (in != In::kMultiBasic && in != In::kMultiLiteral) {
                lastSignificant = '\n';
            }
            if (in == In::kComment || in == In::kBasic || in == In::kLiteral) {
                in = In::kCode;  // a single-line string ends here (TOML calls it an error)
            }
            continue;
        }
        // Every byte of a multi-byte UTF-8 character is 0x80 or above, so the first one is caught
        // here. Without the cast, such a byte would be negative where char is signed and pass
        // unseen.
        if (static_cast<unsigned char>(c) >= 0x80 && in != In::kComment) {
            throw PolicyError(file, line, column, kBeyondAscii);
        }
        // Near the end of the text this is shorter than three characters, and the comparisons with
        // triple quotes then simply fail.
        const std::string_view rest = text.substr(i);
        switch (in) {
            case In::kCode: {
                // Must be worked out before lastSignificant takes the value of c, since it asks
                // what stood before this character. Blanks do not count: in `a = "x"` the quote
                // follows '='. In `a = 1 "#` the quote follows '1' and opens nothing, so the '#'
                // starts a comment.
                const bool stringMayStart = lastSignificant == '\n' || lastSignificant == '=' ||
                                            lastSignificant == '[' || lastSignificant == ',' ||
                                            lastSignificant == '{' || lastSignificant == '.';
                if (c != ' ' && c != '\t' && c != '\r') {
                    lastSignificant = c;
                }
                if (c == '#') {
                    in = In::kComment;
                } else if (!stringMayStart) {
                    // code
                } else if (rest.compare(0, 3, "\"\"\"") == 0) {
                    in = In::kMultiBasic;
                    // Skips two quotes, and the loop's own step passes the third. Triple quotes
                    // are tested before single ones, or they would read as an empty string and one
                    // more opening quote.
                    i += 2;
                    column += 2;
                } else if (rest.compare(0, 3, "'''") == 0) {
                    in = In::kMultiLiteral;
                    i += 2;
                    column += 2;
                } else if (c == '"') {
                    in = In::kBasic;
                } else if (c == '\'') {
                    in = In::kLiteral;
                }
                break;
            }
            case In::kComment:
                break;
            case In::kBasic:
            case In::kMultiBasic:
                // In "a\\" the first backslash takes the second with it, so the quote after them
                // closes the string. Other escapes need no skipping, as they hide no quote. A
                // backslash before a line break is left to the loop, which must still count the
                // line.
                if (c == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    ++i;  // an escaped quote or backslash ends nothing
                    ++column;
                } else if (in == In::kBasic && c == '"') {
                    in = In::kCode;
                } else if (in == In::kMultiBasic && rest.compare(0, 3, "\"\"\"") == 0) {
                    in = In::kCode;
                    i += 2;
                    column += 2;
                }
                break;
            case In::kLiteral:
                // A backslash means nothing in a literal string, so 'C:\' ends at the quote right
                // after it.
                if (c == '\'') {
                    in = In::kCode;
                }
                break;
            case In::kMultiLiteral:
                if (rest.compare(0, 3, "'''") == 0) {
                    in = In::kCode;
                    i += 2;
                    column += 2;
                }
                break;
        }
    }
}

}  // namespace

Policy PolicyParser::parse(std::string_view text, const std::string& fileName) {
    Reader reader(fileName);
    // Has to run before toml::parse(), so that raw characters beyond ASCII in keys, values or
    // strings never reach it. It does not judge syntax: a string left open passes here and is
    // reported by the parser.
    checkAsciiOutsideComments(text, fileName);
    toml::table root;
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& e) {
        // Syntax errors leave as the same type that Reader throws, so a caller handles one
        // exception for both, with line and column filled in alike.
        throw PolicyError(fileName, static_cast<int>(e.source().begin.line),
                          static_cast<int>(e.source().begin.column), std::string(e.description()));
    }
    // The policy holds copies of the strings it reads, so it stays valid after `root` and `text`
    // are gone.
    return reader.policy(root);
}

}  // namespace quarl_agent
