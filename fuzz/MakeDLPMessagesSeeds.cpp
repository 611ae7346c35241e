// Writes one valid envelope per scan message into a folder, as the seed corpus
// of the scan message fuzzer: makeseeds_dlp_messages DIR

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dlp/DLPBrowserConfigurationMarshallable.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPConfigurationMarshallable.h"
#include "dlp/DLPContentMarshallable.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/DLPOpenSessionResponseMarshallable.h"
#include "dlp/DLPResponseMarshallable.h"
#include "fuzz/SeedFile.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallingBuffer.h"
#include "util/Date.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallingBuffer;

// Takes ownership of the message and hands it to the envelope, so the caller's pointer is null
// afterwards. The envelope is marshalled into memory first, and the file is written from the
// finished bytes in one call.
bool write(const std::string& path, std::unique_ptr<IPCMessageMarshallable> message) {
    IPCMessageEnvelopeMarshallable envelope(std::move(message));
    ByteBuffer buffer = ByteBuffer::allocate(256);
    MarshallingBuffer out(buffer);
    envelope.marshal(&out);
    // The writer advances the position of the buffer it was given, so after marshalling the
    // position is the encoded length. Writing the 256 bytes allocated instead would give the seed
    // the wrong size.
    return quarl_fuzz::writeSeedFile(path, buffer.data(), static_cast<size_t>(buffer.position()));
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] counts too, so 2 means exactly one folder argument. Exit codes: 2 for wrong usage, 1
    // for a failed write, 0 when every seed is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // The slash lets file names be appended directly: "seeds" gives "seeds/response".
    const std::string dir = std::string(argv[1]) + "/";

    auto configuration = std::make_unique<DLPConfigurationMarshallable>();
    configuration->setKey(L"0A1B2C3D");
    configuration->setFileDirectory(L"%TEMP%\\dlp");

    auto browserConfiguration = std::make_unique<DLPBrowserConfigurationMarshallable>();
    browserConfiguration->setInstallDirectoryPath(L"C:\\Program Files\\Agent");

    auto sessionResponse = std::make_unique<DLPOpenSessionResponseMarshallable>();
    sessionResponse->setRequestID(12345);
    sessionResponse->setSessionID(L"session-1");

    auto verdict = std::make_unique<DLPResponseMarshallable>();
    verdict->setRequestID(7);
    verdict->setAction(1);
    verdict->setErrorCode(3);

    auto open = std::make_unique<DLPOpenSessionMarshallable>();
    open->setRequestID(12345);

    auto close = std::make_unique<DLPCloseSessionMarshallable>();
    close->setSessionID(L"session-1");

    auto request = std::make_unique<DLPBrowserRequestMarshallable>();
    request->setRequestID(-2);
    request->setSessionID(L"session-1");
    // A fixed time, not the clock, so the seed does not depend on when the tool runs.
    request->setRequestTime(quarl_util::Date(1700000000000LL));
    request->setApplicationPath(L"C:\\browser.exe");
    request->setProcessID(4242);
    request->setUserName(L"user");
    request->setDomainName(L"DOMAIN");
    request->setURL(L"https://example.test/upload");
    auto content = std::make_unique<DLPContentMarshallable>();
    content->setContentName(L"HTTP-DATA");
    content->setContentPath(L"C:\\temp\\DLP1.tmp");
    content->setKey(L"0A1B2C3D");
    content->setIsComplete(true);
    // The request owns the content from here on; `content` is null, so its fields must be set
    // above.
    request->setContent(std::move(content));

    // && stops at the first failure: seeds already written stay in the folder and later ones are
    // not attempted. Each name must differ, or one seed would replace another.
    const bool ok =
        write(dir + "configuration", std::move(configuration)) &&
        write(dir + "browser-configuration", std::move(browserConfiguration)) &&
        write(dir + "open-session-response", std::move(sessionResponse)) &&
        write(dir + "response", std::move(verdict)) &&
        write(dir + "open-session", std::move(open)) &&
        write(dir + "close-session", std::move(close)) &&
        write(dir + "browser-request", std::move(request)) &&
        write(dir + "browser-request-default", std::make_unique<DLPBrowserRequestMarshallable>());
    if (!ok) {
        // Names the folder argument, not the seed that failed.
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
