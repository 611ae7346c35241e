#include "host/CommandLine.h"

#include <utility>

#include "host/FileBytes.h"
#include "host/FileInputStream.h"
#include "host/HostURI.h"
#include "util/ArgumentParser.h"
#include "util/ExitCode.h"
#include "xpcom/nsCOMPtr.h"

namespace quarl_host {

namespace {

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

using Parser = quarl_util::ArgumentParser<std::string>;

// The host's own options, which a script line may not give.
const char* const kHostOptions[] = {"--module", "--network", "--pin", "--script"};

// What the request options gave, before it is checked.
struct RequestDraft {
    bool sync = false;
    std::vector<std::string> headers;                  // "Name: value" as given
    std::vector<std::pair<bool, std::string>> bodies;  // (from a file, the text or file)
};

// The request options: one table for the command line and script lines.
void addRequestOptions(Parser& parser, RequestDraft& draft) {
    parser.flag("--sync", [&draft] { draft.sync = true; });
    parser.value(
        "--header", [&draft](const std::string& v) { draft.headers.push_back(v); },
        Parser::Repeat::kMany);
    parser.value(
        "--body", [&draft](const std::string& v) { draft.bodies.emplace_back(false, v); },
        Parser::Repeat::kMany);
    parser.value(
        "--body-file", [&draft](const std::string& v) { draft.bodies.emplace_back(true, v); },
        Parser::Repeat::kMany);
}

// One "Name: value" header, or a UsageError.
std::pair<std::string, std::string> parseHeader(const std::string& header,
                                                const std::string& where) {
    const size_t colon = header.find(':');
    const std::string name = colon == std::string::npos ? "" : trim(header.substr(0, colon));
    if (name.empty() || name.find_first_of(" \t") != std::string::npos) {
        throw UsageError(where + "bad header \"" + header + "\": expected \"Name: value\"");
    }
    return {name, trim(header.substr(colon + 1))};
}

// The body of the draft into `request`: one at most, a body file that opens.
void takeBody(const RequestDraft& draft, RequestSpec& request, const std::string& where) {
    if (draft.bodies.size() > 1) {
        throw UsageError(where + "give one body only (--body or --body-file, once)");
    }
    if (draft.bodies.empty()) {
        return;
    }
    const auto& [fromFile, value] = draft.bodies.front();
    if (!fromFile) {
        request.body = value;
        return;
    }
    nsCOMPtr<FileInputStream> stream;
    std::string error;
    if (!FileInputStream::open(value, getter_AddRefs(stream), &error)) {
        throw InputFileError(where + "cannot read body file '" + value + "': " + error);
    }
    request.bodyFile = value;
}

// The checked request of a draft and its operands (METHOD URL).
RequestSpec finishRequest(const RequestDraft& draft, const std::vector<std::string>& operands,
                          const std::string& where) {
    RequestSpec request;
    request.sync = draft.sync;
    for (const std::string& header : draft.headers) {
        request.headers.push_back(parseHeader(header, where));
    }
    takeBody(draft, request, where);
    if (operands.size() != 2) {
        throw UsageError(where + "expected METHOD URL, got " + std::to_string(operands.size()) +
                         (operands.size() == 1 ? " word" : " words"));
    }
    request.method = operands[0];
    request.url = operands[1];
    if (request.method.empty()) {
        throw UsageError(where + "empty METHOD");
    }
    HostURI::Parts parts;
    std::string error;
    if (!HostURI::parse(request.url, &parts, &error)) {
        throw UsageError(where + "bad URL: " + error);
    }
    return request;
}

// The host options' values, before they are checked.
struct HostDraft {
    std::optional<std::string> network;
    std::optional<std::string> pin;
    std::optional<std::string> script;
};

void addHostOptions(Parser& parser, HostOptions& options, HostDraft& draft) {
    parser.value("--module", [&options](const std::string& v) { options.modulePath = v; });
    parser.value("--network", [&draft](const std::string& v) { draft.network = v; });
    parser.value("--pin", [&draft](const std::string& v) { draft.pin = v; });
    parser.value("--script", [&draft](const std::string& v) { draft.script = v; });
}

// --network and --pin into `options`: known values, a pin only for WinHTTP.
void takeNetwork(const HostDraft& draft, HostOptions& options) {
    if (draft.network == "winhttp") {
        options.network = NetworkKind::kWinHttp;
    } else if (draft.network && *draft.network != "memory") {
        throw UsageError("unknown network \"" + *draft.network + "\": expected memory or winhttp");
    }
    if (!draft.pin) {
        return;
    }
    std::string error;
    options.pin = quarl_util::CertificatePin::parse(*draft.pin, &error);
    if (!options.pin) {
        throw UsageError("bad --pin: " + error);
    }
    if (options.network != NetworkKind::kWinHttp) {
        throw UsageError("--pin needs --network winhttp");
    }
}

// Each script line's request, in order; the first bad line throws.
std::vector<RequestSpec> readScript(const std::string& script) {
    std::string text;
    std::string error;
    if (!FileBytes::read(script, &text, &error)) {
        throw InputFileError("cannot read script '" + script + "': " + error);
    }
    std::vector<RequestSpec> requests;
    size_t lineNumber = 0;
    size_t start = 0;
    // A UTF-8 byte order mark, as some editors write, is not part of the first line.
    if (text.compare(0, 3, "\xef\xbb\xbf") == 0) {
        start = 3;
    }
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string content = trim(line);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        const std::string where =
            "script '" + script + "' line " + std::to_string(lineNumber) + ": ";
        std::vector<std::string> words;
        try {
            words = CommandLine::splitWords(content);
        } catch (const UsageError& e) {
            throw UsageError(where + e.what());
        }
        requests.push_back(CommandLine::parseRequest(words, where));
    }
    return requests;
}

}  // namespace

std::string CommandLine::helpText() {
    std::string text = R"(Usage:
  dlp-browser [HOST OPTIONS] [--sync] [--header "Name: value"]...
              [--body TEXT | --body-file FILE] METHOD URL
  dlp-browser [HOST OPTIONS] --script FILE
  dlp-browser --help | --version
  HOST OPTIONS: [--module PATH] [--network memory|winhttp] [--pin SHA256]

A browser host for component modules. It registers its own http and https
protocol handlers under "@mozilla.org/network/protocol;1?name=<scheme>", loads
the module given with --module as a browser does (its NSModule descriptor,
format version 1: classes, contract IDs, category entries), creates the
components of the "profile-after-change" category, and then runs each request:
it gets the protocol-handler service for the URL's scheme (whatever handler is
registered by then), makes a channel, sets the method, the headers and the
upload body, and opens it. The channel's request goes to an in-memory network
that answers 200 OK at once, or with --network winhttp to the server for real.

Options:
  --module PATH       component module (DLL) to load before the requests
  --network NAME      memory (the default): an in-memory network answers
                      200 OK at once; winhttp: requests go to the server
                      through WinHTTP (no proxy, redirects not followed)
  --pin SHA256        with --network winhttp: HTTPS accepts exactly the one
                      certificate whose DER encoding has this SHA-256
                      (64 hex digits, either case, ':' between pairs allowed),
                      checked after the handshake and before any body byte
                      is sent; without it certificates are verified normally
  --sync              open with Open (synchronous) instead of AsyncOpen
  --header "N: v"     a request header; may be given many times, kept in order
  --body TEXT         upload body (the bytes of TEXT)
  --body-file FILE    upload body streamed from FILE (never held in memory)
  --script FILE       run the requests in FILE, one per line, in the syntax of
                      the request options and METHOD URL above; words split at
                      spaces, "double" or 'single' quotes group them; empty
                      lines and lines starting with # are skipped
  --help              this text
  --version           the version of this project

Output: one JSON line per request on standard output, for example
  {"method":"POST","url":"https://example.test/form","wrapped":true,
   "opened":true,"cancelled":null,
   "listener":["OnStartRequest","OnDataAvailable","OnStopRequest"],
   "listener_request":"host","result":0,"elapsed_us":812,
   "http_status":200,"response_bytes":40}
  method, url         the request as given
  wrapped             the channel the page got is not the host's own channel
  opened              the host's own channel was opened
  cancelled           the status given to Cancel (a number), or null
  listener            the callbacks the page's listener received, in order
  listener_request    the request those callbacks named: "page" (the channel
                      the page opened), "host" (the host's channel behind a
                      wrapper), "other", "mixed", or null without callbacks
  result              what AsyncOpen (or Open) returned, as a number
  elapsed_us          microseconds from making the URI to the request's end
  http_status         the response's status code, or null when no response
                      arrived (never sent, blocked, or the network failed)
  response_bytes      the response body's size in bytes, or null likewise
  error               only when the request could not be made, opened or
                      sent (a refused certificate, a failed connection, ...)

Examples:
  dlp-browser GET https://example.test/
  dlp-browser --module component.dll --header "Content-Type: text/plain" \
              --body "card 4111 1111 1111 1111" POST https://example.test/form
  dlp-browser --module component.dll --sync --body-file upload.bin \
              PUT https://example.test/upload
  dlp-browser --network winhttp --pin 3f0a...c2 GET https://127.0.0.1:40001/
  dlp-browser --module component.dll --script requests.txt
    with requests.txt holding, for example:
      # one request per line
      GET https://example.test/
      --header "Content-Type: application/json" --body '{"a":1}' POST https://example.test/api
      POST http://example.test/plain

)";
    return text + quarl_util::exitCodeHelp() +
           "  dlp-browser: 3 also when a body file or the script cannot be read; 4 when\n"
           "  the module cannot be loaded, has no NSModule, has the wrong format version\n"
           "  or cannot be registered, or WinHTTP cannot be opened; 5 when a request\n"
           "  could not be made, opened or sent (its JSON line has \"error\").\n";
}

std::vector<std::string> CommandLine::splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                throw UsageError("unterminated ' quote");
            }
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) {
                    throw UsageError("unterminated \" quote");
                }
                if (line[i] == '"') {
                    break;
                }
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

RequestSpec CommandLine::parseRequest(const std::vector<std::string>& words,
                                      const std::string& where) {
    for (const std::string& word : words) {
        for (const char* option : kHostOptions) {
            if (word == option || word == "--help" || word == "--version") {
                throw UsageError(where + word + " is not allowed here");
            }
        }
    }
    RequestDraft draft;
    Parser parser;
    addRequestOptions(parser, draft);
    std::string error;
    if (!parser.parse(words, error)) {
        throw UsageError(where + error);
    }
    return finishRequest(draft, parser.operands(), where);
}

HostOptions CommandLine::parse(const std::vector<std::string>& args) {
    HostOptions options;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--version") {
            options.version = true;
            return options;
        }
    }
    HostDraft host;
    RequestDraft request;
    Parser parser;
    addHostOptions(parser, options, host);
    addRequestOptions(parser, request);
    std::string error;
    if (!parser.parse(args, error)) {
        throw UsageError(error);
    }
    takeNetwork(host, options);
    if (!host.script) {
        if (parser.operands().empty() && request.headers.empty() && request.bodies.empty() &&
            !request.sync) {
            throw UsageError("no request: give METHOD URL, or --script FILE");
        }
        options.requests.push_back(finishRequest(request, parser.operands(), ""));
        return options;
    }
    if (!parser.operands().empty() || !request.headers.empty() || !request.bodies.empty() ||
        request.sync) {
        throw UsageError("--script takes no request options and no METHOD URL of its own");
    }
    options.requests = readScript(*host.script);
    return options;
}

}  // namespace quarl_host
