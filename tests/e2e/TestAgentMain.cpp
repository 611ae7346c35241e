// dlp-test-agent: the scriptable test agent as a process of its own, for the
// end-to-end tests of the component inside dlp-browser.
//
//   dlp-test-agent --record FILE --ready-event NAME --stop-event NAME
//                  [--pipe NAME] [--content-dir DIR] [--install-dir DIR]
//                  [--key HEX] [--action N] [--block-if-contains TEXT]
//                  [--delay-ms N] [--drop-mid-scan] [--no-browser-configuration]
//                  [--log-server] [--skip-content] [--lifetime-ms N]
//
// It serves the connector pipe (DLPFFConnectorPipe_1 unless --pipe names
// another), sends its configurations (key, content directory, install
// directory), answers each session with an ID of this run, and answers each
// scan with --action (0 unless given), or 1 when the unmasked content holds
// the --block-if-contains text, after --delay-ms; --drop-mid-scan closes the
// client's pipe instead of answering. Content files are left on disk;
// --skip-content neither reads nor records them (for very large items). With
// --log-server it also serves "IPCLogServer", asking for every level.
//
// Each scan and each log statement is appended to the record file as one
// JSON line as it arrives (before the answer goes out):
//   {"type":"scan","contentName":..,"contentPath":..,"key":..,"isComplete":..,
//    "url":..,"sessionID":..,"sessionIssued":..,"processID":..,
//    "applicationPath":..,"processIsPipeClient":..,"processImagePath":..,
//    "content":"<unmasked bytes, upper-case hex>","action":..}
//   {"type":"log","logger":..,"level":..,"message":..}
// The ready event is set once both pipes serve; the agent stops when the stop
// event is set, or after --lifetime-ms (30000) so that it never outlives a
// test run. Exit status 0, 2 on bad arguments, 3 when a pipe cannot be served.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dlp/DLPFFClient.h"
#include "dlp/HexCodec.h"
#include "tests/dlp/TestAgent.h"
#include "tests/logging/TestLogServer.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_dlp::ScanVerdict;
using quarl_test::TestAgent;

struct Options {
    std::wstring pipe = quarl_dlp::DLPFFClient::connectorPipeName();
    std::wstring record;
    std::wstring readyEvent;
    std::wstring stopEvent;
    std::optional<std::wstring> contentDir;
    std::optional<std::wstring> installDir;
    std::wstring key = L"A1B2C3";
    int32_t action = 0;
    std::string blockIfContains;
    DWORD delayMs = 0;
    bool dropMidScan = false;
    bool noBrowserConfiguration = false;
    bool logServer = false;
    bool skipContent = false;
    DWORD lifetimeMs = 30000;
};

std::wstring widen(const char* text) {
    std::wstring out;
    for (const char* p = text; *p != '\0'; ++p) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    return out;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--drop-mid-scan") {
            o->dropMidScan = true;
        } else if (arg == "--no-browser-configuration") {
            o->noBrowserConfiguration = true;
        } else if (arg == "--log-server") {
            o->logServer = true;
        } else if (arg == "--skip-content") {
            o->skipContent = true;
        } else if (!hasValue) {
            return false;
        } else if (arg == "--pipe") {
            o->pipe = widen(argv[++i]);
        } else if (arg == "--record") {
            o->record = widen(argv[++i]);
        } else if (arg == "--ready-event") {
            o->readyEvent = widen(argv[++i]);
        } else if (arg == "--stop-event") {
            o->stopEvent = widen(argv[++i]);
        } else if (arg == "--content-dir") {
            o->contentDir = widen(argv[++i]);
        } else if (arg == "--install-dir") {
            o->installDir = widen(argv[++i]);
        } else if (arg == "--key") {
            o->key = widen(argv[++i]);
        } else if (arg == "--action") {
            o->action = std::atoi(argv[++i]);
        } else if (arg == "--block-if-contains") {
            o->blockIfContains = argv[++i];
        } else if (arg == "--delay-ms") {
            o->delayMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--lifetime-ms") {
            o->lifetimeMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            return false;
        }
    }
    return !o->record.empty() && !o->readyEvent.empty() && !o->stopEvent.empty();
}

// JSON text of a wide string: ASCII as it is, other code units up to 0xFF as
// \u00XX, anything above as "?".
std::string json(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c <= 0xff) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += '?';
        }
    }
    return out + "\"";
}

std::string json(bool value) {
    return value ? "true" : "false";
}

// Appends JSON lines to the record file, one writer at a time.
class Record {
  public:
    explicit Record(const std::wstring& path) : file_(_wfopen(path.c_str(), L"ab")) {}
    ~Record() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    bool isOpen() const { return file_ != nullptr; }
    void write(const std::string& line) {
        std::lock_guard<std::mutex> lock(lock_);
        std::fputs((line + "\n").c_str(), file_);
        std::fflush(file_);
    }

  private:
    std::mutex lock_;
    FILE* file_;
};

std::wstring processImagePath(DWORD processID) {
    quarl_util::ScopedHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processID));
    if (!process.isValid()) {
        return std::wstring();
    }
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &length)) {
        return std::wstring();
    }
    return std::wstring(path, length);
}

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return !text.empty() && std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr, "dlp-test-agent: bad arguments (see the top of TestAgentMain.cpp)\n");
        return 2;
    }
    Record record(options.record);
    if (!record.isOpen()) {
        std::fprintf(stderr, "dlp-test-agent: cannot open the record file\n");
        return 3;
    }
    // Every session of this run gets this ID, so a scan can prove it names one.
    const std::wstring sessionID =
        L"E2E-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());

    TestAgent* agentPointer = nullptr;  // set before the agent starts serving
    TestAgent::Script script;
    script.configurations = options.noBrowserConfiguration
                                ? TestAgent::Configurations::ClientOnly
                                : TestAgent::Configurations::ClientThenBrowser;
    script.key = options.key;
    if (options.contentDir) {
        script.fileDirectory = options.contentDir;
    }
    if (options.installDir) {
        script.installDirectory = options.installDir;
    }
    script.sessionID = sessionID;
    script.scan = options.dropMidScan ? TestAgent::ScanAnswer::DropConnection
                                      : TestAgent::ScanAnswer::Matching;
    script.keepContent = [](const DLPBrowserRequestMarshallable&) { return true; };
    script.verdict = [&](const DLPBrowserRequestMarshallable& request) {
        std::vector<uint8_t> content;
        std::string line = "{\"type\":\"scan\"";
        if (const DLPContentMarshallable* c = request.getContent()) {
            if (!options.skipContent) {
                content = quarl_test::readContentFile(c->getContentPath(), c->getKey())
                              .value_or(std::vector<uint8_t>());
            }
            line += ",\"contentName\":" + json(c->getContentName());
            line += ",\"contentPath\":" + json(c->getContentPath());
            line += ",\"key\":" + json(c->getKey());
            line += ",\"isComplete\":" + json(c->getIsComplete());
        }
        const ScanVerdict verdict{contains(content, options.blockIfContains) ? 1 : options.action,
                                  0};
        const DWORD processID = static_cast<DWORD>(request.getProcessID());
        bool pipeClient = false;
        for (size_t i = 0; i < agentPointer->peer().clientCount(); ++i) {
            pipeClient = pipeClient || agentPointer->peer().clientProcessId(i) == processID;
        }
        line += ",\"url\":" + json(request.getURL());
        line += ",\"sessionID\":" + json(request.getSessionID());
        line += ",\"sessionIssued\":" + json(request.getSessionID() == sessionID);
        line += ",\"processID\":" + std::to_string(processID);
        line += ",\"applicationPath\":" + json(request.getApplicationPath());
        line += ",\"processIsPipeClient\":" + json(pipeClient);
        line += ",\"processImagePath\":" + json(processImagePath(processID));
        line += ",\"content\":" + json(quarl_dlp::hexEncode(content));
        line += ",\"action\":" + std::to_string(verdict.action) + "}";
        record.write(line);
        if (options.delayMs > 0) {
            Sleep(options.delayMs);
        }
        return verdict;
    };

    TestAgent agent(options.pipe, script);
    agentPointer = &agent;
    if (agent.start() != PipeStatus::Success) {
        std::fprintf(stderr, "dlp-test-agent: cannot serve the connector pipe\n");
        return 3;
    }
    std::unique_ptr<quarl_test::TestLogServer> logServer;
    if (options.logServer) {
        logServer = std::make_unique<quarl_test::TestLogServer>();
        logServer->setConfiguration({{L"DefaultLevel", 0}});
        if (logServer->start() != PipeStatus::Success) {
            std::fprintf(stderr, "dlp-test-agent: cannot serve the log server pipe\n");
            return 3;
        }
    }

    quarl_util::ScopedHandle ready(CreateEventW(nullptr, TRUE, FALSE, options.readyEvent.c_str()));
    quarl_util::ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, options.stopEvent.c_str()));
    if (!ready.isValid() || !stop.isValid()) {
        std::fprintf(stderr, "dlp-test-agent: cannot create its events\n");
        return 3;
    }
    SetEvent(ready.get());
    WaitForSingleObject(stop.get(), options.lifetimeMs);

    agent.stop();
    if (logServer) {
        logServer->stop();
        for (const IPCLogStatementMarshallable& s : logServer->statements()) {
            record.write("{\"type\":\"log\",\"logger\":" + json(s.getLoggerName()) +
                         ",\"level\":" + std::to_string(s.getLogLevel()) +
                         ",\"message\":" + json(s.getLogMessage()) + "}");
        }
    }
    return 0;
}
