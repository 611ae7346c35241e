// dlp-browser run as a separate process: start-up with and without a
// component module, channels made through whatever handler is registered,
// and the messages and exit statuses of everything it refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/HostProcess.h"

namespace {

const std::vector<std::string> kAllCallbacks = {"OnStartRequest", "OnDataAvailable",
                                                "OnStopRequest"};
constexpr uint64_t kAbort = 0x80004004u;

std::string testComponent() {
    return HostProcess::binDirectory() + "host_test_component.dll";
}

void expectOpenedUnwrapped(const JsonLine& line) {
    EXPECT_FALSE(line.boolean("wrapped"));
    EXPECT_TRUE(line.boolean("opened"));
    EXPECT_TRUE(line.isNull("cancelled"));
    EXPECT_EQ(line.strings("listener"), kAllCallbacks);
    EXPECT_EQ(line.text("listener_request"), "page");
    EXPECT_EQ(line.number("result"), 0u);
}

TEST(HostProcessTest, WithoutAModuleEveryChannelOpensUnwrapped) {
    const std::string script = HostProcess::writeTempFile(
        "plain.txt",
        "# no module: the host's own handlers make every channel\n"
        "GET https://example.test/a?b=1\n"
        "\n"
        "--header \"Content-Type: text/plain\" --body 'card 4111' POST http://example.test/form\n"
        "--body-file \"" +
            HostProcess::writeTempFile("body.bin", std::string(10000, 'x')) +
            "\" PUT https://example.test:8443/upload\r\n");
    const HostRun run = HostProcess::run({"--script", script});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const auto lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GET", "https://example.test/a?b=1"},
        {"POST", "http://example.test/form"},
        {"PUT", "https://example.test:8443/upload"}};
    const std::vector<std::string> bodyBytes = {"0", "9", "10000"};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(
            lines[i].names(),
            (std::vector<std::string>{"method", "url", "wrapped", "opened", "cancelled", "listener",
                                      "listener_request", "result", "elapsed_us", "http_status",
                                      "response_bytes", "scan", "agent_error", "scan_status"}));
        // No component: nothing says it was scanned.
        EXPECT_TRUE(lines[i].isNull("scan"));
        EXPECT_EQ(lines[i].text("method"), expected[i].first);
        EXPECT_EQ(lines[i].text("url"), expected[i].second);
        expectOpenedUnwrapped(lines[i]);
        // The in-memory network's answer: 200 and "METHOD URL BODY-BYTES\n".
        EXPECT_EQ(lines[i].number("http_status"), 200u);
        EXPECT_EQ(
            lines[i].number("response_bytes"),
            (expected[i].first + " " + expected[i].second + " " + bodyBytes[i] + "\n").size());
    }
}

TEST(HostProcessTest, SyncOpenDeliversNothingToTheListener) {
    const HostRun run =
        HostProcess::run({"--sync", "--body", "x", "POST", "https://example.test/"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const auto lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].boolean("opened"));
    EXPECT_TRUE(lines[0].strings("listener").empty());
    EXPECT_TRUE(lines[0].isNull("listener_request"));
    EXPECT_EQ(lines[0].number("result"), 0u);
}

TEST(HostProcessTest, CategoryComponentCreatedAtStartUpWrapsLaterHttpsChannels) {
    const std::string script = HostProcess::writeTempFile(
        "wrap.txt",
        "GET https://example.test/\n"
        "GET http://example.test/\n"
        "--header 'X-Test-Block: 1' --body secret POST https://example.test/form\n"
        "--sync --header 'X-Test-Block: 1' POST https://example.test/form\n");
    const HostRun run = HostProcess::run({"--module", testComponent(), "--script", script});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.err.find("host-test-component: created (mode wrap-https)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("https wrapper registered: 0x00000000"), std::string::npos) << run.err;
    const auto lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 4u) << run.out;

    // https goes through the component's handler and comes back wrapped; the
    // wrapper hands the listener the host's channel.
    EXPECT_TRUE(lines[0].boolean("wrapped"));
    EXPECT_TRUE(lines[0].boolean("opened"));
    EXPECT_EQ(lines[0].strings("listener"), kAllCallbacks);
    EXPECT_EQ(lines[0].text("listener_request"), "host");

    // http stays with the host's own handler.
    expectOpenedUnwrapped(lines[1]);

    // A request the wrapper blocks: cancelled before opening, nothing opened,
    // the listener never called.
    for (size_t i : {2u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines[i].boolean("wrapped"));
        EXPECT_FALSE(lines[i].boolean("opened"));
        EXPECT_EQ(lines[i].number("cancelled"), kAbort);
        EXPECT_TRUE(lines[i].strings("listener").empty());
        // It never reached the network: no response at all.
        EXPECT_TRUE(lines[i].isNull("http_status"));
        EXPECT_TRUE(lines[i].isNull("response_bytes"));
    }
    EXPECT_EQ(lines[0].number("http_status"), 200u);
    EXPECT_EQ(lines[2].number("result"), 0u);      // AsyncOpen reports success
    EXPECT_EQ(lines[3].number("result"), kAbort);  // Open reports the abort
}

// The runtime is shut down (the module's unload procedure runs) before the
// module is freed, and it is freed by the host, not left to the end of the
// process, on a normal end and on a start-up that fails after loading.
TEST(HostProcessTest, ShutsTheRuntimeDownBeforeItUnloadsTheModule) {
    const std::string unloaded = "host-test-component: unloaded";
    const std::string freed = "host-test-component: detached by FreeLibrary";
    const HostRun run = HostProcess::run({"--module", testComponent(), "GET", "https://a.test/"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const size_t unloadAt = run.err.find(unloaded);
    const size_t freeAt = run.err.find(freed);
    ASSERT_NE(unloadAt, std::string::npos) << run.err;
    ASSERT_NE(freeAt, std::string::npos) << run.err;
    EXPECT_LT(unloadAt, freeAt) << run.err;
    EXPECT_EQ(run.err.find("at process exit"), std::string::npos) << run.err;
}

TEST(HostProcessTest, FactoryRegisteredWhileRunningTakesEffectForLaterChannelsOnly) {
    const std::string script = HostProcess::writeTempFile(
        "later.txt",
        "GET https://example.test/1\n"
        "GET http://example.test/2\n"  // its NewChannel registers the https wrapper
        "GET https://example.test/3\n");
    const HostRun run = HostProcess::run({"--module", testComponent(), "--script", script},
                                         "wrap-https-after-http");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const auto lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_FALSE(lines[0].boolean("wrapped"));
    EXPECT_FALSE(lines[1].boolean("wrapped"));
    EXPECT_TRUE(lines[2].boolean("wrapped"));
    for (const auto& line : lines) {
        EXPECT_TRUE(line.boolean("opened"));
    }
}

TEST(HostProcessTest, HostKnowsItsChannelBehindAWrapperThatHidesIt) {
    const std::string script = HostProcess::writeTempFile(
        "opaque.txt",
        "GET https://example.test/\n"
        "--header 'X-Test-Block: 1' GET https://example.test/\n"
        "--body x POST https://example.test/\n");  // no upload channel to be had
    const HostRun run =
        HostProcess::run({"--module", testComponent(), "--script", script}, "wrap-https-opaque");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 5u) << run.err;  // the third request could not be made
    const auto lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_TRUE(lines[0].boolean("wrapped"));
    EXPECT_TRUE(lines[0].boolean("opened"));
    EXPECT_EQ(lines[0].strings("listener"), kAllCallbacks);
    EXPECT_FALSE(lines[1].boolean("opened"));
    EXPECT_EQ(lines[1].number("cancelled"), kAbort);
    EXPECT_FALSE(lines[2].boolean("opened"));
    EXPECT_NE(lines[2].text("error").find("0x80004002"), std::string::npos);
}

TEST(HostProcessTest, FailingStartUpComponentIsReportedAndRequestsStillRun) {
    const HostRun run =
        HostProcess::run({"--module", testComponent(), "GET", "https://example.test/"}, "fail");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.err.find("start-up component \"HostTestComponent\" "
                           "(@quarl.test/host-test-component;1) failed: 0x80004005"),
              std::string::npos)
        << run.err;
    const auto lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 1u);
    expectOpenedUnwrapped(lines[0]);
}

TEST(HostProcessTest, HelpExplainsWithExamples) {
    const HostRun run = HostProcess::run({"--help"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    for (const char* expected :
         {"--module PATH", "--sync", "--header", "--body-file", "--script",
          "Examples:", "elapsed_us", "Exit codes", "--version", "--network NAME", "--pin SHA256",
          "http_status", "response_bytes"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected;
    }
    const HostRun version = HostProcess::run({"--version"});
    ASSERT_TRUE(version.finished);
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.out.rfind("dlp-browser 0.", 0), 0u) << version.out;
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    unsigned long exitCode;
    std::string message;
};

class HostRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HostRefusalTest, GivesAClearMessageAndRunsNothing) {
    const RefusalCase& c = GetParam();
    std::vector<std::string> args;
    // "@name" stands for the test DLL host_test_<name>.dll next to the tests.
    for (const std::string& arg : c.args) {
        args.push_back(!arg.empty() && arg[0] == '@'
                           ? HostProcess::binDirectory() + "host_test_" + arg.substr(1) + ".dll"
                           : arg);
    }
    const HostRun run = HostProcess::run(args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err.rfind("dlp-browser: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRefusalTest,
    ::testing::Values(
        RefusalCase{"noRequest", {}, 2, "no request"},
        RefusalCase{"oneWord", {"GET"}, 2, "expected METHOD URL, got 1 word"},
        RefusalCase{"threeWords", {"GET", "https://a/", "extra"}, 2, "expected METHOD URL, got 3"},
        RefusalCase{"unknownOption", {"--fast", "GET", "https://a/"}, 2, "unknown option --fast"},
        RefusalCase{"missingValue", {"GET", "https://a/", "--header"}, 2, "--header needs a value"},
        RefusalCase{"twoBodies",
                    {"--body", "a", "--body", "b", "POST", "https://a/"},
                    2,
                    "give one body only"},
        RefusalCase{
            "badHeader", {"--header", "NoColon", "GET", "https://a/"}, 2, "bad header \"NoColon\""},
        RefusalCase{"badScheme", {"GET", "ftp://a/"}, 2, "bad URL: unsupported scheme \"ftp\""},
        RefusalCase{"badPort", {"GET", "https://a:99999/"}, 2, "bad URL: bad port"},
        RefusalCase{"scriptWithRequest",
                    {"--script", "x.txt", "GET", "https://a/"},
                    2,
                    "--script takes no request options"},
        RefusalCase{"unknownNetwork",
                    {"--network", "carrier-pigeon", "GET", "https://a/"},
                    2,
                    "unknown network \"carrier-pigeon\": expected memory or winhttp"},
        RefusalCase{"networkTwice",
                    {"--network", "memory", "--network", "winhttp", "GET", "https://a/"},
                    2,
                    "--network given twice"},
        RefusalCase{"pinWithoutWinHttp",
                    {"--pin", std::string(64, 'a'), "GET", "https://a/"},
                    2,
                    "--pin needs --network winhttp"},
        RefusalCase{
            "shortPin",
            {"--network", "winhttp", "--pin", "abcd", "GET", "https://a/"},
            2,
            "bad --pin: expected the certificate's SHA-256 as 64 hexadecimal digits, got 4"},
        RefusalCase{"moduleTwice",
                    {"--module", "a.dll", "--module", "b.dll", "GET", "https://a/"},
                    2,
                    "--module given twice"},
        RefusalCase{"unreadableBodyFile",
                    {"--body-file", "Z:\\no\\such\\body.bin", "POST", "https://a/"},
                    3,
                    "cannot read body file 'Z:\\no\\such\\body.bin'"},
        RefusalCase{
            "unreadableScript", {"--script", "Z:\\no\\such\\script.txt"}, 3, "cannot read script"},
        RefusalCase{"missingModule",
                    {"--module", "Z:\\no\\such\\module.dll", "GET", "https://a/"},
                    4,
                    "cannot load module 'Z:\\no\\such\\module.dll'"},
        RefusalCase{"notAModule",
                    {"--module", "@not_module", "GET", "https://a/"},
                    4,
                    "is not a component module: it exports no NSModule"},
        RefusalCase{"nullModule",
                    {"--module", "@null_module", "GET", "https://a/"},
                    4,
                    "is not a component module: its NSModule is null"},
        RefusalCase{"wrongVersion",
                    {"--module", "@module_v2", "GET", "https://a/"},
                    4,
                    "has format version 2; dlp-browser loads version 1"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(HostProcessTest, AFileThatIsNotADllIsRefusedAsAModule) {
    const std::string fake = HostProcess::writeTempFile("fake.dll", "this is text, not a DLL\n");
    const HostRun run = HostProcess::run({"--module", fake, "GET", "https://example.test/"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_NE(run.err.find("cannot load module '" + fake + "': not a 32-bit Windows DLL: "),
              std::string::npos)
        << run.err;
    // The system's words with the number and what to do, not a bare number.
    EXPECT_NE(run.err.find("(error 193): it must be a 32-bit Windows program or DLL"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(HostProcessTest, BadScriptLineRunsNoRequestAndNamesTheLine) {
    const std::string script = HostProcess::writeTempFile(
        "bad.txt", "GET https://example.test/\n# fine so far\nPOST \"https://example.test/\n");
    const HostRun run = HostProcess::run({"--script", script});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_NE(run.err.find("line 3: unterminated \" quote"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
