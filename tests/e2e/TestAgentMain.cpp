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
// test run. Exit status (util/ExitCode.h): 0, 2 on bad arguments, 3 when the
// record file cannot be opened, 4 when a pipe cannot be served.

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
#include "util/ArgumentParser.h"
#include "util/ExitCode.h"
#include "util/ScopedHandle.h"
#include "util/ToolVersion.h"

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

const char* const kHelp =
    "dlp-test-agent: the scriptable test agent of the end-to-end tests.\n"
    "\n"
    "Usage:\n"
    "  dlp-test-agent --record FILE --ready-event NAME --stop-event NAME\n"
    "                 [--pipe NAME] [--content-dir DIR] [--install-dir DIR]\n"
    "                 [--key HEX] [--action N] [--block-if-contains TEXT]\n"
    "                 [--delay-ms N] [--drop-mid-scan] [--no-browser-configuration]\n"
    "                 [--log-server] [--skip-content] [--lifetime-ms N]\n"
    "  dlp-test-agent --help | --version\n"
    "\n"
    "It serves the connector pipe (DLPFFConnectorPipe_1 unless --pipe names\n"
    "another), answers each scan with --action (0 unless given), or 1 when the\n"
    "unmasked content holds the --block-if-contains text, after --delay-ms;\n"
    "--drop-mid-scan closes the client's pipe instead. Each scan and log\n"
    "statement is one JSON line in the record file. It sets the ready event once\n"
    "it serves and stops on the stop event or after --lifetime-ms (30000).\n"
    "\n";

// A decimal number, or nothing.
std::optional<unsigned long> number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoul(text.c_str(), nullptr, 10);
}

// The option table; `numbers` collects the numeric values to check.
quarl_util::ArgumentParser<std::string> optionTable(
    Options* o, std::vector<std::pair<std::string, std::string>>& numbers) {
    quarl_util::ArgumentParser<std::string> parser;
    auto text = [&parser](const char* name, std::wstring* field) {
        parser.value(name, [field](const std::string& v) { *field = widen(v.c_str()); });
    };
    auto numeric = [&parser, &numbers](const char* name) {
        parser.value(name,
                     [&numbers, name](const std::string& v) { numbers.emplace_back(name, v); });
    };
    parser.flag("--drop-mid-scan", [o] { o->dropMidScan = true; });
    parser.flag("--no-browser-configuration", [o] { o->noBrowserConfiguration = true; });
    parser.flag("--log-server", [o] { o->logServer = true; });
    parser.flag("--skip-content", [o] { o->skipContent = true; });
    text("--pipe", &o->pipe);
    text("--record", &o->record);
    text("--ready-event", &o->readyEvent);
    text("--stop-event", &o->stopEvent);
    text("--key", &o->key);
    parser.value("--content-dir", [o](const std::string& v) { o->contentDir = widen(v.c_str()); });
    parser.value("--install-dir", [o](const std::string& v) { o->installDir = widen(v.c_str()); });
    parser.value("--block-if-contains", [o](const std::string& v) { o->blockIfContains = v; });
    numeric("--action");
    numeric("--delay-ms");
    numeric("--lifetime-ms");
    return parser;
}

// The numeric options' values into `o`; false with `error` for one that is
// not a number.
bool takeNumbers(const std::vector<std::pair<std::string, std::string>>& numbers, Options* o,
                 std::string& error) {
    for (const auto& [name, text] : numbers) {
        const std::optional<unsigned long> value = number(text);
        if (!value) {
            error = "option " + name + " takes a decimal number, not \"" + text + "\"";
            return false;
        }
        if (name == "--action") {
            o->action = static_cast<int32_t>(*value);
        } else if (name == "--delay-ms") {
            o->delayMs = static_cast<DWORD>(*value);
        } else {
            o->lifetimeMs = static_cast<DWORD>(*value);
        }
    }
    return true;
}

bool parse(int argc, char** argv, Options* o, std::string& error) {
    std::vector<std::pair<std::string, std::string>> numbers;
    quarl_util::ArgumentParser<std::string> parser = optionTable(o, numbers);
    if (!parser.parse(std::vector<std::string>(argv + 1, argv + argc), error) ||
        !takeNumbers(numbers, o, error)) {
        return false;
    }
    if (!parser.operands().empty()) {
        error = "unexpected argument \"" + parser.operands().front() + "\"";
        return false;
    }
    if (o->record.empty() || o->readyEvent.empty() || o->stopEvent.empty()) {
        error = "--record, --ready-event and --stop-event are needed";
        return false;
    }
    return true;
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

// --help and --version answer whatever else is given: their exit code, or
// nothing when neither was.
std::optional<int> answersAlone(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            std::fputs(quarl_util::exitCodeHelp(), stdout);
            return quarl_util::kExitOk;
        }
        if (arg == "--version") {
            std::printf("dlp-test-agent %s\n", quarl_util::projectVersion());
            return quarl_util::kExitOk;
        }
    }
    return std::nullopt;
}

// The record line of one scan request, with the content it read.
std::string scanLine(const DLPBrowserRequestMarshallable& request, const Options& options,
                     const std::wstring& sessionID, TestAgent& agent,
                     std::vector<uint8_t>& content) {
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
    const DWORD processID = static_cast<DWORD>(request.getProcessID());
    bool pipeClient = false;
    for (size_t i = 0; i < agent.peer().clientCount(); ++i) {
        pipeClient = pipeClient || agent.peer().clientProcessId(i) == processID;
    }
    line += ",\"url\":" + json(request.getURL());
    line += ",\"sessionID\":" + json(request.getSessionID());
    line += ",\"sessionIssued\":" + json(request.getSessionID() == sessionID);
    line += ",\"processID\":" + std::to_string(processID);
    line += ",\"applicationPath\":" + json(request.getApplicationPath());
    line += ",\"processIsPipeClient\":" + json(pipeClient);
    line += ",\"processImagePath\":" + json(processImagePath(processID));
    line += ",\"content\":" + json(quarl_dlp::hexEncode(content));
    return line;
}

// The agent's script from the options: every scan recorded, and answered
// with the options' action (block when the content holds blockIfContains).
TestAgent::Script scriptFor(const Options& options, const std::wstring& sessionID, Record& record,
                            TestAgent* const& agent) {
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
    script.verdict = [&options, sessionID, &record,
                      &agent](const DLPBrowserRequestMarshallable& request) {
        std::vector<uint8_t> content;
        std::string line = scanLine(request, options, sessionID, *agent, content);
        const ScanVerdict verdict{contains(content, options.blockIfContains) ? 1 : options.action,
                                  0};
        line += ",\"action\":" + std::to_string(verdict.action) + "}";
        record.write(line);
        if (options.delayMs > 0) {
            Sleep(options.delayMs);
        }
        return verdict;
    };
    return script;
}

// What the log server received, one record line each.
void recordStatements(const quarl_test::TestLogServer& logServer, Record& record) {
    for (const IPCLogStatementMarshallable& s : logServer.statements()) {
        record.write("{\"type\":\"log\",\"logger\":" + json(s.getLoggerName()) +
                     ",\"level\":" + std::to_string(s.getLogLevel()) +
                     ",\"message\":" + json(s.getLogMessage()) + "}");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = answersAlone(argc, argv)) {
        return *answered;
    }
    Options options;
    std::string error;
    if (!parse(argc, argv, &options, error)) {
        std::fprintf(stderr, "dlp-test-agent: %s\nTry 'dlp-test-agent --help'.\n", error.c_str());
        return quarl_util::kExitUsage;
    }
    Record record(options.record);
    if (!record.isOpen()) {
        std::fprintf(stderr, "dlp-test-agent: cannot open the record file\n");
        return quarl_util::kExitBadInput;
    }
    // Every session of this run gets this ID, so a scan can prove it names one.
    const std::wstring sessionID =
        L"E2E-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
    TestAgent* agentPointer = nullptr;  // set before the agent starts serving
    TestAgent agent(options.pipe, scriptFor(options, sessionID, record, agentPointer));
    agentPointer = &agent;
    if (agent.start() != PipeStatus::Success) {
        std::fprintf(stderr, "dlp-test-agent: cannot serve the connector pipe\n");
        return quarl_util::kExitUnavailable;
    }
    std::unique_ptr<quarl_test::TestLogServer> logServer;
    if (options.logServer) {
        logServer = std::make_unique<quarl_test::TestLogServer>();
        logServer->setConfiguration({{L"DefaultLevel", 0}});
        if (logServer->start() != PipeStatus::Success) {
            std::fprintf(stderr, "dlp-test-agent: cannot serve the log server pipe\n");
            return quarl_util::kExitUnavailable;
        }
    }

    quarl_util::ScopedHandle ready(CreateEventW(nullptr, TRUE, FALSE, options.readyEvent.c_str()));
    quarl_util::ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, options.stopEvent.c_str()));
    if (!ready.isValid() || !stop.isValid()) {
        std::fprintf(stderr, "dlp-test-agent: cannot create its events\n");
        return quarl_util::kExitUnavailable;
    }
    SetEvent(ready.get());
    WaitForSingleObject(stop.get(), options.lifetimeMs);

    agent.stop();
    if (logServer) {
        logServer->stop();
        recordStatements(*logServer, record);
    }
    return 0;
}
