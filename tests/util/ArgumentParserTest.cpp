/*
 * Checks the command-line option parser with narrow and wide strings, and the quoting of single
 * arguments for a Windows command line. The parser tests register handlers that write into
 * variables of the test, call parse, and then compare those variables, the operands and the error
 * text. The quoting test is a plain table of inputs and expected outputs.
 */
#include "util/ArgumentParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/QuoteArgument.h"

namespace {

using Parser = quarl_util::ArgumentParser<std::string>;

// A table like the tools': a flag, a value, a repeatable value.
struct Parsed {
    bool sync = false;
    std::string body;
    std::vector<std::string> headers;
};

// The handlers hold references to parsed, so it must outlive the returned parser and each parse
// call made through it.
Parser table(Parsed& parsed) {
    Parser parser;
    parser.flag("--sync", [&parsed] { parsed.sync = true; });
    parser.value("--body", [&parsed](const std::string& v) { parsed.body = v; });
    parser.value(
        "--header", [&parsed](const std::string& v) { parsed.headers.push_back(v); },
        Parser::Repeat::kMany);
    return parser;
}

TEST(ArgumentParserTest, OptionsValuesAndOperandsInAnyOrder) {
    Parsed parsed;
    Parser parser = table(parsed);
    std::string error;
    // --header takes the argument after it, while --body takes the text after its equals sign. The
    // flag is set by the later bare --sync, not by the one inside the value.
    ASSERT_TRUE(parser.parse({"POST", "--header", "A: 1", "--body=--sync", "-", "--header", "B: 2",
                              "--sync", "--", "--body", "x"},
                             error))
        << error;
    EXPECT_TRUE(parsed.sync);
    EXPECT_EQ(parsed.body, "--sync");  // a value is never taken for an option
    EXPECT_EQ(parsed.headers, (std::vector<std::string>{"A: 1", "B: 2"}));
    // "-" is an operand (the standard input); after "--" everything is.
    EXPECT_EQ(parser.operands(), (std::vector<std::string>{"POST", "-", "--body", "x"}));
    EXPECT_TRUE(parser.given("--body"));
    ASSERT_TRUE(parser.parse({"GET"}, error));
    EXPECT_FALSE(parser.given("--body"));  // each parse starts afresh
    EXPECT_EQ(parser.operands(), (std::vector<std::string>{"GET"}));
}

TEST(ArgumentParserTest, EachMistakeIsOneMessageNamingTheArgument) {
    // The whole message is compared. For --fast=1 it names --fast alone, so the text after the
    // equals sign isn't part of the name.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--fast"}, "unknown option --fast"},
        {{"--fast=1"}, "unknown option --fast"},
        {{"--body"}, "option --body needs a value"},
        {{"--body", "a", "--body", "b"}, "option --body given twice"},
        {{"--sync", "--sync"}, "option --sync given twice"},
        {{"--sync=yes"}, "option --sync takes no value"},
    };
    for (const auto& c : cases) {
        // A fresh target and parser for each case keep the values of one case out of the next.
        Parsed parsed;
        Parser parser = table(parsed);
        std::string error;
        EXPECT_FALSE(parser.parse(c.first, error)) << c.second;
        EXPECT_EQ(error, c.second);
    }
}

TEST(ArgumentParserTest, WideStrings) {
    std::wstring value;
    quarl_util::ArgumentParser<std::wstring> parser;
    parser.value(L"--policy", [&value](const std::wstring& v) { value = v; });
    std::wstring error;
    ASSERT_TRUE(parser.parse({L"--policy", L"C:\\p.toml"}, error));
    EXPECT_EQ(value, L"C:\\p.toml");
    EXPECT_FALSE(parser.parse({L"--polcy"}, error));
    EXPECT_EQ(error, L"unknown option --polcy");
}

// What CommandLineToArgvW reads back: backslashes before a quote and at the
// end of a quoted argument are doubled, nothing else changes.
TEST(QuoteArgumentTest, QuotesOnlyWhatNeedsIt) {
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"plain", L"plain"},
        {L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\with space\\", L"\"C:\\with space\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarl_util::quoteArgument(c.first), c.second);
    }
}

}  // namespace
