#include "agent/AgentOptions.h"

#include <initializer_list>

#include "util/ArgumentParser.h"
#include "util/ExitCode.h"

#include "agent/forward/ForwardTarget.h"

namespace quarl_agent {

namespace {

using Parser = quarl_util::ArgumentParser<std::wstring>;

// The options that take a value: one row each, so that a new option is one
// more row (and its field in AgentOptions.h, and its lines in helpText).
// `service` rows are what serviceArguments hands the service. An option of
// the running agent belongs in the lists of checkCommand and
// checkServing's --uninstall-service check too, which refuse it where it
// would have no effect.
struct ValueOption {
    const wchar_t* name;
    std::wstring AgentOptions::*field;
    bool service;
};

const ValueOption kValueOptions[] = {
    {L"--policy", &AgentOptions::policyFile, true},
    {L"--content-dir", &AgentOptions::contentDirectory, true},
    {L"--decisions", &AgentOptions::decisionsFile, true},
    {L"--log", &AgentOptions::logFile, true},
    {L"--install-dir", &AgentOptions::installDirectory, true},
    {L"--verdict", &AgentOptions::verdict, true},
    {L"--keep-content", &AgentOptions::keepContentDirectory, true},
    {L"--content-analysis", &AgentOptions::contentAnalysis, true},
    {L"--ca-pipe", &AgentOptions::caPipe, true},
    {L"--forward", &AgentOptions::forward, true},
    {L"--forward-spool", &AgentOptions::forwardSpool, true},
    {L"--forward-spool-mb", &AgentOptions::forwardSpoolMb, true},
    {L"--forward-pin", &AgentOptions::forwardPin, true},
    {L"--check", &AgentOptions::checkFile, false},
    {L"--scan", &AgentOptions::scanFile, false},
    {L"--content-type", &AgentOptions::contentType, false},
    {L"--content-encoding", &AgentOptions::contentEncoding, false},
    {L"--url", &AgentOptions::url, false},
};

// The flags that choose a mode.
struct ModeFlag {
    const wchar_t* name;
    AgentOptions::Mode mode;
};

const ModeFlag kModeFlags[] = {
    {L"--install-service", AgentOptions::Mode::InstallService},
    {L"--uninstall-service", AgentOptions::Mode::UninstallService},
    {L"--service", AgentOptions::Mode::Service},
    {L"--uninstall-cleanup", AgentOptions::Mode::UninstallCleanup},
};

// --help and --version answer whatever else is given.
bool answersAlone(const std::vector<std::wstring>& arguments, AgentOptions& options) {
    for (const std::wstring& argument : arguments) {
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            options.mode = AgentOptions::Mode::Help;
            return true;
        }
        if (argument == L"--version") {
            options.mode = AgentOptions::Mode::Version;
            return true;
        }
    }
    return false;
}

Parser optionTable(AgentOptions& options, int& modeFlags) {
    Parser parser;
    for (const ValueOption& row : kValueOptions) {
        std::wstring* field = &(options.*row.field);
        parser.value(row.name, [field](const std::wstring& value) { *field = value; });
    }
    for (const ModeFlag& row : kModeFlags) {
        const AgentOptions::Mode mode = row.mode;
        parser.flag(row.name, [&options, &modeFlags, mode] {
            options.mode = mode;
            ++modeFlags;
        });
    }
    return parser;
}

// A value option given with an empty value.
bool emptyValue(const Parser& parser, const AgentOptions& options, std::wstring& error) {
    for (const ValueOption& row : kValueOptions) {
        if (parser.given(row.name) && (options.*row.field).empty()) {
            error = std::wstring(L"option ") + row.name + L" needs a value";
            return true;
        }
    }
    return false;
}

// The options given among `names`, as "--a, --b".
std::wstring givenAmong(const Parser& parser, std::initializer_list<const wchar_t*> names) {
    std::wstring out;
    for (const wchar_t* name : names) {
        if (parser.given(name)) {
            out += (out.empty() ? L"" : L", ") + std::wstring(name);
        }
    }
    return out;
}

// --check and --scan: commands of their own, with their own options only.
bool checkCommand(const Parser& parser, AgentOptions& options, int modeFlags, std::wstring& error) {
    const bool check = parser.given(L"--check");
    if (check && parser.given(L"--scan")) {
        error = L"--check and --scan do not go together";
        return false;
    }
    if (modeFlags != 0) {
        error = L"--check and --scan run on their own, not with service options";
        return false;
    }
    const std::wstring scanOnly =
        givenAmong(parser, {L"--policy", L"--content-type", L"--content-encoding", L"--url"});
    if (check && !scanOnly.empty()) {
        error = L"--check takes only the policy file";
        return false;
    }
    const std::wstring serving = givenAmong(
        parser, {L"--content-dir", L"--decisions", L"--log", L"--install-dir", L"--verdict",
                 L"--keep-content", L"--content-analysis", L"--ca-pipe", L"--forward",
                 L"--forward-spool", L"--forward-spool-mb", L"--forward-pin"});
    if (!serving.empty()) {
        error = std::wstring(check ? L"--check" : L"--scan") + L" has no use for " + serving +
                L" (they are for the running agent)";
        return false;
    }
    options.mode = check ? AgentOptions::Mode::Check : AgentOptions::Mode::Scan;
    return true;
}

// --forward needs the decisions file (it stays the record), a target that
// parses, and a spool limit from 1 to 4096 MiB; tls:// needs the collector's
// pin (the agent has no other way to trust a collector), tcp:// takes none.
// The pin's digits are checked where the agent starts (CertificatePin).
bool checkForwarding(const AgentOptions& options, std::wstring& error) {
    if (options.forward.empty()) {
        if (!options.forwardSpool.empty() || !options.forwardSpoolMb.empty() ||
            !options.forwardPin.empty()) {
            error = L"--forward-spool, --forward-spool-mb and --forward-pin go with --forward";
            return false;
        }
        return true;
    }
    const std::optional<ForwardTarget> target = ForwardTarget::parse(options.forward, error);
    if (!target) {
        return false;
    }
    const bool tls = target->transport == ForwardTarget::Transport::kTls;
    if (tls && options.forwardPin.empty()) {
        error =
            L"--forward tls:// needs --forward-pin with the SHA-256 of the collector's "
            L"certificate: without a pin the agent cannot tell the collector from an "
            L"impostor";
        return false;
    }
    if (!tls && !options.forwardPin.empty()) {
        error = L"--forward-pin goes with --forward tls://HOST:PORT, not tcp://";
        return false;
    }
    if (options.decisionsFile.empty()) {
        error = L"--forward needs --decisions: the local file stays the record";
        return false;
    }
    if (!options.forwardSpoolMb.empty() && AgentOptions::spoolLimitBytes(options) == 0) {
        error = L"--forward-spool-mb takes a number from 1 to 4096, not \"" +
                options.forwardSpoolMb + L"\"";
        return false;
    }
    return true;
}

// The agent itself, in the foreground, as a service or being installed.
bool checkServing(const Parser& parser, const AgentOptions& options, int modeFlags,
                  std::wstring& error) {
    if (modeFlags > 1) {
        error = L"--install-service, --uninstall-service and --service go one at a time";
        return false;
    }
    const std::wstring scanOnly =
        givenAmong(parser, {L"--content-type", L"--content-encoding", L"--url"});
    if (!scanOnly.empty()) {
        error = L"--content-type, --content-encoding and --url go with --scan";
        return false;
    }
    if (options.mode == AgentOptions::Mode::UninstallService) {
        const std::wstring any = givenAmong(
            parser, {L"--policy", L"--content-dir", L"--decisions", L"--log", L"--install-dir",
                     L"--verdict", L"--keep-content", L"--content-analysis", L"--ca-pipe",
                     L"--forward", L"--forward-spool", L"--forward-spool-mb", L"--forward-pin"});
        if (!any.empty()) {
            error = L"--uninstall-service has no use for " + any;
            return false;
        }
    }
    if (options.mode == AgentOptions::Mode::UninstallCleanup) {
        const std::wstring other =
            givenAmong(parser, {L"--decisions", L"--install-dir", L"--verdict", L"--keep-content",
                                L"--content-analysis", L"--ca-pipe", L"--forward",
                                L"--forward-spool-mb", L"--forward-pin"});
        if (!other.empty()) {
            error =
                L"--uninstall-cleanup takes only --policy, --log, --content-dir and "
                L"--forward-spool, not " +
                other;
            return false;
        }
        return true;
    }
    if (!checkForwarding(options, error)) {
        return false;
    }
    if (!options.verdict.empty() && options.verdict != L"allow" && options.verdict != L"block") {
        error = L"--verdict takes allow or block, not \"" + options.verdict + L"\"";
        return false;
    }
    if (!options.contentAnalysis.empty() && options.contentAnalysis != L"user" &&
        options.contentAnalysis != L"system" && options.contentAnalysis != L"off") {
        error = L"--content-analysis takes user, system or off, not \"" + options.contentAnalysis +
                L"\"";
        return false;
    }
    if (options.caPipe.find_first_of(L"\\/") != std::wstring::npos) {
        error = L"--ca-pipe takes a base name without \\ or /, not \"" + options.caPipe + L"\"";
        return false;
    }
    return true;
}

}  // namespace

uint64_t AgentOptions::spoolLimitBytes(const AgentOptions& options) {
    if (options.forwardSpoolMb.empty()) {
        return kDefaultSpoolMb << 20;
    }
    if (options.forwardSpoolMb.size() > 4) {
        return 0;
    }
    uint64_t mb = 0;
    for (wchar_t c : options.forwardSpoolMb) {
        if (c < L'0' || c > L'9') {
            return 0;
        }
        mb = mb * 10 + static_cast<uint64_t>(c - L'0');
    }
    return mb >= 1 && mb <= 4096 ? mb << 20 : 0;
}

bool AgentOptions::parse(const std::vector<std::wstring>& arguments, AgentOptions& options,
                         std::wstring& error) {
    options = AgentOptions();
    if (answersAlone(arguments, options)) {
        return true;
    }
    int modeFlags = 0;
    Parser parser = optionTable(options, modeFlags);
    if (!parser.parse(arguments, error)) {
        error += L" (see --help)";
        return false;
    }
    if (!parser.operands().empty()) {
        error = L"unexpected argument \"" + parser.operands().front() + L"\" (see --help)";
        return false;
    }
    if (emptyValue(parser, options, error)) {
        return false;
    }
    if (parser.given(L"--check") || parser.given(L"--scan")) {
        return checkCommand(parser, options, modeFlags, error);
    }
    return checkServing(parser, options, modeFlags, error);
}

std::vector<std::wstring> AgentOptions::serviceArguments() const {
    std::vector<std::wstring> out{L"--service"};
    for (const ValueOption& row : kValueOptions) {
        if (row.service && !(this->*row.field).empty()) {
            out.push_back(row.name);
            out.push_back(this->*row.field);
        }
    }
    return out;
}

// The --help text before the exit codes.
const wchar_t kHelpText[] =
    L"dlp-agent: the local DLP agent that the browser component asks about every\n"
    L"request it captures. It serves the connector pipe \\\\.\\pipe\\DLPFFConnectorPipe_1\n"
    L"and the log pipe \\\\.\\pipe\\IPCLogServer until Ctrl+C or a service stop.\n"
    L"\n"
    L"Usage:\n"
    L"  dlp-agent [--policy FILE] [--content-dir DIR] [--decisions FILE]\n"
    L"            [--log FILE] [--install-dir DIR] [--verdict allow|block]\n"
    L"            [--keep-content DIR] [--content-analysis user|system|off]\n"
    L"            [--ca-pipe BASE]\n"
    L"  dlp-agent --install-service [the same options]\n"
    L"  dlp-agent --uninstall-service\n"
    L"  dlp-agent --uninstall-cleanup [--policy FILE] [--log FILE] [--content-dir DIR]\n"
    L"            [--forward-spool DIR]\n"
    L"  dlp-agent --check FILE\n"
    L"  dlp-agent --scan FILE [--policy FILE] [--content-type TYPE]\n"
    L"            [--content-encoding ENC] [--url URL]\n"
    L"  dlp-agent --help | --version\n"
    L"  Forwarding, with the first two: [--forward tcp://HOST:PORT |\n"
    L"            --forward tls://HOST:PORT --forward-pin SHA256]\n"
    L"            [--forward-spool DIR] [--forward-spool-mb N]\n"
    L"\n"
    L"Options:\n"
    L"  --policy FILE      the policy (TOML): rules that block, allow or report what\n"
    L"                     detectors find in a request, for example\n"
    L"                       [[rules]]\n"
    L"                       id = \"payment-cards\"\n"
    L"                       detector = \"card\"\n"
    L"                       scopes = [\"body\"]\n"
    L"                       action = \"block\"\n"
    L"                     and in its [levels] section the log levels handed to the\n"
    L"                     browser's loggers, for example\n"
    L"                       [levels]\n"
    L"                       DefaultLevel = \"INFO\"\n"
    L"                       \"DLPLogger\" = \"FINE\"\n"
    L"                     The agent does not start on a policy with an error. It\n"
    L"                     reads the file again when it changes (rules: before a\n"
    L"                     scan; levels: at every configuration request); a changed\n"
    L"                     file with an error is refused in the log and the policy\n"
    L"                     in force stays. Without --policy the built-in default\n"
    L"                     policy applies (agent/policies/default.toml, built in): it\n"
    L"                     blocks card numbers, IBANs, US SSNs, private keys, AWS\n"
    L"                     keys and GitHub tokens in bodies and reports e-mail\n"
    L"                     addresses.\n"
    L"  --content-dir DIR  where the browser writes content files (default:\n"
    L"                     DLPContent under the agent's temporary folder). Only\n"
    L"                     regular files directly inside it are read; each is\n"
    L"                     deleted once scanned.\n"
    L"  --decisions FILE   one JSON line per answered request\n"
    L"  --log FILE         the log: forwarded browser statements and the agent's\n"
    L"                     own records, one tab-separated line each (time, process,\n"
    L"                     thread, logger, level, message, source:line)\n"
    L"  --install-dir DIR  the install directory told to the browser (default: the\n"
    L"                     folder of dlp-agent.exe)\n"
    L"  --verdict V        for trials: allow or block every request, whatever\n"
    L"                     the policy says\n"
    L"  --keep-content DIR  WARNING: keeps a copy of every content file, still\n"
    L"                     masked, in DIR, with its key beside it (NAME.key), for\n"
    L"                     dlp-inspect. The copies hold the users' requests and\n"
    L"                     anyone who can read DIR can unmask them: for trials\n"
    L"                     only. Off by default; logged as a warning when on.\n"
    L"  --content-analysis user|system|off\n"
    L"                     the pipe on which Chrome, Edge and Firefox hand the agent\n"
    L"                     what a user pastes, uploads, downloads or prints (their\n"
    L"                     local content analysis): user serves \\\\.\\pipe\\BASE.SID\n"
    L"                     for this user, as the browsers look for it with\n"
    L"                     service_provider local_user_agent (Chrome, Edge) or\n"
    L"                     ContentAnalysis IsPerUser true (Firefox); system serves\n"
    L"                     \\\\.\\pipe\\ProtectedPrefix\\Administrators\\BASE for every "
    L"user\n"
    L"                     (local_system_agent, IsPerUser false); off serves none.\n"
    L"                     Default: user in the foreground, system as the service.\n"
    L"  --ca-pipe BASE     the pipe's base name (Firefox: PipePathName); default\n"
    L"                     path_user for user, path_system for system: the names\n"
    L"                     the browsers look for unless told otherwise\n"
    L"  --forward tcp://HOST:PORT\n"
    L"                     also send every decision line to a syslog collector\n"
    L"                     (RFC 5424 over TCP, octet-counted frames, app-name\n"
    L"                     dlp-agent); needs --decisions, which stays the record.\n"
    L"                     Lines wait in a spool on disk while the collector is\n"
    L"                     away and go in order once it is back.\n"
    L"  --forward tls://HOST:PORT --forward-pin SHA256\n"
    L"                     the same over TLS (RFC 5425), to the collector whose\n"
    L"                     certificate has this SHA-256 (64 hex digits, ':'\n"
    L"                     between pairs allowed); any other certificate is\n"
    L"                     treated as a collector that is down\n"
    L"  --forward-spool DIR  the spool folder (default: the decisions file's name\n"
    L"                     with .spool added)\n"
    L"  --forward-spool-mb N  the spool's limit, 1 to 4096 MiB (default 64); past\n"
    L"                     it the oldest lines are dropped, counted in the log\n"
    L"  --install-service  register dlp-agent as the Windows service \"QuarlDLPAgent\"\n"
    L"                     (started with: net start QuarlDLPAgent)\n"
    L"  --uninstall-service  remove that service\n"
    L"  --uninstall-cleanup  what the installer's uninstall runs: removes the\n"
    L"                     --log file, the --content-dir and --forward-spool\n"
    L"                     folders, and the --policy file only when it is still\n"
    L"                     the built-in default; the decisions file stays\n"
    L"  --check FILE       validate a policy and exit: 0 when it loads, 3 with the\n"
    L"                     line and column of its first error\n"
    L"  --scan FILE        run the policy (--policy, or the default) over one file\n"
    L"                     and print its decision line; exit 1 when blocked, 0 when\n"
    L"                     allowed or reported, 3 when the policy or file is unusable.\n"
    L"                     The file is an HTTP-DATA content as the browser writes\n"
    L"                     it, unmasked (request line, headers, body), unless\n"
    L"    --content-type TYPE, --content-encoding ENC\n"
    L"                     say it is a bare body of that type and encoding\n"
    L"    --url URL        the request's URL (host lists, rules on the URL)\n"
    L"\n"
    L"Examples:\n"
    L"  dlp-agent --content-dir C:\\DLP\\Content --log C:\\DLP\\agent.log\n"
    L"  dlp-agent --policy C:\\DLP\\policy.toml --decisions C:\\DLP\\decisions.jsonl\n"
    L"  dlp-agent --check C:\\DLP\\policy.toml\n"
    L"  dlp-agent --scan request.txt --policy C:\\DLP\\policy.toml\n"
    L"  dlp-agent --scan form.txt --content-type application/x-www-form-urlencoded\n"
    L"            --url https://shop.example/pay\n"
    L"  dlp-agent --scan body.json.gz --content-type application/json\n"
    L"            --content-encoding gzip\n"
    L"  dlp-agent --install-service --policy C:\\DLP\\policy.toml --log C:\\DLP\\agent.log\n"
    L"\n"
    L"Run it as an administrator (its pipes are owned by Administrators) or as the\n"
    L"service (owned by LocalSystem): the browser talks only to such pipes.\n"
    L"Error codes in responses: 10 content refused, 11 content unavailable,\n"
    L"12 content unreadable, 13 unknown session, 14 scanner failure (all blocked).\n"
    L"\n";

std::wstring AgentOptions::helpText() {
    std::wstring text = kHelpText;
    for (const char* p = quarl_util::exitCodeHelp(); *p != '\0'; ++p) {
        text += static_cast<wchar_t>(*p);
    }
    return text;
}

}  // namespace quarl_agent
