#include "host/CommandLine.h"

#include "host/FileBytes.h"
#include "host/FileInputStream.h"
#include "host/HostURI.h"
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

const std::string& valueOf(const std::vector<std::string>& words, size_t* index,
                           const std::string& where) {
    const std::string& option = words[*index];
    if (*index + 1 >= words.size()) {
        throw UsageError(where + option + " needs a value");
    }
    return words[++*index];
}

}  // namespace

const char* CommandLine::helpText() {
    return R"(Usage:
  dlp-browser [HOST OPTIONS] [--sync] [--header "Name: value"]...
              [--body TEXT | --body-file FILE] METHOD URL
  dlp-browser [HOST OPTIONS] --script FILE
  dlp-browser --help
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

Exit status: 0 when every request ran; 1 when a request could not be made,
opened or sent; 2 on bad arguments or a bad script line; 3 when a body file or
script cannot be read; 4 when the module cannot be loaded, has no NSModule,
has the wrong format version or cannot be registered, or WinHTTP cannot be
opened.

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

RequestSpec CommandLine::parseRequest(const std::vector<std::string>& words, size_t first,
                                      const std::string& where) {
    RequestSpec request;
    std::vector<std::string> positional;
    bool bodyGiven = false;
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--sync") {
            request.sync = true;
        } else if (word == "--header") {
            const std::string& header = valueOf(words, &i, where);
            const size_t colon = header.find(':');
            const std::string name =
                colon == std::string::npos ? "" : trim(header.substr(0, colon));
            if (name.empty() || name.find_first_of(" \t") != std::string::npos) {
                throw UsageError(where + "bad header \"" + header + "\": expected \"Name: value\"");
            }
            request.headers.emplace_back(name, trim(header.substr(colon + 1)));
        } else if (word == "--body" || word == "--body-file") {
            const std::string& value = valueOf(words, &i, where);
            if (bodyGiven) {
                throw UsageError(where + "give one body only (--body or --body-file, once)");
            }
            bodyGiven = true;
            if (word == "--body") {
                request.body = value;
            } else {
                nsCOMPtr<FileInputStream> stream;
                std::string error;
                if (!FileInputStream::open(value, getter_AddRefs(stream), &error)) {
                    throw InputFileError(where + "cannot read body file '" + value + "': " + error);
                }
                request.bodyFile = value;
            }
        } else if (word == "--module" || word == "--script" || word == "--help" ||
                   word == "--network" || word == "--pin") {
            throw UsageError(where + word + " is not allowed here");
        } else if (word.size() > 1 && word[0] == '-' && word[1] == '-') {
            throw UsageError(where + "unknown option " + word);
        } else {
            positional.push_back(word);
        }
    }
    if (positional.size() != 2) {
        throw UsageError(where + "expected METHOD URL, got " + std::to_string(positional.size()) +
                         (positional.size() == 1 ? " word" : " words"));
    }
    request.method = positional[0];
    request.url = positional[1];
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

HostOptions CommandLine::parse(const std::vector<std::string>& args) {
    HostOptions options;
    std::optional<std::string> script;
    std::vector<std::string> requestWords;
    bool networkGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--network") {
            const std::string& value = valueOf(args, &i, "");
            if (networkGiven) {
                throw UsageError("--network given twice");
            }
            networkGiven = true;
            if (value == "memory") {
                options.network = NetworkKind::kMemory;
            } else if (value == "winhttp") {
                options.network = NetworkKind::kWinHttp;
            } else {
                throw UsageError("unknown network \"" + value + "\": expected memory or winhttp");
            }
        } else if (arg == "--pin") {
            const std::string& value = valueOf(args, &i, "");
            if (options.pin) {
                throw UsageError("--pin given twice");
            }
            std::string error;
            options.pin = CertificatePin::parse(value, &error);
            if (!options.pin) {
                throw UsageError("bad --pin: " + error);
            }
        } else if (arg == "--module" || arg == "--script") {
            const std::string& value = valueOf(args, &i, "");
            std::optional<std::string>& slot = arg == "--module" ? options.modulePath : script;
            if (slot) {
                throw UsageError(arg + " given twice");
            }
            slot = value;
        } else {
            requestWords.push_back(arg);
            // Keep an option's value with it, so a value such as "--script"
            // given to --body is not taken for an option of the host.
            if ((arg == "--header" || arg == "--body" || arg == "--body-file") &&
                i + 1 < args.size()) {
                requestWords.push_back(args[++i]);
            }
        }
    }
    if (options.pin && options.network != NetworkKind::kWinHttp) {
        throw UsageError("--pin needs --network winhttp");
    }
    if (!script) {
        if (requestWords.empty()) {
            throw UsageError("no request: give METHOD URL, or --script FILE");
        }
        options.requests.push_back(parseRequest(requestWords, 0, ""));
        return options;
    }
    if (!requestWords.empty()) {
        throw UsageError("--script takes no request options and no METHOD URL of its own");
    }
    std::string text;
    std::string error;
    if (!FileBytes::read(*script, &text, &error)) {
        throw InputFileError("cannot read script '" + *script + "': " + error);
    }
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
            "script '" + *script + "' line " + std::to_string(lineNumber) + ": ";
        std::vector<std::string> words;
        try {
            words = splitWords(content);
        } catch (const UsageError& e) {
            throw UsageError(where + e.what());
        }
        options.requests.push_back(parseRequest(words, 0, where));
    }
    return options;
}

}  // namespace quarl_host
