#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dlp/ContentMask.h"
#include "dlp/DLPBrowserConfigurationMarshallable.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPConfigurationMarshallable.h"
#include "dlp/DLPContentMarshallable.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/DLPOpenSessionResponseMarshallable.h"
#include "dlp/DLPResponseMarshallable.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "logging/IPCLogStatementMarshallable.h"
#include "logging/IPCLoggingConfigMarshallable.h"
#include "logging/IPCLoggingConfigRequestMarshallable.h"
#include "tests/support/Hex.h"
#include "tools/dlp-inspect/InspectCommand.h"
#include "tools/dlp-inspect/PrintableText.h"

namespace {

namespace fs = std::filesystem;
using quarl_inspect::InspectCommand;
using quarl_inspect::PrintableText;
using quarl_test::fromHex;
using Bytes = std::vector<uint8_t>;

// The envelope that holds a connect message whose connectionID is "42".
const char kEnvelope68[] =
    "01 41 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 32"
    "01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 20"
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 00"
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 34 00 32";

// A DLPResponseMarshallable with requestID 7, action 1, errorCode 0.
const char kResponse74[] =
    "00 F8 FF FF FF FF FF FF FF FF 00 98 96 80 00 00 00 38"
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 00"
    "00 02 FF FF FF FF FF FF FF FF 00 00 00 07"
    "00 02 FF FF FF FF FF FF FF FF 00 00 00 01"
    "00 02 00 98 96 80 FF FF FF FF 00 00 00 00";

const char kConnect42Text[] =
    "<IPCMessageEnvelopeMarshallable>\n"
    "\t<message type=\"IPCMessageMarshallable\">\n"
    "\t\t<IPCConnectMarshallable>\n"
    "\t\t\t<connectionID type=String>42</connectionID>\n"
    "\t\t</IPCConnectMarshallable>\n"
    "\t</message>\n"
    "</IPCMessageEnvelopeMarshallable>\n";

const char kResponseText[] =
    "<DLPResponseMarshallable>\n"
    "\t<requestID type=int>7</requestID>\n"
    "\t<action type=int>1</action>\n"
    "\t<errorCode type=int>0</errorCode>\n"
    "</DLPResponseMarshallable>\n";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome inspect(const std::vector<std::string>& args, const std::string& stdinBytes = "") {
    std::istringstream in(stdinBytes);
    std::ostringstream out;
    std::ostringstream err;
    const int status = InspectCommand::run(args, in, out, err);
    return Outcome{status, out.str(), err.str()};
}

std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string hexArg(const Bytes& bytes) {
    return quarl_test::toHex(bytes);
}

// A folder of its own for each test, removed at the end.
class InspectCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("dlp-inspect-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string writeFile(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(file.good());
        return path.string();
    }
    // Writes `data` masked as a content file with `key`.
    std::string writeContent(const std::string& name, std::string data, const Bytes& key) {
        quarl_dlp::ContentMask(key).apply(reinterpret_cast<uint8_t*>(data.data()), data.size(), 0);
        return writeFile(name, data);
    }

    fs::path dir_;
};

TEST_F(InspectCommandTest, DecodesTheDocumentedByteExamplesToModelText) {
    struct Case {
        const char* name;
        std::string hex;
        const char* text;
    };
    const Case cases[] = {
        {"68-byte envelope with a connect message", kEnvelope68, kConnect42Text},
        {"74-byte response on its own", kResponse74, kResponseText},
        {"envelope without a message",
         "01 41 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 02 00 37",
         "<IPCMessageEnvelopeMarshallable>\n"
         "\t<message type=\"IPCMessageMarshallable\">\n"
         "\t</message>\n"
         "</IPCMessageEnvelopeMarshallable>\n"},
        {"lower-case digits without blanks",
         "00f8ffffffffffffffff00989680000000380007ffffffffffffffff00000000"
         "0002ffffffffffffffff000000070002ffffffffffffffff00000001"
         "000200989680ffffffff00000000",
         kResponseText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = inspect({"message", c.hex});
        EXPECT_EQ(run.status, InspectCommand::kExitOk) << run.err;
        EXPECT_EQ(run.out, c.text);
        EXPECT_EQ(run.err, "");
    }
    // The table pasted as separate arguments reads the same.
    std::vector<std::string> args{"message"};
    std::istringstream words(kEnvelope68);
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    EXPECT_EQ(inspect(args).out, kConnect42Text);
}

TEST_F(InspectCommandTest, FramesOfEveryMessageTypeRoundTripToTheirModelText) {
    const std::string open =
        "<IPCMessageEnvelopeMarshallable>\n\t<message type=\"IPCMessageMarshallable\">\n";
    const std::string close = "\t</message>\n</IPCMessageEnvelopeMarshallable>\n";
    struct Case {
        std::unique_ptr<IPCMessageMarshallable> message;
        std::string inner;  // the message's model text at indent 2
    };
    std::vector<Case> cases;

    auto connect = std::make_unique<IPCConnectMarshallable>();
    connect->setConnectionID(L"42");
    cases.push_back({std::move(connect),
                     "\t\t<IPCConnectMarshallable>\n"
                     "\t\t\t<connectionID type=String>42</connectionID>\n"
                     "\t\t</IPCConnectMarshallable>\n"});
    auto disconnect = std::make_unique<IPCDisconnectMarshallable>();
    disconnect->setConnectionID(L"7");
    cases.push_back({std::move(disconnect),
                     "\t\t<IPCDisconnectMarshallable>\n"
                     "\t\t\t<connectionID type=String>7</connectionID>\n"
                     "\t\t</IPCDisconnectMarshallable>\n"});
    auto openSession = std::make_unique<DLPOpenSessionMarshallable>();
    openSession->setRequestID(12345);
    cases.push_back({std::move(openSession),
                     "\t\t<DLPOpenSessionMarshallable>\n"
                     "\t\t</DLPOpenSessionMarshallable>\n"});
    auto closeSession = std::make_unique<DLPCloseSessionMarshallable>();
    closeSession->setSessionID(L"session-1");
    cases.push_back({std::move(closeSession),
                     "\t\t<DLPCloseSessionMarshallable>\n"
                     "\t\t</DLPCloseSessionMarshallable>\n"});
    auto request = std::make_unique<DLPBrowserRequestMarshallable>();
    request->setRequestID(-2);
    request->setSessionID(L"session-1");
    request->setURL(L"https://example.test/upload");
    auto content = std::make_unique<DLPContentMarshallable>();
    content->setContentName(L"HTTP-DATA");
    content->setContentPath(L"C:\\temp\\DLP1.tmp");
    content->setKey(L"0A1B2C3D");
    content->setIsComplete(true);
    request->setContent(std::move(content));
    cases.push_back({std::move(request),
                     "\t\t<DLPBrowserRequestMarshallable>\n"
                     "\t\t\t<URL type=String>https://example.test/upload</URL>\n"
                     "\t\t\t<content type=\"DLPContentMarshallable\">\n"
                     "\t\t\t\t<DLPContentMarshallable>\n"
                     "\t\t\t\t\t<key type=String>0A1B2C3D</key>\n"
                     "\t\t\t\t\t<isComplete type=boolean>1</isComplete>\n"
                     "\t\t\t\t</DLPContentMarshallable>\n"
                     "\t\t\t</content>\n"
                     "\t\t</DLPBrowserRequestMarshallable>\n"});
    auto sessionResponse = std::make_unique<DLPOpenSessionResponseMarshallable>();
    sessionResponse->setRequestID(12345);
    sessionResponse->setSessionID(L"session-1");
    cases.push_back({std::move(sessionResponse),
                     "\t\t<DLPOpenSessionResponseMarshallable>\n"
                     "\t\t\t<requestId type=int>12345</requestId>\n"
                     "\t\t\t<SessionId type=String>session-1</SessionId>\n"
                     "\t\t</DLPOpenSessionResponseMarshallable>\n"});
    auto response = std::make_unique<DLPResponseMarshallable>();
    response->setRequestID(-7);
    response->setAction(1);
    response->setErrorCode(3);
    cases.push_back({std::move(response),
                     "\t\t<DLPResponseMarshallable>\n"
                     "\t\t\t<requestID type=int>-7</requestID>\n"
                     "\t\t\t<action type=int>1</action>\n"
                     "\t\t\t<errorCode type=int>3</errorCode>\n"
                     "\t\t</DLPResponseMarshallable>\n"});
    auto configuration = std::make_unique<DLPConfigurationMarshallable>();
    configuration->setKey(L"0A1B2C3D");
    configuration->setFileDirectory(L"%TEMP%\\dlp");
    cases.push_back({std::move(configuration),
                     "\t\t<DLPConfigurationMarshallable>\n"
                     "\t\t\t<key type=String>0A1B2C3D</key>\n"
                     "\t\t\t<fileDirectory type=String>%TEMP%\\dlp</fileDirectory>\n"
                     "\t\t</DLPConfigurationMarshallable>\n"});
    auto browserConfiguration = std::make_unique<DLPBrowserConfigurationMarshallable>();
    browserConfiguration->setInstallDirectoryPath(L"C:\\Program Files\\Agent");
    cases.push_back({std::move(browserConfiguration),
                     "\t\t<DLPBrowserConfigurationMarshallable>\n"
                     "\t\t\t<InstallDirectoryPath type=String>C:\\Program "
                     "Files\\Agent</InstallDirectoryPath>\n"
                     "\t\t</DLPBrowserConfigurationMarshallable>\n"});
    auto statement = std::make_unique<IPCLogStatementMarshallable>();
    statement->setLoggerName(L"Firefox.FirefoxClient");
    statement->setLogLevel(6);
    statement->setProcessID(-4242);
    statement->setThreadID(5000000000LL);
    statement->setLogMessage(L"Message : Write failure");
    statement->setLogSourceFileInfo(true);
    statement->setSourceFile(L"HTTPChannel.cpp");
    statement->setLineNumber(311);
    cases.push_back({std::move(statement),
                     "\t\t<IPCLogStatementMarshallable>\n"
                     "\t\t\t<loggerName type=String>Firefox.FirefoxClient</loggerName>\n"
                     "\t\t\t<logLevel type=int>6</logLevel>\n"
                     "\t\t\t<processID type=long>-4242</processID>\n"
                     "\t\t\t<threadID type=long>5000000000</threadID>\n"
                     "\t\t\t<logMessage type=String>Message : Write failure</logMessage>\n"
                     "\t\t\t<logSourceFileInfo type=boolean>1</logSourceFileInfo>\n"
                     "\t\t\t<sourceFile type=String>HTTPChannel.cpp</sourceFile>\n"
                     "\t\t\t<lineNumber type=int>311</lineNumber>\n"
                     "\t\t</IPCLogStatementMarshallable>\n"});
    cases.push_back({std::make_unique<IPCLoggingConfigRequestMarshallable>(),
                     "\t\t<IPCLoggingConfigRequestMarshallable>\n"
                     "\t\t</IPCLoggingConfigRequestMarshallable>\n"});
    auto levels = std::make_unique<IPCLoggingConfigMarshallable>();
    levels->addLoggerLevel(L"Firefox.FirefoxClient", 5);
    levels->addLoggerLevel(L"DefaultLevel", 1);
    cases.push_back({std::move(levels),
                     "\t\t<IPCLoggingConfigMarshallable>\n"
                     "\t\t\t<loggerLevels "
                     "type=\"MarshallableCollection<IPCLoggerLevelMarshallable>\">\n"
                     "\t\t\t\t<IPCLoggerLevelMarshallable>\n"
                     "\t\t\t\t\t<loggerName type=String>Firefox.FirefoxClient</loggerName>\n"
                     "\t\t\t\t\t<logLevel type=int>5</logLevel>\n"
                     "\t\t\t\t</IPCLoggerLevelMarshallable>\n"
                     "\t\t\t\t<IPCLoggerLevelMarshallable>\n"
                     "\t\t\t\t\t<loggerName type=String>DefaultLevel</loggerName>\n"
                     "\t\t\t\t\t<logLevel type=int>1</logLevel>\n"
                     "\t\t\t\t</IPCLoggerLevelMarshallable>\n"
                     "\t\t\t</loggerLevels>\n"
                     "\t\t</IPCLoggingConfigMarshallable>\n"});

    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string expected = open + cases[i].inner + close;
        SCOPED_TRACE(expected);
        const std::unique_ptr<SendPipeMessage> frame =
            IPCEnvelopeCodec::encode(std::move(cases[i].message));
        const std::string bytes(reinterpret_cast<const char*>(frame->data()), frame->length());
        // Every other case through the standard input.
        const Outcome run = (i % 2 == 0)
                                ? inspect({"frame", writeFile("frame" + std::to_string(i), bytes)})
                                : inspect({"frame", "-"}, bytes);
        EXPECT_EQ(run.status, InspectCommand::kExitOk) << run.err;
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        // The payload alone, as hex, gives the same text.
        const Outcome payload =
            inspect({"message", hexArg(Bytes(bytes.begin() + 10, bytes.end()))});
        EXPECT_EQ(payload.out, expected);
    }
}

// The 68-byte envelope in a frame whose random bytes are 10 20 30 40 50.
Bytes frame78() {
    Bytes frame = fromHex("10 20 30 40 50");
    const Bytes payload = fromHex(kEnvelope68);
    for (size_t i = 0; i < 5; ++i) {
        frame.push_back(static_cast<uint8_t>(frame[i] ^ payload[i]));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

TEST_F(InspectCommandTest, RejectsTruncatedInputNamingTheOffset) {
    const Bytes envelope = fromHex(kEnvelope68);
    struct Case {
        size_t cut;
        const char* error;
    };
    const Case messageCuts[] = {
        {0, "error at offset 0: no bytes to decode"},
        {1, "error at offset 0: position is not less than limit (the input ends at offset 1)"},
        {17, "error at offset 0: position is not less than limit (the input ends at offset 17)"},
        {18,
         "error at offset 0: position exceeds limit (the length at offset 14 puts the object's "
         "end at offset 68; the input ends at offset 18)"},
        {50,
         "error at offset 0: position exceeds limit (the length at offset 14 puts the object's "
         "end at offset 68; the input ends at offset 50)"},
        {67,
         "error at offset 0: position exceeds limit (the length at offset 14 puts the object's "
         "end at offset 68; the input ends at offset 67)"},
    };
    for (const Case& c : messageCuts) {
        SCOPED_TRACE(c.cut);
        const Outcome run =
            inspect({"message", hexArg(Bytes(envelope.begin(), envelope.begin() + c.cut))});
        EXPECT_EQ(run.status, InspectCommand::kExitBadInput);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("dlp-inspect: ") + c.error + "\n");
    }

    const Bytes frame = frame78();
    const Case frameCuts[] = {
        {0, "error at offset 0: the frame ends inside its 10-byte header"},
        {9, "error at offset 9: the frame ends inside its 10-byte header"},
        {10, "error at offset 10: the frame has no payload after its 10-byte header"},
        {14, "error at offset 14: the frame ends before the 5 payload bytes that its header masks"},
        {15, "error at offset 10: position is not less than limit (the input ends at offset 15)"},
        {40,
         "error at offset 10: position exceeds limit (the length at offset 24 puts the object's "
         "end at offset 78; the input ends at offset 40)"},
        {77,
         "error at offset 10: position exceeds limit (the length at offset 24 puts the object's "
         "end at offset 78; the input ends at offset 77)"},
    };
    for (const Case& c : frameCuts) {
        SCOPED_TRACE(c.cut);
        const Outcome run =
            inspect({"frame", "-"}, asText(Bytes(frame.begin(), frame.begin() + c.cut)));
        EXPECT_EQ(run.status, InspectCommand::kExitBadInput);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("dlp-inspect: ") + c.error + "\n");
    }
    EXPECT_EQ(inspect({"frame", "-"}, asText(frame)).out, kConnect42Text);
}

TEST_F(InspectCommandTest, NamesTheOffsetOfMalformedBytesInsideTheInput) {
    struct Case {
        const char* name;
        size_t offset;    // of the bytes changed in the 68-byte envelope
        const char* hex;  // the bytes written there
        size_t size;      // of the input, cut from the end
        const char* error;
    };
    const Case cases[] = {
        {"input cut inside the nested object, the outer length fitting the cut", 17, "20", 50,
         "error at offset 18: position exceeds limit (the input ends at offset 50)"},
        {"string count beyond the input", 63, "40", 68,
         "error at offset 64: position is not less than limit (the input ends at offset 68)"},
        {"negative string count", 60, "80", 68, "error at offset 64: negative string length"},
        {"unregistered nested type code", 18, "01 2C", 68,
         "error at offset 18: Unknown type code: 300"},
        {"unregistered top-level type code", 0, "03 E7", 68,
         "error at offset 0: Unknown type code: 999"},
        {"top-level collection", 0, "00 62", 68,
         "error at offset 0: type code 98 is a collection, which travels only inside a message"},
        {"top-level value type", 0, "00 02", 68,
         "error at offset 0: type code 2 is a value type, not an object"},
        {"negative outer length", 14, "FF", 68, "error at offset 0: negative object length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = fromHex(kEnvelope68);
        const Bytes changed = fromHex(c.hex);
        std::copy(changed.begin(), changed.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        bytes.resize(c.size);
        const Outcome run = inspect({"message", hexArg(bytes)});
        EXPECT_EQ(run.status, InspectCommand::kExitBadInput);
        EXPECT_EQ(run.err, std::string("dlp-inspect: ") + c.error + "\n");
    }
}

TEST_F(InspectCommandTest, RejectsAFrameWhoseHeaderDoesNotMatchItsPayload) {
    struct Case {
        size_t flipped;  // the byte XOR-ed with 0x01
        const char* error;
    };
    const Case cases[] = {
        {0,
         "error at offset 10: the frame header does not match the payload: header bytes 0 and 5 "
         "give 0x00, the payload has 0x01"},
        {7,
         "error at offset 12: the frame header does not match the payload: header bytes 2 and 7 "
         "give 0xFE, the payload has 0xFF"},
        {14,
         "error at offset 14: the frame header does not match the payload: header bytes 4 and 9 "
         "give 0xFF, the payload has 0xFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flipped);
        Bytes frame = frame78();
        frame[c.flipped] ^= 0x01;
        const Outcome run = inspect({"frame", "-"}, asText(frame));
        EXPECT_EQ(run.status, InspectCommand::kExitBadInput);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("dlp-inspect: ") + c.error + "\n");
    }
}

TEST_F(InspectCommandTest, NotesBytesAfterTheObjectAndAPayloadThatIsNoEnvelope) {
    Bytes longer = fromHex(kEnvelope68);
    longer.push_back(0xAA);
    longer.push_back(0xBB);
    const Outcome extra = inspect({"message", hexArg(longer)});
    EXPECT_EQ(extra.status, InspectCommand::kExitOk);
    EXPECT_EQ(extra.out, kConnect42Text);
    EXPECT_EQ(
        extra.err,
        "dlp-inspect: note: 2 bytes after the object's end at offset 68 are not part of it\n");

    const Bytes response = fromHex(kResponse74);
    Bytes frame = fromHex("00 00 00 00 00");
    frame.insert(frame.end(), response.begin(), response.begin() + 5);
    frame.insert(frame.end(), response.begin(), response.end());
    const Outcome bare = inspect({"frame", "-"}, asText(frame));
    EXPECT_EQ(bare.status, InspectCommand::kExitOk);
    EXPECT_EQ(bare.out, kResponseText);
    EXPECT_EQ(bare.err,
              "dlp-inspect: note: the payload is a DLPResponseMarshallable (type code 248), not "
              "an envelope (321); a connection reads every payload as an envelope and would "
              "misread it\n");
}

TEST_F(InspectCommandTest, RejectsBadHexNamingTheCharacter) {
    struct Case {
        std::string hex;
        const char* error;
    };
    const Case cases[] = {
        {"01 4",
         "error at offset 3 of the hex text: odd number of hexadecimal digits: this one "
         "has no partner"},
        {"01 4g", "error at offset 4 of the hex text: 'g' is not a hexadecimal digit"},
        {"0 1", "error at offset 1 of the hex text: a blank splits the two digits of a byte"},
        {"0x41", "error at offset 1 of the hex text: 'x' is not a hexadecimal digit"},
        {"01,41", "error at offset 2 of the hex text: ',' is not a hexadecimal digit"},
        {std::string("01\x01", 3),
         "error at offset 2 of the hex text: byte 0x01 is not a "
         "hexadecimal digit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const Outcome run = inspect({"message", c.hex});
        EXPECT_EQ(run.status, InspectCommand::kExitBadInput);
        EXPECT_EQ(run.err, std::string("dlp-inspect: ") + c.error + "\n");
    }
}

TEST_F(InspectCommandTest, UnmasksContentByFileOffsetAcrossChunks) {
    // Longer than one read chunk, with a key length that does not divide it,
    // so each chunk starts at a different key position.
    std::string data;
    for (size_t i = 0; i < 64 * 1024 * 2 + 7; ++i) {
        data += static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    data += "\r\n\x1A\n";  // bytes a text-mode stream would change
    const Bytes key{0x0A, 0x1B, 0x2C};
    const std::string path = writeContent("content.tmp", data, key);
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"content", path, "--key", "0A1B2C"}},
        {{"content", "--key", "0a1b2c", path}},
        {{"content", path, "--key=0A1b2C"}},
    };
    for (const Case& c : cases) {
        const Outcome run = inspect(c.args);
        EXPECT_EQ(run.status, InspectCommand::kExitOk) << run.err;
        EXPECT_TRUE(run.out == data)
            << "unmasked bytes differ, " << run.out.size() << " of " << data.size();
    }
    // The same from the standard input.
    std::string masked = data;
    quarl_dlp::ContentMask(key).apply(reinterpret_cast<uint8_t*>(masked.data()), masked.size(), 0);
    const Outcome piped = inspect({"content", "-", "--key", "0A1B2C"}, masked);
    EXPECT_EQ(piped.status, InspectCommand::kExitOk) << piped.err;
    EXPECT_TRUE(piped.out == data) << "unmasked bytes from the standard input differ";
    // Without a key the file is as it was written.
    const std::string plain = writeFile("plain.tmp", "GET / HTTP/1.1\r\n");
    EXPECT_EQ(inspect({"content", plain, "--key", ""}).out, "GET / HTTP/1.1\r\n");
}

TEST_F(InspectCommandTest, RejectsBadKeysAndMissingFiles) {
    const std::string path = writeFile("content.tmp", "x");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const std::string missing = (dir_ / "missing.tmp").string();
    const Case cases[] = {
        {{"content", path, "--key", "0G"},
         InspectCommand::kExitBadInput,
         "dlp-inspect: error at offset 1 of the key: 'G' is not a hexadecimal digit\n"},
        {{"http-data", path, "--key", "ABC"},
         InspectCommand::kExitBadInput,
         "dlp-inspect: error at offset 2 of the key: odd number of hexadecimal digits: this one "
         "has no partner\n"},
        {{"content", path, "--key", "AB CD"},
         InspectCommand::kExitBadInput,
         "dlp-inspect: error at offset 2 of the key: byte 0x20 is not a hexadecimal digit\n"},
        {{"content", missing, "--key", "AB"},
         InspectCommand::kExitBadInput,
         "dlp-inspect: error: cannot open " + missing + ": No such file or directory\n"},
        {{"frame", missing},
         InspectCommand::kExitBadInput,
         "dlp-inspect: error: cannot open " + missing + ": No such file or directory\n"},
        {{"content", path},
         InspectCommand::kExitUsage,
         "dlp-inspect: content needs --key HEX (the content's key; --key '' for none)\n"
         "Try 'dlp-inspect --help'.\n"},
        {{"http-data", "--key", "AB"},
         InspectCommand::kExitUsage,
         "dlp-inspect: http-data needs a FILE\nTry 'dlp-inspect --help'.\n"},
        {{"content", path, "--key"},
         InspectCommand::kExitUsage,
         "dlp-inspect: option --key needs a value\nTry 'dlp-inspect --help'.\n"},
        {{"content", path, path, "--key", "AB"},
         InspectCommand::kExitUsage,
         "dlp-inspect: content takes one FILE\nTry 'dlp-inspect --help'.\n"},
        {{"content", path, "--offset", "3"},
         InspectCommand::kExitUsage,
         "dlp-inspect: unknown option --offset\nTry 'dlp-inspect --help'.\n"},
        {{"frame"},
         InspectCommand::kExitUsage,
         "dlp-inspect: frame takes one FILE, or - for the standard input\n"
         "Try 'dlp-inspect --help'.\n"},
        {{"message"},
         InspectCommand::kExitUsage,
         "dlp-inspect: message takes the object's bytes in hexadecimal\n"
         "Try 'dlp-inspect --help'.\n"},
        {{},
         InspectCommand::kExitUsage,
         "dlp-inspect: no command given\nTry 'dlp-inspect --help'.\n"},
        {{"decode"},
         InspectCommand::kExitUsage,
         "dlp-inspect: unknown command decode\nTry 'dlp-inspect --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome run = inspect(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
    }
}

TEST_F(InspectCommandTest, PrintsTheRequestLineHeadersAndBodyOfHttpData) {
    const Bytes key{0x5A, 0x01, 0xC3, 0x7E};
    struct Case {
        const char* name;
        std::string content;
        std::string printed;
    };
    const std::string streamHead =
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n";
    const std::string longValue(100 * 1024, 'v');  // a head longer than one read chunk
    const std::string bigBody(300 * 1024, 'b');
    const Case cases[] = {
        {"get without body", "GET /path?q=1 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n",
         "GET /path?q=1 HTTP/1.1\nHost: h\nAccept: */*\n\n"
         "body: 0 bytes at offset 46, no Content-Type\n"},
        {"form post whose stream holds its own headers",
         "POST /form HTTP/1.1\r\nHost: h\r\n" + streamHead + "a=1&b=2",
         "POST /form HTTP/1.1\nHost: h\n"
         "Content-Type: application/x-www-form-urlencoded\nContent-Length: 7\n\n"
         "body: 7 bytes at offset 100, type application/x-www-form-urlencoded\n"},
        {"json post with the channel's content type and a large body",
         "POST /api HTTP/1.1\r\ncontent-type: application/json\r\n\r\n" + bigBody,
         "POST /api HTTP/1.1\ncontent-type: application/json\n\n"
         "body: 307200 bytes at offset 54, type application/json\n"},
        {"head longer than one read",
         "PUT /x HTTP/1.1\r\nX-Long: " + longValue + "\r\nContent-Type: text/plain\r\n\r\nhi",
         "PUT /x HTTP/1.1\nX-Long: " + longValue +
             "\nContent-Type: text/plain\n\n"
             "body: 2 bytes at offset 102455, type text/plain\n"},
        {"control bytes are shown escaped", "GET /a%20b HTTP/1.1\r\nX-Evil: \x1B[2J\xC3\xA9\r\n",
         "GET /a%20b HTTP/1.1\nX-Evil: \\x1B[2J\\xC3\\xA9\n\n"
         "body: 0 bytes at offset 37, no Content-Type\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeContent("http" + std::to_string(n++), c.content, key);
        const Outcome run = inspect({"http-data", path, "--key", "5A01C37E"});
        EXPECT_EQ(run.status, InspectCommand::kExitOk) << run.err;
        EXPECT_EQ(run.out, c.printed);
        EXPECT_EQ(run.err, "");
        std::string masked = c.content;
        quarl_dlp::ContentMask(key).apply(reinterpret_cast<uint8_t*>(masked.data()), masked.size(),
                                          0);
        EXPECT_EQ(inspect({"http-data", "-", "--key", "5A01C37E"}, masked).out, c.printed);
    }
}

TEST_F(InspectCommandTest, RejectsHttpDataWithABadRequestLineNamingTheOffset) {
    const Bytes key{0x42};
    struct Case {
        std::string content;
        const char* error;
    };
    const Case cases[] = {
        {"", "error at offset 0: the bytes end inside the request method"},
        {"GET / HTTP/1.0\r\nHost: h\r\n", "error at offset 6: the protocol is not HTTP/1.1"},
        {"GET /cut", "error at offset 8: the bytes end before the CR LF of the request line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = writeContent("bad.tmp", c.content, key);
        const Outcome run = inspect({"http-data", path, "--key", "42"});
        EXPECT_EQ(run.status, InspectCommand::kExitBadInput);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("dlp-inspect: ") + c.error + "\n");
    }
    // With a key that is one bit off, every byte is: "FDU!.!IUUQ.0/0" is one
    // token up to the "/" at offset 12.
    const std::string path = writeContent("wrong-key.tmp", "GET / HTTP/1.1\r\n", key);
    const Outcome run = inspect({"http-data", path, "--key", "43"});
    EXPECT_EQ(run.status, InspectCommand::kExitBadInput);
    EXPECT_EQ(run.err,
              "dlp-inspect: error at offset 12: the request method is not followed by a space\n");
}

TEST_F(InspectCommandTest, HelpShowsEveryCommandWithExamples) {
    const Outcome run = inspect({"--help"});
    EXPECT_EQ(run.status, InspectCommand::kExitOk);
    for (const char* part :
         {"frame FILE|-", "message HEX", "content FILE|- --key HEX", "http-data FILE|- --key HEX",
          "Examples:", "--version", "Exit codes", "verdict is block (no error exits 1)"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
    const Outcome version = inspect({"--version"});
    EXPECT_EQ(version.status, InspectCommand::kExitOk);
    EXPECT_EQ(version.out.rfind("dlp-inspect 0.", 0), 0u) << version.out;
    // The first example decodes as it stands.
    const std::string example = "dlp-inspect message ";
    const size_t at = run.out.find(example);
    ASSERT_NE(at, std::string::npos);
    const std::string hex =
        run.out.substr(at + example.size(), run.out.find('\n', at) - at - example.size());
    EXPECT_EQ(inspect({"message", hex}).status, InspectCommand::kExitOk);
}

TEST(PrintableTextTest, EscapesControlCharactersAndJoinsSurrogatePairs) {
    struct Case {
        std::wstring text;
        std::string printed;
    };
    const Case cases[] = {
        {L"plain\ttab\nline", "plain\ttab\nline"},
        {std::wstring(L"a") + wchar_t(0x1B) + L"[2Jb", "a\\x1B[2Jb"},
        {std::wstring(L"cr") + wchar_t(0x0D) + wchar_t(0x7F) + wchar_t(0x9B), "cr\\x0D\\x7F\\x9B"},
        {std::wstring(1, wchar_t(0)), "\\x00"},
        {std::wstring(1, wchar_t(0xE9)) + wchar_t(0x20AC), "\xC3\xA9\xE2\x82\xAC"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        {std::wstring{wchar_t(0xD83D), L'x'}, "\xEF\xBF\xBDx"},
        {std::wstring{wchar_t(0xDE00)}, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrintableText::fromModelText(c.text), c.printed);
    }
    EXPECT_EQ(PrintableText::fromBytes(std::string("a\tb\x7F\x80~", 6)), "a\\x09b\\x7F\\x80~");
}

}  // namespace
