// Policies from TOML text: a full policy read back field by field, the
// committed default policy, and errors that name their line and column.
#include <gtest/gtest.h>

#include <string>

#include "engine/policy/PolicyError.h"
#include "engine/policy/PolicyParser.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using quarl_agent::Action;
using quarl_agent::DetectorKind;
using quarl_agent::Policy;
using quarl_agent::PolicyError;
using quarl_agent::PolicyParser;

// The first rule leaves out name and sources and the second leaves out min_count, so their
// defaults are checked beside values that were given.
TEST(PolicyParserTest, ReadsEveryField) {
    const Policy p = PolicyParser::parse(R"(
[policy]
name = "test"

[limits]
max_inflated_bytes = 1000
max_nesting = 3
on_limit = "block"

[hosts]
allow = ["updates.example.com", ".Intranet.Example"]
deny = ["paste.example.net"]

[[rules]]
id = "cards"
detector = "card"
action = "block"
scopes = ["body", "url", "header:Cookie", "headers"]
min_count = 2
context = ["card", "visa"]
context_within = 40
hosts = ["shop.example"]
except_hosts = ["pay.shop.example"]
ignore = ["4111 1111 1111 1111", "4000-0000-0000-0002"]

[[rules]]
id = "words"
name = "Code names"
detector = "keywords"
action = "warn"
words = ["Project Falcon", "codename"]
scopes = ["body", "filename"]
sources = ["paste", "upload"]
)",
                                         "p.toml");
    EXPECT_EQ(p.name, "test");
    EXPECT_EQ(p.limits.maxInflatedBytes, 1000u);
    EXPECT_EQ(p.limits.maxNesting, 3);
    EXPECT_EQ(p.onLimit, Action::kBlock);
    // Host entries are normalised: ".Intranet.Example" loses its leading dot and its capitals.
    EXPECT_EQ(p.allowHosts, (std::vector<std::string>{"updates.example.com", "intranet.example"}));
    EXPECT_EQ(p.denyHosts, std::vector<std::string>{"paste.example.net"});
    // ASSERT ends the test on a wrong count, because rules[0] and rules[1] are indexed below and
    // would read past the end of a shorter vector.
    ASSERT_EQ(p.rules.size(), 2u);
    const auto& r = p.rules[0];
    EXPECT_EQ(r.id, "cards");
    EXPECT_EQ(r.detector, DetectorKind::kCard);
    EXPECT_EQ(r.action, Action::kBlock);
    // "headers" turns on allHeaders, yet "header:Cookie" from the same list is still kept by name,
    // in lower case.
    EXPECT_TRUE(r.scope.body && r.scope.url && r.scope.allHeaders);
    EXPECT_EQ(r.scope.headers, std::vector<std::string>{"cookie"});
    EXPECT_EQ(r.minCount, 2u);
    EXPECT_EQ(r.context, (std::vector<std::string>{"card", "visa"}));
    EXPECT_EQ(r.contextWithin, 40u);
    EXPECT_EQ(r.hosts, std::vector<std::string>{"shop.example"});
    EXPECT_EQ(r.exceptHosts, std::vector<std::string>{"pay.shop.example"});
    EXPECT_EQ(r.name, "cards");  // the id when no name is given
    // Without a sources key the rule covers all of them; the second rule's list narrows judges()
    // to paste and upload.
    EXPECT_EQ(r.sources, quarl_agent::kAllScanSources);
    EXPECT_FALSE(r.scope.filename);
    // Separators are dropped from ignored values, so the spaces of one entry and the dashes of the
    // other both vanish and the digits run together.
    EXPECT_EQ(r.ignore, (std::vector<std::string>{"4111111111111111", "4000000000000002"}));
    const auto& w = p.rules[1];
    EXPECT_EQ(w.name, "Code names");
    EXPECT_EQ(w.detector, DetectorKind::kKeywords);
    EXPECT_EQ(w.action, Action::kWarn);
    EXPECT_TRUE(w.scope.body && w.scope.filename && !w.scope.url && !w.scope.allHeaders);
    EXPECT_TRUE(w.judges(quarl_agent::ScanSource::kPaste));
    EXPECT_TRUE(w.judges(quarl_agent::ScanSource::kUpload));
    EXPECT_FALSE(w.judges(quarl_agent::ScanSource::kWeb));
    EXPECT_FALSE(w.judges(quarl_agent::ScanSource::kPrint));
    // Unlike hosts and header names, words keep their capitals and inner spaces.
    EXPECT_EQ(w.words, (std::vector<std::string>{"Project Falcon", "codename"}));
    EXPECT_EQ(w.minCount, 1u);
}

// Pins the detectors and actions in order: a rule added, removed, moved or given another action in
// the default policy needs the same change in the list below.
TEST(PolicyParserTest, ReadsTheDefaultPolicy) {
    const Policy p = PolicyParser::parse(quarl_agent_test::kDefaultPolicyText, "default.toml");
    std::vector<std::pair<DetectorKind, Action>> rules;
    for (const auto& r : p.rules) {
        // EXPECT lets the loop go on, so one run names each rule that lacks the body scope.
        EXPECT_TRUE(r.scope.body) << r.id;
        rules.emplace_back(r.detector, r.action);
    }
    EXPECT_EQ(rules, (std::vector<std::pair<DetectorKind, Action>>{
                         {DetectorKind::kCard, Action::kBlock},
                         {DetectorKind::kIban, Action::kBlock},
                         {DetectorKind::kSsn, Action::kBlock},
                         {DetectorKind::kPrivateKey, Action::kBlock},
                         {DetectorKind::kAwsKey, Action::kBlock},
                         {DetectorKind::kGitHubToken, Action::kBlock},
                         {DetectorKind::kEmail, Action::kReport},
                     }));
}

// Neither the bare nor the quoted key in [levels] may raise an error, though an unknown key at the
// top level does, and the rule after the table must still be read.
TEST(PolicyParserTest, LeavesTheLogLevelsToTheLogServer) {
    const Policy p = PolicyParser::parse(
        "[levels]\nDefaultLevel = \"INFO\"\n\"DLPLogger\" = 2\n\n[[rules]]\nid = \"c\"\n"
        "detector = \"card\"\naction = \"block\"\n",
        "p.toml");
    ASSERT_EQ(p.rules.size(), 1u);
    EXPECT_EQ(p.rules[0].id, "c");
}

// Positions count from 1. A bad value is reported where it starts: in "max_nesting = 0" it follows
// 14 characters, hence column 15. An unknown key is reported at the key, a bad array entry at that
// entry, and a missing id or missing words at the rule's [[rules]] header.
TEST(PolicyParserTest, NamesLineAndColumnOfEachError) {
    const std::string rule = "[[rules]]\nid = \"r\"\ndetector = \"card\"\naction = \"block\"\n";
    const std::string kAscii =
        "characters beyond ASCII are allowed only in comments (in strings, write them as \\uXXXX "
        "escapes)";
    // The last cases put bytes beyond ASCII in a key, in strings and after a stray quote. In that
    // final one the quote is at column 11 but column 12 is expected, so the character check has to
    // come ahead of the syntax error.
    struct Case {
        std::string text;
        int line;
        // Can lie just past the text: "[[rules]" has eight characters and its error is at column
        // 9, where the second closing bracket is due.
        int column;
        // Left empty where the wording belongs to the TOML parser; the loop then compares only the
        // position.
        std::string message;
    } cases[] = {
        {"[[rules]\n", 1, 9, ""},  // TOML syntax: the parser's own message
        {"name = \"x\"\n", 1, 1, "unknown key 'name' in the policy"},
        {"[limits]\nmax_nesting = 0\n", 2, 15, "max_nesting must be between 1 and 64, not 0"},
        {"[limits]\non_limit = \"stop\"\n", 2, 12,
         "on_limit must be \"block\", \"allow\", \"report\" or \"warn\""},
        {"[hosts]\nallow = [\"ok.example\", \"http://x/\"]\n", 2, 24,
         "each entry of allow must be a host name or suffix such as \"example.com\""},
        {"[[rules]]\ndetector = \"card\"\naction = \"block\"\n", 1, 1, "a rule needs an id"},
        {rule + "detctor = \"x\"\n", 5, 1, "unknown key 'detctor' in a rule"},
        {"[[rules]]\nid = \"r\"\ndetector = \"cards\"\naction = \"block\"\n", 3, 12,
         "unknown detector \"cards\": use card, iban, ssn, email, private-key, aws-key, "
         "github-token, jwt or keywords"},
        {"[[rules]]\nid = \"r\"\ndetector = \"card\"\naction = \"deny\"\n", 4, 10,
         "action of rule \"r\" must be \"block\", \"allow\", \"report\" or \"warn\""},
        {rule + "scopes = [\"body\", \"cookies\"]\n", 5, 19,
         "unknown scope \"cookies\": use url, body, headers, header:NAME, filename or properties"},
        {rule + "sources = [\"paste\", \"mail\"]\n", 5, 21,
         "unknown source \"mail\": use web, upload, download, paste, print, transfer or copy"},
        {rule + "sources = []\n", 5, 11, "sources of rule \"r\" must name at least one source"},
        {rule + "name = \"\"\n", 5, 8, "name of rule \"r\" must have 1 to 256 characters"},
        {rule + "min_count = \"2\"\n", 5, 13, "min_count of rule \"r\" must be an integer"},
        {rule + "context = [\"card\"]\n", 5, 11, "context of rule \"r\" needs context_within"},
        {rule + "context = [\"card\"]\ncontext_within = 5000\n", 6, 18,
         "context_within of rule \"r\" must be between 1 and 1000, not 5000"},
        {rule + "words = [\"x\"]\n", 5, 9, "words apply only to the keywords detector"},
        {rule + "ignore = [\"4111\", \"--\"]\n", 5, 19,
         "each value of ignore of rule \"r\" must have 1 to 256 letters or digits"},
        {"[[rules]]\nid = \"k\"\ndetector = \"keywords\"\nwords = [\"x\"]\naction = \"report\"\n"
         "ignore = [\"x\"]\n",
         6, 10, "ignore of rule \"k\" applies only to detectors, not to keywords"},
        {"[[rules]]\nid = \"k\"\ndetector = \"keywords\"\naction = \"report\"\n", 1, 1,
         "rule \"k\" uses keywords and needs words"},
        {rule + rule, 6, 6, "rule id \"r\" is used twice"},
        {"rules = 3\n", 1, 9, "rules must be written as [[rules]] tables"},
        // [levels] belongs to the log server, but must be a table.
        {"levels = 3\n", 1, 10, "[levels] must be a table"},
        // Beyond ASCII only in comments; strings take \uXXXX escapes.
        {"# caf\xC3\xA9 is fine here\n[policy]\nname = \"caf\\u00e9\"\nx\xC6\x80 = 1\n", 4, 2,
         kAscii},
        {"[policy]\nname = \"caf\xC3\xA9\"\n", 2, 12, kAscii},
        {"[policy]\nname = \"a\\\xC3\xA9\"\n", 2, 11, kAscii},
        {"[policy]\nname = '''a\n  \xC3\xA9'''\n", 3, 3, kAscii},
        // A quote after a value opens no string.
        {"[policy]\nname = \"x\"'\xC3\xA9'\n", 2, 12, kAscii},
    };
    for (const Case& c : cases) {
        // Only PolicyError is caught. An exception of another type leaves the loop and fails the
        // test without trying the remaining cases.
        try {
            PolicyParser::parse(c.text, "bad.toml");
            // Not fatal, so the cases after an accepted text still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const PolicyError& e) {
            EXPECT_EQ(e.file(), "bad.toml");
            EXPECT_EQ(e.line(), c.line) << c.text << "\n" << e.what();
            EXPECT_EQ(e.column(), c.column) << c.text << "\n" << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(e.message(), c.message) << c.text;
            }
            // rfind from position 0 can match only at the start, which makes this a prefix test:
            // what() must begin with, say, "bad.toml:2:15: ".
            EXPECT_EQ(std::string(e.what()).rfind("bad.toml:" + std::to_string(e.line()) + ":" +
                                                      std::to_string(e.column()) + ": ",
                                                  0),
                      0u)
                << e.what();
        }
    }
}

}  // namespace
