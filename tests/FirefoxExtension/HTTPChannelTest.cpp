// The channel wrapper and its listener against fake browser channels, with
// real scans through the coordinator against the test agent: what the
// content file holds (unmasked by the agent, byte for byte), what the agent
// was asked, and what happened to the browser channel and the caller's
// listener, in order.

#include "FirefoxExtension/src/HTTPChannel.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "FirefoxExtension/src/CStatus.h"
#include "FirefoxExtension/src/HTTPChannelListener.h"
#include "FirefoxExtension/src/HeaderDataCollector.h"
#include "tests/FirefoxExtension/ComponentTestSupport.h"
#include "tests/FirefoxExtension/FakeBrowser.h"
#include "util/SystemErrorText.h"

namespace {

using quarl_dlp::DLPContent;
using quarl_dlp::ScanVerdict;
using quarl_test::Bytes;
using quarl_test::bytesOf;
using quarl_test::FakeChannel;
using quarl_test::FakeListener;
using quarl_test::FakeStream;
using quarl_test::kDeadlineMs;
using quarl_test::LogLine;
using quarl_test::makeURI;
using quarl_test::messageLine;
using quarl_test::statusLine;
using quarl_test::TestAgent;
using quarl_test::warningLine;
using Events = std::vector<std::string>;

const std::string kSpec = "https://a.test/path?q=1";

LogLine extractAndScanError(CSTATUS status) {
    return LogLine{6, L"Error during extract and scan operation: " +
                          std::to_wstring(static_cast<int>(status))};
}

class HTTPChannelTest : public quarl_test::ComponentTest {
  protected:
    nsCOMPtr<FakeChannel> browserChannel(const std::string& spec = kSpec,
                                         const std::string& method = "GET") {
        nsCOMPtr<FakeChannel> channel = new FakeChannel(makeURI(spec).get(), method);
        return channel;
    }
    nsCOMPtr<FakeStream> uploadOf(FakeChannel& channel, std::string body, bool seekable = true) {
        nsCOMPtr<FakeStream> stream = new FakeStream(std::move(body), seekable);
        channel.upload = static_cast<nsIInputStream*>(stream.get());
        return stream;
    }
    nsCOMPtr<HTTPChannel> wrap(FakeChannel& channel) {
        nsCOMPtr<HTTPChannel> wrapper = new HTTPChannel(services_);
        EXPECT_EQ(wrapper->initialize(static_cast<nsIHttpChannel*>(&channel)), CSTATUS_OK);
        return wrapper;
    }
    static nsIRequest* requestOf(HTTPChannel* wrapper) {
        return static_cast<nsIHttpChannel*>(wrapper);
    }

    // The one scan the agent saw, after extractAndScan returned `expected`.
    TestAgent::Scan scanOf(HTTPChannel& wrapper, CSTATUS expected = CSTATUS_OK) {
        ScanVerdict verdict{7, 9};
        EXPECT_EQ(wrapper.extractAndScan(&verdict), expected);
        EXPECT_TRUE(agent_->waitForScans(1, kDeadlineMs));
        const std::vector<TestAgent::Scan> scans = agent_->scans();
        EXPECT_EQ(scans.size(), 1u);
        return scans.empty() ? TestAgent::Scan{} : scans[0];
    }
};

TEST_F(HTTPChannelTest, WritesTheRequestLineAndHeaderLinesAndSendsTheFullURL) {
    startAgent(script());
    nsCOMPtr<FakeChannel> channel = browserChannel();
    channel->headers = {{"Host", "h"}, {"Accept", "*/*"}};
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);

    const TestAgent::Scan scan = scanOf(*wrapper);
    EXPECT_EQ(scan.content, bytesOf("GET /path?q=1 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n"));
    EXPECT_EQ(scan.url, L"https://a.test/path?q=1");
    EXPECT_EQ(scan.contentName, L"HTTP-DATA");
    EXPECT_EQ(scan.key, L"A1B2C3");
    EXPECT_TRUE(scan.isComplete);
    ASSERT_TRUE(agent_->waitForClosedSessions(1, kDeadlineMs));
    EXPECT_EQ(agent_->closedSessions(), (std::vector<std::wstring>{scan.sessionID}));
    // The content file stays for the agent after a scan.
    EXPECT_EQ(directory_.files(), (std::vector<std::wstring>{scan.contentPath}));
    // The browser channel is not touched by the capture.
    EXPECT_EQ(channel->events, Events{});
}

TEST_F(HTTPChannelTest, WritesTheEmptyLineOnlyAfterAContentTypeHeaderInAnyLetterCase) {
    struct Case {
        const char* name;
        bool emptyLine;
    };
    const Case cases[] = {
        {"Content-Type", true},    {"content-type", true},    {"CONTENT-TYPE", true},
        {"cOnTeNt-TyPe", true},    {"Content-Typo", false},   {"Content-Type-X", false},
        {"Content-Length", false}, {"X-Content-Type", false},
    };
    startAgent(script());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nsCOMPtr<FakeChannel> channel = browserChannel("https://a.test/form", "POST");
        channel->headers = {{"Host", "a.test"}, {c.name, "application/x-www-form-urlencoded"}};
        uploadOf(*channel, "a=1&b=2");
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        const size_t before = agent_->scans().size();
        ScanVerdict verdict;
        ASSERT_EQ(wrapper->extractAndScan(&verdict), CSTATUS_OK);
        ASSERT_TRUE(agent_->waitForScans(before + 1, kDeadlineMs));
        const std::string headers =
            std::string("Host: a.test\r\n") + c.name + ": application/x-www-form-urlencoded\r\n";
        EXPECT_EQ(agent_->scans().back().content, bytesOf("POST /form HTTP/1.1\r\n" + headers +
                                                          (c.emptyLine ? "\r\n" : "") + "a=1&b=2"));
    }
}

TEST_F(HTTPChannelTest, ReadsABodyIn4096ByteChunksAndLeavesTheStreamAtItsStart) {
    startAgent(script());
    std::string body(10000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 7 + i / 256);
    }
    nsCOMPtr<FakeChannel> channel = browserChannel("https://a.test/up", "PUT");
    nsCOMPtr<FakeStream> stream = uploadOf(*channel, body);
    stream->position = 1234;  // the capture reads from the start whatever came before
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);

    const TestAgent::Scan scan = scanOf(*wrapper);
    EXPECT_EQ(stream->reads, (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(stream->events,
              (Events{"Seek 0 0", "Read 4096", "Read 4096", "Read 1808", "Seek 0 0"}));
    EXPECT_EQ(stream->position, 0u);
    EXPECT_EQ(scan.content, bytesOf("PUT /up HTTP/1.1\r\n" + body));
}

TEST_F(HTTPChannelTest, AStreamThatEndsBeforeItsAnnouncedCountEndsTheBody) {
    startAgent(script());
    nsCOMPtr<FakeChannel> channel = browserChannel("https://a.test/", "POST");
    nsCOMPtr<FakeStream> stream = uploadOf(*channel, std::string(5000, 'b'));
    stream->announced = 10000;
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);

    const TestAgent::Scan scan = scanOf(*wrapper);
    // One read that gives nothing ends the loop; it is not repeated.
    EXPECT_EQ(stream->events, (Events{"Seek 0 0", "Read 4096", "Read 904", "Read 0", "Seek 0 0"}));
    EXPECT_EQ(scan.content, bytesOf("POST / HTTP/1.1\r\n" + std::string(5000, 'b')));
}

TEST_F(HTTPChannelTest, ANonSeekableUploadStreamIsRefusedAndTheRequestGoesOn) {
    TestAgent& agent = startAgent(script());
    nsCOMPtr<FakeChannel> channel = browserChannel("https://a.test/", "POST");
    nsCOMPtr<FakeStream> stream = uploadOf(*channel, "secret", /*seekable=*/false);
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    nsCOMPtr<FakeListener> listener = new FakeListener();

    EXPECT_EQ(wrapper->AsyncOpen(listener, nullptr), NS_OK);
    EXPECT_EQ(channel->events, Events{"AsyncOpen"});
    EXPECT_EQ(stream->events, Events{});  // nothing read
    // Logged where it happened, as the capture stopped, and by the open.
    EXPECT_EQ(logged(statusLine(CSTATUS_MISSING_OBJECT)), 2u);
    EXPECT_EQ(logged(extractAndScanError(CSTATUS_MISSING_OBJECT)), 1u);
    // Never scanned, and no half-written file is left behind.
    EXPECT_EQ(agent.openSessionRequests(), 0u);
    EXPECT_TRUE(agent.scans().empty());
    EXPECT_TRUE(directory_.files().empty());
}

TEST_F(HTTPChannelTest, MissingMethodAndURIFallBackToGetAndSlash) {
    struct Case {
        const char* label;
        bool failMethod;
        bool failGetURI;
        bool nullURI;
        bool failSpec;
        bool failPath;
    };
    const Case cases[] = {
        {"method", true, false, false, false, false},
        {"GetURI", false, true, false, false, false},
        {"null URI", false, false, true, false, false},
        {"GetSpec", false, false, false, true, false},
        // The spec came first, and is replaced by "/" all the same.
        {"GetPath", false, false, false, false, true},
    };
    startAgent(script());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clearLog();
        nsCOMPtr<FakeChannel> channel = browserChannel("https://a.test/p", "POST");
        nsCOMPtr<quarl_test::FakeURI> uri = makeURI("https://a.test/p");
        uri->failSpec = c.failSpec;
        uri->failPath = c.failPath;
        channel->uri = c.nullURI ? nullptr : uri.get();
        channel->failGetURI = c.failGetURI;
        if (c.failMethod) {
            channel->method.reset();
        }
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        const size_t before = agent_->scans().size();
        ScanVerdict verdict;
        ASSERT_EQ(wrapper->extractAndScan(&verdict), CSTATUS_OK);
        ASSERT_TRUE(agent_->waitForScans(before + 1, kDeadlineMs));
        const TestAgent::Scan scan = agent_->scans().back();
        const bool uriFailed = !c.failMethod;
        EXPECT_EQ(scan.content,
                  bytesOf(c.failMethod ? "GET /p HTTP/1.1\r\n" : "POST / HTTP/1.1\r\n"));
        EXPECT_EQ(scan.url, uriFailed ? L"/" : L"https://a.test/p");
        const LogLine warning =
            warningLine(c.failMethod ? L"Failed to get Request Method" : L"Failed to get URI");
        EXPECT_EQ(logged(warning), 1u);
    }
}

// The URL is widened by the run-time library in its current locale: in the
// default C locale each byte becomes the character of the same value; text
// the locale cannot convert is sent as the empty URL.
TEST_F(HTTPChannelTest, AURLTheLocaleCannotConvertIsSentEmpty) {
    startAgent(script());
    struct Case {
        const char* locale;
        std::string spec;
        std::wstring url;
    };
    const Case cases[] = {
        {"C", "https://a.test/caf\xe9", L"https://a.test/caf\u00e9"},
        // Shift-JIS: 0x81 opens a two-byte character, 0x7f cannot end one.
        {".932", "https://a.test/\x81\x7f", L""},
    };
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << "locale not available";
        nsCOMPtr<FakeChannel> channel = browserChannel(c.spec);
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        const size_t before = agent_->scans().size();
        ScanVerdict verdict;
        EXPECT_EQ(wrapper->extractAndScan(&verdict), CSTATUS_OK);
        std::setlocale(LC_CTYPE, saved.c_str());
        ASSERT_TRUE(agent_->waitForScans(before + 1, kDeadlineMs));
        EXPECT_EQ(agent_->scans().back().url, c.url);
        EXPECT_EQ(wrapper->heldURLForTesting(), c.spec);
    }
}

TEST_F(HTTPChannelTest, OpenWithANullResultPointerCapturesNothing) {
    TestAgent& agent = startAgent(script());
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    EXPECT_EQ(wrapper->Open(nullptr), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(channel->events, Events{});
    EXPECT_TRUE(directory_.files().empty());
    EXPECT_EQ(agent.peer().clientCount(), 0u);  // not even a connection
}

TEST_F(HTTPChannelTest, OnlyActionOneBlocksAndEveryOtherOutcomeOpens) {
    struct Case {
        const char* label;
        int32_t action;
        TestAgent::ScanAnswer answer;
        bool blocked;
    };
    const Case cases[] = {
        {"action 0", 0, TestAgent::ScanAnswer::Matching, false},
        {"action 1", 1, TestAgent::ScanAnswer::Matching, true},
        {"action 2", 2, TestAgent::ScanAnswer::Matching, false},
        {"action 3", 3, TestAgent::ScanAnswer::Matching, false},
        {"the agent drops the connection", 1, TestAgent::ScanAnswer::DropConnection, false},
    };
    for (const Case& c : cases) {
        for (bool async : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (async ? ", AsyncOpen" : ", Open"));
            TestAgent::Script s = script();
            s.scan = c.answer;
            s.verdict = [&c](const DLPBrowserRequestMarshallable&) {
                return ScanVerdict{c.action, 0};
            };
            startAgent(s);
            nsCOMPtr<FakeChannel> channel = browserChannel();
            nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
            nsCOMPtr<FakeListener> listener = new FakeListener();
            if (async) {
                EXPECT_EQ(wrapper->AsyncOpen(listener, nullptr), NS_OK);
            } else {
                nsCOMPtr<nsIInputStream> stream = static_cast<nsIInputStream*>(new FakeStream("x"));
                nsIInputStream* raw = stream.get();
                const nsresult rv = wrapper->Open(&raw);
                EXPECT_EQ(rv, c.blocked ? NS_ERROR_ABORT : NS_OK);
                // The result is always written: null when blocked.
                EXPECT_EQ(raw == nullptr, c.blocked);
                if (raw != nullptr) {
                    raw->Release();
                }
            }
            const Events opened{async ? "AsyncOpen" : "Open"};
            EXPECT_EQ(channel->events, c.blocked ? Events{"Cancel 0x80004004"} : opened);
            if (async && !c.blocked) {
                channel->deliver();
            }
            EXPECT_EQ(listener->events, async && !c.blocked
                                            ? (Events{"OnStartRequest", "OnDataAvailable 0 8",
                                                      "OnStopRequest 0x00000000"})
                                            : Events{});
            pool_->drain();  // no client of this agent is reused by the next case
            pool_ = std::make_unique<ClientPool>(
                [this] { return std::make_unique<quarl_dlp::DLPFFClient>(pipeName_, timeouts_); });
            analyzer_ = std::make_unique<FirefoxDataAnalyzer>(*pool_, *loader_, router_);
            services_.analyzer = analyzer_.get();
        }
    }
}

// Whether the agent judged the request, and if not why, as the wrapper
// records it; every case opens the browser channel but the agent's blocks.
TEST_F(HTTPChannelTest, RecordsWhetherTheRequestWasScannedAndWhyNot) {
    using Kind = quarl_dlp::ScanOutcome::Kind;
    struct Case {
        const char* label;
        bool agent;
        TestAgent::ScanAnswer answer;
        ScanVerdict verdict;
        Kind kind;
        int32_t agentError;
        const wchar_t* contentDirectory;  // null: the test's own
    };
    const Case cases[] = {
        {"scanned and allowed",
         true,
         TestAgent::ScanAnswer::Matching,
         {0, 0},
         Kind::kScanned,
         0,
         nullptr},
        {"scanned and blocked",
         true,
         TestAgent::ScanAnswer::Matching,
         {1, 0},
         Kind::kScanned,
         0,
         nullptr},
        {"no agent", false, TestAgent::ScanAnswer::Matching, {0, 0}, Kind::kNoAgent, 0, nullptr},
        {"agent error",
         true,
         TestAgent::ScanAnswer::Matching,
         {1, 11},
         Kind::kAgentError,
         11,
         nullptr},
        {"no answer", true, TestAgent::ScanAnswer::None, {0, 0}, Kind::kTimedOut, 0, nullptr},
        {"dropped",
         true,
         TestAgent::ScanAnswer::DropConnection,
         {0, 0},
         Kind::kDisconnected,
         0,
         nullptr},
        // The agent names a content folder that does not exist: no file, no scan.
        {"no content file",
         true,
         TestAgent::ScanAnswer::Matching,
         {0, 0},
         Kind::kContentFile,
         0,
         L"C:\\quarl-no-such-folder\\inner"},
    };
    timeouts_.requestMs = 300;  // the no-answer case waits this long
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        agent_.reset();
        if (c.agent) {
            TestAgent::Script s = script();
            s.scan = c.answer;
            s.verdict = [&c](const DLPBrowserRequestMarshallable&) { return c.verdict; };
            if (c.contentDirectory != nullptr) {
                s.fileDirectory = std::wstring(c.contentDirectory);
            }
            startAgent(s);
        }
        nsCOMPtr<FakeChannel> channel = browserChannel();
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        ScanVerdict verdict;
        wrapper->extractAndScan(&verdict);
        EXPECT_EQ(wrapper->lastOutcome().kind, c.kind);
        EXPECT_EQ(wrapper->lastOutcome().agentError, c.agentError);
        EXPECT_EQ(wrapper->lastOutcome().status == 0,
                  c.kind == Kind::kScanned || c.kind == Kind::kAgentError);
        pool_->drain();  // no client of this agent is reused by the next case
        pool_ = std::make_unique<ClientPool>(
            [this] { return std::make_unique<quarl_dlp::DLPFFClient>(pipeName_, timeouts_); });
        analyzer_ = std::make_unique<FirefoxDataAnalyzer>(*pool_, *loader_, router_);
        services_.analyzer = analyzer_.get();
    }
}

TEST_F(HTTPChannelTest, WithNoAgentTheRequestGoesOnAndNoFileIsLeft) {
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    ScanVerdict verdict{7, 9};
    const CSTATUS expected = dlpExceptionStatus(quarl_dlp::DLPException::kConnectionState);
    EXPECT_EQ(wrapper->extractAndScan(&verdict), expected);
    EXPECT_EQ(verdict, ScanVerdict());
    nsCOMPtr<FakeListener> listener = new FakeListener();
    EXPECT_EQ(wrapper->AsyncOpen(listener, nullptr), NS_OK);
    EXPECT_EQ(channel->events, Events{"AsyncOpen"});
    EXPECT_EQ(logged(extractAndScanError(expected)), 1u);
    EXPECT_TRUE(directory_.files().empty());
}

// SEVERE records, and how many of them hold every one of `parts`.
size_t severeWith(const std::vector<LogLine>& lines, const std::vector<std::wstring>& parts) {
    size_t count = 0;
    for (const LogLine& line : lines) {
        bool all = line.level == 6;
        for (const std::wstring& part : parts) {
            all = all && line.message.find(part) != std::wstring::npos;
        }
        count += all ? 1 : 0;
    }
    return count;
}

// Before: a folder off the local disks made every request go out unscanned
// with SEVERE lines of its own each time. Now the refusal is recorded once
// per configuration, naming the folder and why; the requests still go on.
TEST_F(HTTPChannelTest, ARefusedContentFolderIsRecordedOncePerConfiguration) {
    TestAgent::Script s = script();
    s.fileDirectory = std::wstring(L"\\\\server\\share\\dlp");
    TestAgent& agent = startAgent(s);
    for (int request = 0; request < 3; ++request) {
        nsCOMPtr<FakeChannel> channel = browserChannel();
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        nsCOMPtr<FakeListener> listener = new FakeListener();
        EXPECT_EQ(wrapper->AsyncOpen(listener, nullptr), NS_OK);
        EXPECT_EQ(channel->events, Events{"AsyncOpen"});
    }
    std::vector<LogLine> lines = log();
    EXPECT_EQ(severeWith(lines, {L"\\\\server\\share\\dlp", L"a network share"}), 1u);
    EXPECT_EQ(severeWith(lines, {}), 1u) << "a SEVERE record for each request";
    EXPECT_TRUE(directory_.files().empty());

    // The agent names another folder that content never goes to: one more.
    ASSERT_EQ(agent.sendConfiguration(0, std::wstring(L"01"), std::wstring(L"\\\\.\\pipe\\x")),
              PipeStatus::Success);
    // Requests until the new configuration has arrived (on the client's
    // listener thread) and been refused, then two more.
    const DWORD end = GetTickCount() + 10000;
    int after = -1;
    while (after < 2 && GetTickCount() < end) {
        nsCOMPtr<FakeChannel> channel = browserChannel();
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        ScanVerdict verdict{7, 9};
        wrapper->extractAndScan(&verdict);
        EXPECT_EQ(verdict, ScanVerdict());
        if (after >= 0 || severeWith(log(), {L"\\\\.\\pipe\\x"}) == 1) {
            ++after;
        }
    }
    EXPECT_EQ(after, 2) << "the second configuration was not refused";
    lines = log();
    EXPECT_EQ(severeWith(lines, {L"\\\\.\\pipe\\x", L"a device path"}), 1u);
    EXPECT_EQ(severeWith(lines, {}), 2u);
}

// WriteFile on a volume that is full.
BOOL WINAPI diskFullWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A client whose content items sit on a full volume.
class FullDiskClient : public quarl_dlp::DLPFFClient {
  public:
    using DLPFFClient::DLPFFClient;

  protected:
    std::unique_ptr<DLPContent> makeContent(const std::wstring& name,
                                            quarl_dlp::ScopedContentFile& file,
                                            quarl_util::ScopedHandle& handle,
                                            const std::vector<uint8_t>& key) override {
        std::unique_ptr<DLPContent> content = DLPFFClient::makeContent(name, file, handle, key);
        content->setWriteFunctionForTesting(&diskFullWrite);
        return content;
    }
};

// Before: a full disk, or a folder that is gone, left only "Error during
// extract and scan operation: 536936451". Now the record says what failed,
// in the system's words, with the folder or the file.
TEST_F(HTTPChannelTest, AFailedCaptureIsRecordedInWordsWithTheFolder) {
    startAgentWithAction(0);
    ClientPool fullDiskPool(
        [this] { return std::make_unique<FullDiskClient>(pipeName_, timeouts_); });
    FirefoxDataAnalyzer fullDisk(fullDiskPool, *loader_, router_);
    services_.analyzer = &fullDisk;
    {
        nsCOMPtr<FakeChannel> channel = browserChannel();
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        ScanVerdict verdict{7, 9};
        EXPECT_EQ(wrapper->extractAndScan(&verdict), CSTATUS_UNEXPECTED_ERROR);
    }
    EXPECT_EQ(severeWith(log(), {quarl_util::systemErrorText(ERROR_DISK_FULL), directory_.path()}),
              1u);
    EXPECT_TRUE(directory_.files().empty()) << "the partial content file stayed";
    services_.analyzer = analyzer_.get();
    fullDiskPool.drain();

    TestAgent::Script s = script();
    const std::wstring missing = directory_.path() + L"\\gone";
    s.fileDirectory = missing;
    startAgent(s);
    clearLog();
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    ScanVerdict verdict{7, 9};
    EXPECT_NE(wrapper->extractAndScan(&verdict), CSTATUS_OK);
    EXPECT_EQ(severeWith(log(), {quarl_util::systemErrorText(ERROR_PATH_NOT_FOUND), missing}), 1u);
}

TEST_F(HTTPChannelTest, TheListenerPresentsTheWrapperOnlyInPlaceOfTheBrowserChannel) {
    startAgentWithAction(0);
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    nsCOMPtr<FakeListener> listener = new FakeListener();
    nsCOMPtr<nsISupports> context = static_cast<nsIInputStream*>(new FakeStream("ctx"));
    ASSERT_EQ(wrapper->AsyncOpen(listener, context), NS_OK);
    ASSERT_TRUE(channel->listener);
    EXPECT_NE(channel->listener.get(), static_cast<nsIStreamListener*>(listener.get()));
    EXPECT_EQ(channel->context.get(), context.get());

    channel->deliver();
    nsCOMPtr<FakeChannel> other = browserChannel();
    channel->deliver(other->asRequest());
    EXPECT_EQ(listener->requests, (std::vector<nsIRequest*>{
                                      requestOf(wrapper), requestOf(wrapper), requestOf(wrapper),
                                      other->asRequest(), other->asRequest(), other->asRequest()}));

    // The browser channel keeps the listener, which keeps the wrapper.
    HTTPChannel* raw = wrapper.get();
    const nsrefcnt before = raw->refCountForTesting();
    wrapper = nullptr;
    EXPECT_EQ(raw->refCountForTesting(), before - 1);
    channel->listener = nullptr;  // the request ended: the wrapper goes with the listener
}

TEST_F(HTTPChannelTest, AsyncOpenWithANullListenerOpensWithANullListener) {
    startAgentWithAction(0);
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    EXPECT_EQ(wrapper->AsyncOpen(nullptr, nullptr), NS_OK);
    EXPECT_EQ(channel->events, Events{"AsyncOpen null"});
    EXPECT_FALSE(channel->listener);
}

TEST_F(HTTPChannelTest, QueryInterfaceAnswersTheWrapperFacesAndPassesTheRestToTheBrowserChannel) {
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    nsIHttpChannel* primary = wrapper.get();
    nsIStreamListener* secondary = wrapper.get();
    struct Case {
        const char* name;
        nsIID iid;
        void* expected;
    };
    const Case cases[] = {
        {"nsIRequest", NS_GET_IID(nsIRequest), primary},
        {"nsIChannel", NS_GET_IID(nsIChannel), primary},
        {"nsIHttpChannel", NS_GET_IID(nsIHttpChannel), primary},
        {"nsIStreamListener", NS_GET_IID(nsIStreamListener), secondary},
        {"nsISupports", NS_GET_IID(nsISupports), channel->identity()},
        {"nsIUploadChannel", NS_GET_IID(nsIUploadChannel),
         static_cast<nsIUploadChannel*>(channel.get())},
    };
    for (nsISupports* face :
         {static_cast<nsISupports*>(primary), static_cast<nsISupports*>(secondary)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            void* result = reinterpret_cast<void*>(1);
            ASSERT_EQ(face->QueryInterface(c.iid, &result), NS_OK);
            EXPECT_EQ(result, c.expected);
            static_cast<nsISupports*>(result)->Release();
        }
        void* result = reinterpret_cast<void*>(1);
        EXPECT_EQ(face->QueryInterface(NS_GET_IID(nsISeekableStream), &result),
                  NS_ERROR_NO_INTERFACE);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(face->QueryInterface(NS_GET_IID(nsIChannel), nullptr), NS_ERROR_NULL_POINTER);
    }
    // Both faces count on one object.
    const nsrefcnt count = wrapper->refCountForTesting();
    secondary->AddRef();
    primary->AddRef();
    EXPECT_EQ(wrapper->refCountForTesting(), count + 2);
    secondary->Release();
    primary->Release();
    EXPECT_EQ(wrapper->refCountForTesting(), count);
}

TEST_F(HTTPChannelTest, TheSecondaryFaceWithoutAListenerIsNotImplemented) {
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    nsIStreamListener* face = wrapper.get();
    EXPECT_EQ(face->OnStartRequest(channel->asRequest(), nullptr), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(face->OnDataAvailable(channel->asRequest(), nullptr, nullptr, 0, 1),
              NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(face->OnStopRequest(channel->asRequest(), nullptr, NS_OK), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(HTTPChannelTest, InitializeNeedsAllThreeInterfaces) {
    struct Case {
        const char* missing;
        bool http;
        bool request;
        bool upload;
    };
    const Case cases[] = {
        {"nsIHttpChannel", false, true, true},
        {"nsIRequest", true, false, true},
        {"nsIUploadChannel", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        clearLog();
        nsCOMPtr<FakeChannel> channel = browserChannel();
        channel->answersHttpChannel = c.http;
        channel->answersRequest = c.request;
        channel->answersUploadChannel = c.upload;
        nsCOMPtr<HTTPChannel> wrapper = new HTTPChannel(services_);
        EXPECT_EQ(wrapper->initialize(static_cast<nsIHttpChannel*>(channel.get())),
                  CSTATUS_CHANNEL_INIT_FAILED);
        EXPECT_EQ(logged(statusLine(CSTATUS_CHANNEL_INIT_FAILED)), 1u);
    }
}

TEST_F(HTTPChannelTest, PassesOtherCallsThroughUnchanged) {
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    clearLog();  // the wrapper's construction trace
    nsCString name;
    EXPECT_EQ(wrapper->GetName(name), NS_OK);
    EXPECT_EQ(name.str(), "fake-channel");
    EXPECT_EQ(wrapper->SetRequestHeader(nsCString("X-A"), nsCString("1"), false), NS_OK);
    EXPECT_EQ(wrapper->Cancel(NS_ERROR_FAILURE), NS_OK);
    EXPECT_EQ(channel->events, (Events{"GetName", "SetRequestHeader", "Cancel 0x80004005"}));
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(wrapper->GetURI(getter_AddRefs(uri)), NS_OK);
    EXPECT_EQ(uri.get(), channel->uri.get());
    nsCString value;
    EXPECT_EQ(wrapper->GetResponseHeader(nsCString("X"), value), NS_ERROR_NOT_AVAILABLE);
    uint32_t status = 0;
    EXPECT_EQ(wrapper->GetResponseStatus(&status), NS_OK);
    EXPECT_EQ(status, 200u);
    EXPECT_TRUE(log().empty());  // no logging on the way through
}

// Bad input from the page side: captured, or refused with a logged status,
// and the request goes on in every case.
TEST_F(HTTPChannelTest, OutsizedAndOddRequestsAreCapturedAndGoOn) {
    startAgent(script());
    struct Case {
        const char* label;
        std::string method;
        std::string spec;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 10000; ++i) {
        many.emplace_back("X-H" + std::to_string(i), std::to_string(i));
    }
    const Case cases[] = {
        {"a 1 MiB header value", "POST", "https://a.test/", {{"X-Big", std::string(1 << 20, 'v')}}},
        {"10000 headers", "POST", "https://a.test/", many},
        {"control and non-ASCII bytes",
         "PO\x01\r\nST\xff",
         "https://a.test/\x02\xfe\r\n",
         {{"X\x7f", "\x80\x1bv"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nsCOMPtr<FakeChannel> channel = browserChannel(c.spec, c.method);
        channel->headers = c.headers;
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        const size_t before = agent_->scans().size();
        nsCOMPtr<FakeListener> listener = new FakeListener();
        EXPECT_EQ(wrapper->AsyncOpen(listener, nullptr), NS_OK);
        EXPECT_EQ(channel->events, Events{"AsyncOpen"});
        ASSERT_TRUE(agent_->waitForScans(before + 1, kDeadlineMs));
        std::string expected = c.method + " " + c.spec.substr(14) + " HTTP/1.1\r\n";
        for (const auto& [n, v] : c.headers) {
            expected += n + ": " + v + "\r\n";
        }
        EXPECT_TRUE(agent_->scans().back().content == bytesOf(expected));
    }
}

TEST_F(HTTPChannelTest, AnUploadStreamThatFailsHalfWayIsRefusedAndTheRequestGoesOn) {
    struct Case {
        const char* label;
        void (*arm)(FakeStream& stream);
        Events streamEvents;
    };
    const Case cases[] = {
        {"Read fails", [](FakeStream& s) { s.failReadAt = 1; },
         Events{"Seek 0 0", "Read 4096", "Read failed", "Seek 0 0"}},
        {"Available fails", [](FakeStream& s) { s.failAvailable = true; },
         Events{"Seek 0 0", "Seek 0 0"}},
        {"Seek fails", [](FakeStream& s) { s.failSeek = true; }, Events{"Seek 0 0"}},
    };
    TestAgent& agent = startAgent(script());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clearLog();
        nsCOMPtr<FakeChannel> channel = browserChannel("https://a.test/", "POST");
        nsCOMPtr<FakeStream> stream = uploadOf(*channel, std::string(10000, 'z'));
        c.arm(*stream);
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        nsCOMPtr<FakeListener> listener = new FakeListener();
        EXPECT_EQ(wrapper->AsyncOpen(listener, nullptr), NS_OK);
        EXPECT_EQ(channel->events, Events{"AsyncOpen"});
        EXPECT_EQ(stream->events, c.streamEvents);
        EXPECT_EQ(stream->position, 0u);
        EXPECT_EQ(logged(statusLine(CSTATUS_UNEXPECTED_ERROR)), 2u);
        EXPECT_EQ(logged(extractAndScanError(CSTATUS_UNEXPECTED_ERROR)), 1u);
        EXPECT_TRUE(agent.scans().empty());
        EXPECT_TRUE(directory_.files().empty()) << "the half-written file was left";
    }
}

TEST_F(HTTPChannelTest, FailuresToVisitHeadersOrGetTheUploadStreamAreLoggedAndTheRequestGoesOn) {
    startAgent(script());
    struct Case {
        const char* label;
        bool failVisit;
        bool failUpload;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"headers", true, false, L"Failed to get HTTP Headers"},
        {"upload stream", false, true, L"Failed to get HTTP Payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clearLog();
        nsCOMPtr<FakeChannel> channel = browserChannel();
        channel->failVisit = c.failVisit;
        channel->failGetUpload = c.failUpload;
        nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
        ScanVerdict verdict{7, 9};
        EXPECT_EQ(wrapper->extractAndScan(&verdict), CSTATUS_UNEXPECTED_ERROR);
        EXPECT_EQ(verdict, ScanVerdict());
        EXPECT_EQ(logged(messageLine(6, c.message)), 1u);
        EXPECT_TRUE(directory_.files().empty());
    }
}

}  // namespace

namespace {

TEST_F(HTTPChannelTest, TheListenerAnswersItsOwnFacesAndPassesOtherQueriesToTheCallersListener) {
    startAgentWithAction(0);
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    nsCOMPtr<FakeListener> listener = new FakeListener();
    ASSERT_EQ(wrapper->AsyncOpen(listener, nullptr), NS_OK);
    nsIStreamListener* between = channel->listener.get();
    ASSERT_NE(between, nullptr);
    for (const nsIID& iid : {NS_GET_IID(nsIStreamListener), NS_GET_IID(nsIRequestObserver)}) {
        nsCOMPtr<nsISupports> face;
        EXPECT_EQ(between->QueryInterface(iid, getter_AddRefs(face)), NS_OK);
        EXPECT_EQ(face.get(), static_cast<nsISupports*>(between));
    }
    nsCOMPtr<nsISupports> identity;
    EXPECT_EQ(between->QueryInterface(NS_GET_IID(nsISupports), getter_AddRefs(identity)), NS_OK);
    EXPECT_EQ(identity.get(), static_cast<nsISupports*>(static_cast<nsIStreamListener*>(listener)));
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(between->QueryInterface(NS_GET_IID(nsIChannel), &none), NS_ERROR_NO_INTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(between->QueryInterface(NS_GET_IID(nsIStreamListener), nullptr),
              NS_ERROR_NULL_POINTER);
}

TEST_F(HTTPChannelTest, AListenerWithoutTheCallersListenerIsNotImplementedAndTracesEachCallback) {
    nsCOMPtr<FakeChannel> channel = browserChannel();
    nsCOMPtr<HTTPChannel> wrapper = wrap(*channel);
    nsCOMPtr<HTTPChannelListener> between = new HTTPChannelListener(
        nullptr, static_cast<nsIHttpChannel*>(channel.get()), wrapper, services_);
    clearLog();
    nsIRequest* request = channel->asRequest();
    EXPECT_EQ(between->OnStartRequest(request, nullptr), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(between->OnDataAvailable(request, nullptr, nullptr, 0, 1), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(between->OnStopRequest(request, nullptr, NS_OK), NS_ERROR_NOT_IMPLEMENTED);
    wchar_t address[16];
    _snwprintf(address, 16, L"0x%X",
               static_cast<unsigned>(
                   reinterpret_cast<uintptr_t>(static_cast<nsIStreamListener*>(between.get()))));
    address[15] = L'\0';
    const std::wstring at = address;
    EXPECT_EQ(log(), (std::vector<LogLine>{{0, L"OnStartRequest - " + at},
                                           {0, L"OnDataAvailable - " + at},
                                           {0, L"OnStopRequest - " + at}}));
}

TEST(HeaderDataCollectorTest, AnswersTheVisitorFacesOnlyAndEndsWithTheEmptyLineAfterContentType) {
    nsCOMPtr<HeaderDataCollector> collector = new HeaderDataCollector();
    for (const nsIID& iid : {NS_GET_IID(nsIHttpHeaderVisitor), NS_GET_IID(nsISupports)}) {
        nsCOMPtr<nsISupports> face;
        EXPECT_EQ(collector->QueryInterface(iid, getter_AddRefs(face)), NS_OK);
        EXPECT_EQ(face.get(), static_cast<nsISupports*>(collector.get()));
    }
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(collector->QueryInterface(NS_GET_IID(nsIChannel), &none), NS_ERROR_NO_INTERFACE);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(collector->getHeaders(), "");
    EXPECT_EQ(collector->VisitHeader(nsCString("Host"), nsCString("a.test")), NS_OK);
    EXPECT_EQ(collector->getHeaders(), "Host: a.test\r\n");
    EXPECT_EQ(collector->VisitHeader(nsCString("content-TYPE"), nsCString("")), NS_OK);
    EXPECT_EQ(collector->VisitHeader(nsCString("X"), nsCString(std::string("a\0b", 3))), NS_OK);
    EXPECT_EQ(collector->getHeaders(),
              std::string("Host: a.test\r\ncontent-TYPE: \r\nX: a\0b\r\n\r\n", 40));
}

}  // namespace
