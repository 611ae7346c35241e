// Writes the seed corpus of the dlp-inspect fuzzer into a folder: envelopes
// of each pipe's messages, bare and framed, a message on its own, the hex text
// of an envelope, and HTTP-DATA contents: makeseeds_inspect DIR

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPContentMarshallable.h"
#include "dlp/DLPResponseMarshallable.h"
#include "fuzz/SeedFile.h"
#include "ipc/CryptoMessageHeader.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/SendPipeMessage.h"
#include "logging/IPCLogStatementMarshallable.h"
#include "logging/IPCLoggingConfigMarshallable.h"
#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallingBuffer.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallingBuffer;

std::vector<uint8_t> encode(Marshallable& object) {
    ByteBuffer buffer = ByteBuffer::allocate(256);
    MarshallingBuffer out(buffer);
    object.marshal(&out);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.position());
}

bool write(const std::string& path, const std::string& bytes) {
    return quarl_fuzz::writeSeedFile(path, bytes);
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    return write(path, std::string(bytes.begin(), bytes.end()));
}

// The message in an envelope, bare as `name` and framed as `name`-frame.
bool writeEnvelope(const std::string& dir, const std::string& name,
                   std::unique_ptr<IPCMessageMarshallable> message) {
    IPCMessageEnvelopeMarshallable envelope(std::move(message));
    const std::vector<uint8_t> payload = encode(envelope);
    const std::array<uint8_t, CryptoMessageHeader::kHalfLength> r = {0x10, 0x20, 0x30, 0x40, 0x50};
    SendPipeMessage frame(payload.data(), payload.size(), CryptoMessageHeader::createForTesting(r));
    return write(dir + name, payload) &&
           write(dir + name + "-frame",
                 std::vector<uint8_t>(frame.data(), frame.data() + frame.length()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";

    auto connect = std::make_unique<IPCConnectMarshallable>();
    connect->setConnectionID(L"42");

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

    auto statement = std::make_unique<IPCLogStatementMarshallable>();
    statement->setLoggerName(L"Firefox.FirefoxClient");
    statement->setLogLevel(6);
    statement->setProcessID(4242);
    statement->setLogMessage(L"Message : Write failure");
    statement->setLogSourceFileInfo(true);
    statement->setSourceFile(L"HTTPChannel.cpp");
    statement->setLineNumber(311);

    auto levels = std::make_unique<IPCLoggingConfigMarshallable>();
    levels->addLoggerLevel(L"Firefox.FirefoxClient", 5);
    levels->addLoggerLevel(L"DefaultLevel", 1);

    DLPResponseMarshallable response;
    response.setRequestID(7);
    response.setAction(1);
    response.setErrorCode(0);

    const std::string envelopeHex =
        "01 41 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 32 "
        "01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 20 "
        "00 07 FF FF FF FF FF FF FF FF 00 00 00 00 "
        "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 34 00 32";

    const bool ok =
        writeEnvelope(dir, "connect", std::move(connect)) &&
        writeEnvelope(dir, "browser-request", std::move(request)) &&
        writeEnvelope(dir, "log-statement", std::move(statement)) &&
        writeEnvelope(dir, "logging-config", std::move(levels)) &&
        write(dir + "response", encode(response)) && write(dir + "connect-hex", envelopeHex) &&
        write(dir + "http-get",
              std::string("GET /path?q=1 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n")) &&
        write(
            dir + "http-form",
            std::string("POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2")) &&
        write(dir + "http-json", std::string("POST /api HTTP/1.1\r\ncontent-type: "
                                             "application/json\r\n\r\n{\"k\":\"AKIA\"}"));
    if (!ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
