// The host's classes in-process: URIs, header lists, streams, its channel
// with the in-memory network and event loop, the command line and the JSON
// line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/CommandLine.h"
#include "host/EventQueue.h"
#include "host/FileInputStream.h"
#include "host/HeaderList.h"
#include "host/HostChannel.h"
#include "host/HostURI.h"
#include "host/MemoryInputStream.h"
#include "host/MemoryNetwork.h"
#include "host/PageListener.h"
#include "host/RequestOutcome.h"
#include "host/StreamPosition.h"
#include "tests/host/HostProcess.h"
#include "xpcom/nsCString.h"
#include "xpcom/nsIHttpHeaderVisitor.h"
#include "xpcom/nsISeekableStream.h"
#include "xpcom/nsIWritablePropertyBag2.h"

namespace quarl_host {
namespace {

struct UriCase {
    const char* name;
    std::string spec;
    bool valid;
    std::string scheme, host;
    int port;
    std::string path;
};

class HostURIParseTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(HostURIParseTest, SplitsOrRefuses) {
    const UriCase& c = GetParam();
    HostURI::Parts parts;
    std::string error;
    ASSERT_EQ(HostURI::parse(c.spec, &parts, &error), c.valid) << error;
    if (!c.valid) {
        EXPECT_NE(error.find(c.spec), std::string::npos);
        return;
    }
    EXPECT_EQ(parts.spec, c.spec);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.requestPath, c.path.substr(0, c.path.find('#')));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostURIParseTest,
    ::testing::Values(
        UriCase{"pathAndQuery", "https://h/path?q=1", true, "https", "h", 443, "/path?q=1"},
        UriCase{"noPath", "http://h", true, "http", "h", 80, "/"},
        UriCase{"bareQuery", "http://h?x", true, "http", "h", 80, "/?x"},
        UriCase{"fragment", "https://h/a?q#frag", true, "https", "h", 443, "/a?q#frag"},
        UriCase{"bareFragment", "https://h#frag", true, "https", "h", 443, "/#frag"},
        UriCase{"portAndUpperScheme", "HTTPS://h:8443/x", true, "https", "h", 8443, "/x"},
        UriCase{"userInfo", "https://u:p@h:444/x", true, "https", "h", 444, "/x"},
        UriCase{"ipv6", "http://[::1]/x", true, "http", "[::1]", 80, "/x"},
        UriCase{"ipv6Port", "http://[::1]:8080", true, "http", "[::1]", 8080, "/"},
        UriCase{"noScheme", "example.test/x", false, "", "", 0, ""},
        UriCase{"otherScheme", "ftp://h/", false, "", "", 0, ""},
        UriCase{"noHost", "https:///x", false, "", "", 0, ""},
        UriCase{"portZero", "https://h:0/", false, "", "", 0, ""},
        UriCase{"portTooBig", "https://h:65536/", false, "", "", 0, ""},
        UriCase{"portNotNumber", "https://h:x/", false, "", "", 0, ""}),
    [](const ::testing::TestParamInfo<UriCase>& info) { return info.param.name; });

TEST(HostURITest, AnswersSpecPathAndScheme) {
    std::string error;
    nsCOMPtr<nsIURI> uri;
    uri.adopt(HostURI::create("https://h:1/p?q", &error));
    ASSERT_TRUE(uri);
    nsCString spec, path;
    ASSERT_EQ(uri->GetSpec(spec), NS_OK);
    ASSERT_EQ(uri->GetPath(path), NS_OK);
    EXPECT_EQ(spec.str(), "https://h:1/p?q");
    EXPECT_EQ(path.str(), "/p?q");
    bool is = false;
    ASSERT_EQ(uri->SchemeIs("HTTPS", &is), NS_OK);
    EXPECT_TRUE(is);
    ASSERT_EQ(uri->SchemeIs("http", &is), NS_OK);
    EXPECT_FALSE(is);
    EXPECT_EQ(uri->SchemeIs("https", nullptr), NS_ERROR_NULL_POINTER);
}

TEST(HeaderListTest, KeepsFirstSetOrderAndReplacesInPlace) {
    HeaderList headers;
    headers.set("Host", "h", HeaderList::Merge::kNo);
    headers.set("Accept", "*/*", HeaderList::Merge::kNo);
    headers.set("X-A", "1", HeaderList::Merge::kNo);
    headers.set("host", "other", HeaderList::Merge::kNo);  // any case: the same header
    headers.set("ACCEPT", "text/html", HeaderList::Merge::kYes);
    headers.set("X-A", "", HeaderList::Merge::kNo);   // removes
    headers.set("X-B", "", HeaderList::Merge::kYes);  // nothing to add
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "other"}, {"Accept", "*/*, text/html"}};
    EXPECT_EQ(headers.entries(), expected);
    ASSERT_NE(headers.find("HOST"), nullptr);
    EXPECT_EQ(*headers.find("HOST"), "other");
    EXPECT_EQ(headers.find("X-A"), nullptr);
}

struct SeekCase {
    const char* name;
    int32_t whence;
    int64_t offset;
    nsresult expected;
    int64_t position;  // after the call (the start position is 4)
};

class MemoryInputStreamSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(MemoryInputStreamSeekTest, MovesWithinTheBytesOnly) {
    const SeekCase& c = GetParam();
    nsCOMPtr<nsISeekableStream> stream = new MemoryInputStream("0123456789");
    ASSERT_EQ(stream->Seek(NS_SEEK_SET, 4), NS_OK);
    EXPECT_EQ(stream->Seek(c.whence, c.offset), c.expected);
    int64_t position = -1;
    ASSERT_EQ(stream->Tell(&position), NS_OK);
    EXPECT_EQ(position, c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryInputStreamSeekTest,
    ::testing::Values(SeekCase{"setStart", NS_SEEK_SET, 0, NS_OK, 0},
                      SeekCase{"setEnd", NS_SEEK_SET, 10, NS_OK, 10},
                      SeekCase{"setPastEnd", NS_SEEK_SET, 11, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"setNegative", NS_SEEK_SET, -1, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"curBack", NS_SEEK_CUR, -4, NS_OK, 0},
                      SeekCase{"curBeforeStart", NS_SEEK_CUR, -5, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"endBack", NS_SEEK_END, -3, NS_OK, 7},
                      SeekCase{"endHuge", NS_SEEK_END, INT64_MAX, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"badWhence", 3, 0, NS_ERROR_INVALID_ARG, 4}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

// The same rules straight on the position both streams keep, over 10 bytes.
class StreamPositionSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(StreamPositionSeekTest, MovesWithinTheSizeOnly) {
    const SeekCase& c = GetParam();
    StreamPosition position;
    ASSERT_EQ(position.seek(NS_SEEK_SET, 4, 10), NS_OK);
    EXPECT_EQ(position.seek(c.whence, c.offset, 10), c.expected);
    int64_t told = -1;
    ASSERT_EQ(position.tell(&told), NS_OK);
    EXPECT_EQ(told, c.position);
    EXPECT_EQ(position.get(), c.position);
    EXPECT_EQ(position.available(10), static_cast<uint32_t>(10 - c.position));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamPositionSeekTest,
    ::testing::Values(SeekCase{"setStart", NS_SEEK_SET, 0, NS_OK, 0},
                      SeekCase{"setEnd", NS_SEEK_SET, 10, NS_OK, 10},
                      SeekCase{"setPastEnd", NS_SEEK_SET, 11, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"curForward", NS_SEEK_CUR, 6, NS_OK, 10},
                      SeekCase{"curPastEnd", NS_SEEK_CUR, 7, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"curHugeBack", NS_SEEK_CUR, INT64_MIN, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"endStart", NS_SEEK_END, -10, NS_OK, 0},
                      SeekCase{"endPastEnd", NS_SEEK_END, 1, NS_ERROR_INVALID_ARG, 4},
                      SeekCase{"badWhence", -1, 0, NS_ERROR_INVALID_ARG, 4}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

TEST(StreamPositionTest, CountsReadsAndClampsAvailable) {
    StreamPosition position;
    EXPECT_EQ(position.tell(nullptr), NS_ERROR_NULL_POINTER);
    position.advance(3);
    position.advance(4);
    EXPECT_EQ(position.get(), 7);
    EXPECT_EQ(position.available(10), 3u);
    // A file grown past 4 GiB counts as UINT32_MAX; a size below the
    // position (a stream cut at SetEOF) leaves nothing.
    EXPECT_EQ(position.available(int64_t{1} << 33), UINT32_MAX);
    EXPECT_EQ(position.available(5), 0u);
}

TEST(MemoryInputStreamTest, ReadsInPiecesToTheEnd) {
    nsCOMPtr<nsIInputStream> stream = new MemoryInputStream(std::string(10000, 'b'));
    std::vector<uint32_t> reads;
    char buffer[4096];
    uint32_t available = 0;
    ASSERT_EQ(stream->Available(&available), NS_OK);
    EXPECT_EQ(available, 10000u);
    for (;;) {
        uint32_t read = 0;
        ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), NS_OK);
        if (read == 0) {
            break;
        }
        reads.push_back(read);
    }
    EXPECT_EQ(reads, (std::vector<uint32_t>{4096, 4096, 1808}));
    ASSERT_EQ(stream->Close(), NS_OK);
    EXPECT_EQ(stream->Available(&available), NS_ERROR_FAILURE);
}

TEST(FileInputStreamTest, ReadsAndSeeksWithinTheFile) {
    std::string bytes;
    for (int i = 0; i < 10000; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    const std::string path = HostProcess::writeTempFile("stream.bin", bytes);
    nsCOMPtr<FileInputStream> stream;
    std::string error;
    ASSERT_TRUE(FileInputStream::open(path, getter_AddRefs(stream), &error)) << error;
    std::string read;
    std::vector<uint32_t> pieces;
    char buffer[4096];
    for (;;) {
        uint32_t got = 0;
        ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &got), NS_OK);
        if (got == 0) {
            break;
        }
        pieces.push_back(got);
        read.append(buffer, got);
    }
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(pieces, (std::vector<uint32_t>{4096, 4096, 1808}));
    ASSERT_EQ(stream->Seek(NS_SEEK_END, -3), NS_OK);
    uint32_t available = 0;
    ASSERT_EQ(stream->Available(&available), NS_OK);
    EXPECT_EQ(available, 3u);
    EXPECT_EQ(stream->Seek(NS_SEEK_SET, 10001), NS_ERROR_INVALID_ARG);
    ASSERT_EQ(stream->Seek(NS_SEEK_SET, 26), NS_OK);
    uint32_t got = 0;
    ASSERT_EQ(stream->Read(buffer, 2, &got), NS_OK);
    EXPECT_EQ(std::string(buffer, got), "ab");
    EXPECT_EQ(stream->SetEOF(), NS_ERROR_NOT_IMPLEMENTED);
    ASSERT_EQ(stream->Close(), NS_OK);
    EXPECT_EQ(stream->Read(buffer, 2, &got), NS_ERROR_FAILURE);

    nsCOMPtr<FileInputStream> missing;
    EXPECT_FALSE(FileInputStream::open(path + ".missing", getter_AddRefs(missing), &error));
    EXPECT_NE(error.find("(error 2)"), std::string::npos) << error;
    EXPECT_FALSE(missing);
}

// Records the headers a channel visits; can stop the visit after some.
class RecordingVisitor final : public nsIHttpHeaderVisitor {
  public:
    NS_DECL_ISUPPORTS
    explicit RecordingVisitor(size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
    NS_IMETHOD VisitHeader(const nsACString& header, const nsACString& value) override {
        seen.emplace_back(nsCString::view(header), nsCString::view(value));
        return seen.size() >= stopAfter_ ? NS_ERROR_ABORT : NS_OK;
    }
    std::vector<std::pair<std::string, std::string>> seen;

  private:
    ~RecordingVisitor() = default;
    size_t stopAfter_;
};
NS_IMPL_ISUPPORTS(RecordingVisitor, nsIHttpHeaderVisitor)

// A listener that cancels its request in OnStartRequest.
class CancellingListener final : public nsIStreamListener {
  public:
    NS_DECL_ISUPPORTS
    NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports*) override {
        events.push_back("start");
        return request->Cancel(NS_ERROR_ABORT);
    }
    NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
        events.push_back("stop");
        stopStatus = status;
        return NS_OK;
    }
    NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream*, uint32_t,
                               uint32_t) override {
        events.push_back("data");
        return NS_OK;
    }
    std::vector<std::string> events;
    nsresult stopStatus = NS_OK;

  private:
    ~CancellingListener() = default;
};
NS_IMPL_ISUPPORTS(CancellingListener, nsIStreamListener, nsIRequestObserver)

class HostChannelTest : public ::testing::Test {
  protected:
    nsCOMPtr<HostChannel> makeChannel(
        const std::string& spec = "https://example.test/form?x=1#top") {
        std::string error;
        nsCOMPtr<HostURI> uri;
        uri.adopt(HostURI::create(spec, &error));
        return nsCOMPtr<HostChannel>(new HostChannel(uri, network_, events_));
    }
    static nsIHttpChannel* http(const nsCOMPtr<HostChannel>& channel) { return channel.get(); }

    MemoryNetwork network_;
    EventQueue events_;
};

TEST_F(HostChannelTest, VisitsRequestHeadersInTheOrderFirstSet) {
    auto channel = makeChannel();
    ASSERT_EQ(channel->SetRequestHeader(nsCString("Host"), nsCString("h"), false), NS_OK);
    ASSERT_EQ(channel->SetRequestHeader(nsCString("Accept"), nsCString("*/*"), false), NS_OK);
    ASSERT_EQ(channel->SetRequestHeader(nsCString("content-type"), nsCString("a/b"), false), NS_OK);
    ASSERT_EQ(channel->SetRequestHeader(nsCString("HOST"), nsCString("h2"), false), NS_OK);
    EXPECT_EQ(channel->SetRequestHeader(nsCString(""), nsCString("v"), false),
              NS_ERROR_INVALID_ARG);
    nsCOMPtr<RecordingVisitor> visitor = new RecordingVisitor();
    ASSERT_EQ(channel->VisitRequestHeaders(visitor), NS_OK);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "h2"}, {"Accept", "*/*"}, {"content-type", "a/b"}};
    EXPECT_EQ(visitor->seen, expected);
    nsCOMPtr<RecordingVisitor> stopping = new RecordingVisitor(1);
    EXPECT_EQ(channel->VisitRequestHeaders(stopping), NS_ERROR_ABORT);
    EXPECT_EQ(stopping->seen.size(), 1u);
}

TEST_F(HostChannelTest, AsyncOpenDeliversAfterReturningInOrderWithTheBody) {
    auto channel = makeChannel();
    nsCOMPtr<MemoryInputStream> body = new MemoryInputStream(std::string(10000, 'z'));
    ASSERT_EQ(body->Seek(NS_SEEK_SET, 1234), NS_OK);  // the page left it anywhere
    ASSERT_EQ(channel->SetRequestMethod(nsCString("POST")), NS_OK);
    ASSERT_EQ(channel->SetUploadStream(body, nsCString("text/plain"), -1), NS_OK);
    nsCOMPtr<PageListener> listener = new PageListener(http(channel), http(channel));
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    EXPECT_TRUE(listener->callbacks().empty());  // nothing from inside AsyncOpen
    bool pending = false;
    channel->IsPending(&pending);
    EXPECT_TRUE(pending);
    events_.runUntilIdle();
    EXPECT_EQ(listener->callbacks(),
              (std::vector<std::string>{"OnStartRequest", "OnDataAvailable", "OnStopRequest"}));
    EXPECT_EQ(listener->named(), std::vector<PageListener::Named>(3, PageListener::Named::kPage));
    channel->IsPending(&pending);
    EXPECT_FALSE(pending);

    ASSERT_EQ(network_.sentForTesting().size(), 1u);
    const MemoryNetwork::Sent& sent = network_.sentForTesting()[0];
    EXPECT_EQ(sent.request.method, "POST");
    EXPECT_EQ(sent.request.path, "/form?x=1");
    EXPECT_EQ(sent.bodyBytes, 10000u);
    EXPECT_EQ(sent.bodyStart, std::string(10000, 'z'));  // from its start, whatever the position
    EXPECT_EQ(sent.request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"}}));
    int64_t position = -1;
    body->Tell(&position);
    EXPECT_EQ(position, 0);  // left at its start for whoever reads it next
    const std::string expectedBody = "POST https://example.test/form?x=1#top 10000\n";
    EXPECT_EQ(listener->bytesRead(), expectedBody.size());
    uint32_t status = 0;
    ASSERT_EQ(channel->GetResponseStatus(&status), NS_OK);
    EXPECT_EQ(status, 200u);
}

TEST_F(HostChannelTest, StreamsAFileBodyToTheNetworkWithoutKeepingIt) {
    const size_t size = 3 * MemoryNetwork::kKeptBodyBytes + 5;
    const std::string path = HostProcess::writeTempFile("upload.bin", std::string(size, 'u'));
    nsCOMPtr<FileInputStream> body;
    std::string error;
    ASSERT_TRUE(FileInputStream::open(path, getter_AddRefs(body), &error)) << error;
    auto channel = makeChannel();
    ASSERT_EQ(channel->SetUploadStream(body, nsCString(""), -1), NS_OK);
    nsCOMPtr<nsIInputStream> response;
    ASSERT_EQ(channel->Open(getter_AddRefs(response)), NS_OK);
    ASSERT_EQ(network_.sentForTesting().size(), 1u);
    EXPECT_EQ(network_.sentForTesting()[0].bodyBytes, size);
    EXPECT_EQ(network_.sentForTesting()[0].bodyStart.size(), MemoryNetwork::kKeptBodyBytes);
    EXPECT_TRUE(network_.sentForTesting()[0].request.headers.empty());  // no type given
    int64_t position = -1;
    body->Tell(&position);
    EXPECT_EQ(position, 0);
}

TEST_F(HostChannelTest, CancelBeforeOpeningRecordsTheStatusAndOpensNothing) {
    auto channel = makeChannel();
    uint32_t status = 0;
    EXPECT_EQ(channel->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(channel->Cancel(NS_OK), NS_ERROR_INVALID_ARG);  // a cancel needs a failure
    ASSERT_EQ(channel->Cancel(NS_ERROR_ABORT), NS_OK);
    ASSERT_EQ(channel->Cancel(NS_ERROR_FAILURE), NS_OK);  // the first status stays
    nsCOMPtr<PageListener> listener = new PageListener(http(channel), http(channel));
    EXPECT_EQ(channel->AsyncOpen(listener, nullptr), NS_ERROR_ABORT);
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(channel->Open(getter_AddRefs(stream)), NS_ERROR_ABORT);
    EXPECT_FALSE(stream);
    events_.runUntilIdle();
    EXPECT_FALSE(channel->wasOpened());
    ASSERT_TRUE(channel->cancelStatus().has_value());
    EXPECT_EQ(*channel->cancelStatus(), NS_ERROR_ABORT);
    nsresult requestStatus = NS_OK;
    channel->GetStatus(&requestStatus);
    EXPECT_EQ(requestStatus, NS_ERROR_ABORT);
    EXPECT_TRUE(listener->callbacks().empty());
    EXPECT_TRUE(network_.sentForTesting().empty());
}

TEST_F(HostChannelTest, CancelDuringDeliverySkipsTheDataAndStopsWithItsStatus) {
    auto channel = makeChannel();
    nsCOMPtr<CancellingListener> listener = new CancellingListener();
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    events_.runUntilIdle();
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(listener->stopStatus, NS_ERROR_ABORT);
}

TEST_F(HostChannelTest, OpensOnceAndRefusesChangesAfterwards) {
    auto channel = makeChannel();
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
    ASSERT_TRUE(stream);
    char buffer[128];
    uint32_t read = 0;
    ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), NS_OK);
    EXPECT_EQ(std::string(buffer, read), "GET https://example.test/form?x=1#top 0\n");
    nsCOMPtr<PageListener> listener = new PageListener(http(channel), http(channel));
    EXPECT_EQ(channel->AsyncOpen(listener, nullptr), NS_ERROR_ALREADY_OPENED);
    EXPECT_EQ(channel->Open(getter_AddRefs(stream)), NS_ERROR_ALREADY_OPENED);
    EXPECT_EQ(channel->SetRequestMethod(nsCString("PUT")), NS_ERROR_ALREADY_OPENED);
    EXPECT_EQ(channel->SetRequestHeader(nsCString("A"), nsCString("b"), false),
              NS_ERROR_ALREADY_OPENED);
    EXPECT_EQ(channel->Open(nullptr), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(channel->AsyncOpen(nullptr, nullptr), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(network_.sentForTesting().size(), 1u);
}

TEST_F(HostChannelTest, AnswersItsInterfacesAndNoOther) {
    auto channel = makeChannel();
    nsIHttpChannel* primary = channel.get();
    nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(primary);
    EXPECT_TRUE(upload);
    nsCOMPtr<nsIRequest> request = do_QueryInterface(primary);
    EXPECT_EQ(request.get(), static_cast<nsIRequest*>(primary));
    nsCOMPtr<nsIStreamListener> listener = do_QueryInterface(primary);
    EXPECT_FALSE(listener);
}

// What a wrapping component leaves on the channel, read back through the
// bag's own interface: each name keeps the type it was set as.
TEST_F(HostChannelTest, KeepsNamedPropertiesOfEachTypeForWhoeverHoldsTheChannel) {
    auto channel = makeChannel();
    nsCOMPtr<nsIWritablePropertyBag2> writable = do_QueryInterface(http(channel));
    ASSERT_TRUE(writable);
    nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(http(channel));
    ASSERT_TRUE(bag);
    nsCString text;
    int32_t number = 7;
    bool has = true;
    EXPECT_EQ(bag->GetPropertyAsACString(nsCString("dlp.scan"), text), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(bag->HasKey(nsCString("dlp.scan"), &has), NS_OK);
    EXPECT_FALSE(has);
    EXPECT_EQ(writable->SetPropertyAsACString(nsCString("dlp.scan"), nsCString("no_agent")), NS_OK);
    EXPECT_EQ(writable->SetPropertyAsInt32(nsCString("dlp.scan.status"), -5), NS_OK);
    EXPECT_EQ(writable->SetPropertyAsACString(nsCString("dlp.scan"), nsCString("scanned")), NS_OK);
    EXPECT_EQ(bag->GetPropertyAsACString(nsCString("dlp.scan"), text), NS_OK);
    EXPECT_EQ(text.str(), "scanned");
    EXPECT_EQ(bag->GetPropertyAsInt32(nsCString("dlp.scan.status"), &number), NS_OK);
    EXPECT_EQ(number, -5);
    // The other type, or a null out parameter, reads nothing.
    EXPECT_EQ(bag->GetPropertyAsInt32(nsCString("dlp.scan"), &number), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(number, -5);
    EXPECT_EQ(bag->GetPropertyAsACString(nsCString("dlp.scan.status"), text),
              NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(bag->GetPropertyAsInt32(nsCString("dlp.scan.status"), nullptr),
              NS_ERROR_NULL_POINTER);
    EXPECT_EQ(bag->HasKey(nsCString("dlp.scan.status"), &has), NS_OK);
    EXPECT_TRUE(has);
}

TEST(CommandLineTest, SplitsWordsWithQuotes) {
    EXPECT_EQ(CommandLine::splitWords("  GET\thttps://a/  "),
              (std::vector<std::string>{"GET", "https://a/"}));
    EXPECT_EQ(CommandLine::splitWords(R"(--header "A: b c" --body 'x "y"' a"b"c)"),
              (std::vector<std::string>{"--header", "A: b c", "--body", "x \"y\"", "abc"}));
    EXPECT_EQ(CommandLine::splitWords(R"("say \"hi\" \\ \n")"),
              (std::vector<std::string>{"say \"hi\" \\ \\n"}));
    EXPECT_EQ(CommandLine::splitWords(R"(--body "")"), (std::vector<std::string>{"--body", ""}));
    EXPECT_THROW(CommandLine::splitWords("'open"), UsageError);
    EXPECT_THROW(CommandLine::splitWords("\"open"), UsageError);
}

TEST(CommandLineTest, ParsesARequestWithEverything) {
    const std::string bodyFile = HostProcess::writeTempFile("body.bin", std::string("a\0b", 3));
    const HostOptions options =
        CommandLine::parse({"--module", "c.dll", "--sync", "--header", "A:  1 ", "--header", "B:2",
                            "--body-file", bodyFile, "POST", "https://a/p"});
    EXPECT_EQ(options.modulePath.value_or(""), "c.dll");
    ASSERT_EQ(options.requests.size(), 1u);
    const RequestSpec& request = options.requests[0];
    EXPECT_TRUE(request.sync);
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
    EXPECT_FALSE(request.body.has_value());
    EXPECT_EQ(request.bodyFile.value_or(""), bodyFile);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://a/p");
    // An option's value is never taken for an option of the host.
    const HostOptions tricky = CommandLine::parse({"--body", "--script", "PUT", "https://a/"});
    ASSERT_EQ(tricky.requests.size(), 1u);
    EXPECT_EQ(tricky.requests[0].body.value_or(""), "--script");
    EXPECT_FALSE(CommandLine::parse({"GET", "https://a/"}).requests[0].body.has_value());
    EXPECT_TRUE(CommandLine::parse({"GET", "--help"}).help);
}

TEST(CommandLineTest, ReadsAScriptWithCommentsQuotesAndLineEnds) {
    const std::string script = HostProcess::writeTempFile(
        "script.txt",
        "\xef\xbb\xbfGET https://a/1\r\n"
        "   # a comment\r\n"
        "\r\n"
        "--sync --header 'X: \"q\"' --body \"two words\" POST http://a/2\n"
        "PUT https://a/3");
    const HostOptions options = CommandLine::parse({"--script", script});
    ASSERT_EQ(options.requests.size(), 3u);
    EXPECT_EQ(options.requests[0].method, "GET");
    EXPECT_EQ(options.requests[0].url, "https://a/1");
    EXPECT_TRUE(options.requests[1].sync);
    EXPECT_EQ(options.requests[1].headers,
              (std::vector<std::pair<std::string, std::string>>{{"X", "\"q\""}}));
    EXPECT_EQ(options.requests[1].body.value_or(""), "two words");
    EXPECT_EQ(options.requests[2].url, "https://a/3");
    const std::string bad =
        HostProcess::writeTempFile("bad.txt", "GET https://a/\n--module x GET https://a/\n");
    try {
        CommandLine::parse({"--script", bad});
        ADD_FAILURE() << "a script line with --module was accepted";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2: --module is not allowed here"),
                  std::string::npos)
            << e.what();
    }
}

TEST(RequestOutcomeTest, WritesTheStableFieldsInOrder) {
    RequestOutcome outcome;
    outcome.method = "POST";
    outcome.url = "https://a/\"x\"";
    outcome.wrapped = true;
    outcome.cancelled = NS_ERROR_ABORT;
    outcome.result = NS_OK;
    outcome.elapsedUs = 42;
    EXPECT_EQ(outcome.toJsonLine(),
              "{\"method\":\"POST\",\"url\":\"https://a/\\\"x\\\"\",\"wrapped\":true,"
              "\"opened\":false,\"cancelled\":2147500036,\"listener\":[],"
              "\"listener_request\":null,\"result\":0,\"elapsed_us\":42,"
              "\"http_status\":null,\"response_bytes\":null,\"scan\":null,"
              "\"agent_error\":null,\"scan_status\":null}");
    outcome.cancelled.reset();
    outcome.opened = true;
    outcome.listener = {"OnStartRequest", "OnStopRequest"};
    outcome.listenerRequest = "host";
    outcome.httpStatus = 404;
    outcome.responseBytes = 0;
    outcome.error = "NewChannel failed";
    outcome.scan = "agent_error";
    outcome.agentError = 11;
    outcome.scanStatus = 0x20030001u;
    EXPECT_EQ(outcome.toJsonLine(),
              "{\"method\":\"POST\",\"url\":\"https://a/\\\"x\\\"\",\"wrapped\":true,"
              "\"opened\":true,\"cancelled\":null,\"listener\":[\"OnStartRequest\","
              "\"OnStopRequest\"],\"listener_request\":\"host\",\"result\":0,\"elapsed_us\":42,"
              "\"http_status\":404,\"response_bytes\":0,\"scan\":\"agent_error\","
              "\"agent_error\":11,\"scan_status\":537067521,\"error\":\"NewChannel failed\"}");
}

// A pin as openssl prints a fingerprint, and the same digest as the pin's hex.
const std::string kPinHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kPinWithColons =
    "ba:78:16:bf:8f:01:cf:ea:41:41:40:de:5d:ae:22:23:b0:03:61:a3:96:17:7a:9c:b4:10:ff:61:f2:00:"
    "15:ad";

TEST(CommandLineTest, TakesTheNetworkAndThePinForTheWholeRun) {
    const HostOptions memory = CommandLine::parse({"GET", "https://a/"});
    EXPECT_EQ(memory.network, NetworkKind::kMemory);
    EXPECT_FALSE(memory.pin.has_value());
    const HostOptions real =
        CommandLine::parse({"--pin", kPinWithColons, "--network", "winhttp", "GET", "https://a/"});
    EXPECT_EQ(real.network, NetworkKind::kWinHttp);
    ASSERT_TRUE(real.pin.has_value());
    EXPECT_EQ(quarl_util::CertificatePin::hex(real.pin->digest()), kPinHex);
    // An option's value is not taken for a host option, and a script line has none.
    const HostOptions body = CommandLine::parse({"--body", "--pin", "POST", "https://a/"});
    EXPECT_EQ(body.requests.at(0).body.value_or(""), "--pin");
    EXPECT_FALSE(body.pin.has_value());
    EXPECT_THROW(CommandLine::parse({"GET", "https://a/", "--network"}), UsageError);
}

}  // namespace
}  // namespace quarl_host
