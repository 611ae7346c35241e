#include "agent/AgentOptions.h"

#include <set>

#include "agent/forward/ForwardTarget.h"

namespace quarl_agent {

namespace {

// --forward needs the decisions file (it stays the record), a target that
// parses, and a spool limit from 1 to 4096 MiB.
bool checkForwarding(const AgentOptions& options, std::wstring& error) {
    if (options.forward.empty()) {
        if (!options.forwardSpool.empty() || !options.forwardSpoolMb.empty()) {
            error = L"--forward-spool and --forward-spool-mb go with --forward";
            return false;
        }
        return true;
    }
    if (!ForwardTarget::parse(options.forward, error)) {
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
    std::set<std::wstring> seen;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& option = arguments[i];
        if (!seen.insert(option).second) {
            error = L"option " + option + L" given twice";
            return false;
        }
        std::wstring* value = nullptr;
        if (option == L"--policy") {
            value = &options.policyFile;
        } else if (option == L"--content-dir") {
            value = &options.contentDirectory;
        } else if (option == L"--decisions") {
            value = &options.decisionsFile;
        } else if (option == L"--log") {
            value = &options.logFile;
        } else if (option == L"--install-dir") {
            value = &options.installDirectory;
        } else if (option == L"--verdict") {
            value = &options.verdict;
        } else if (option == L"--check") {
            value = &options.checkFile;
        } else if (option == L"--scan") {
            value = &options.scanFile;
        } else if (option == L"--content-type") {
            value = &options.contentType;
        } else if (option == L"--content-encoding") {
            value = &options.contentEncoding;
        } else if (option == L"--url") {
            value = &options.url;
        } else if (option == L"--forward") {
            value = &options.forward;
        } else if (option == L"--forward-spool") {
            value = &options.forwardSpool;
        } else if (option == L"--forward-spool-mb") {
            value = &options.forwardSpoolMb;
        } else if (option == L"--help" || option == L"-h" || option == L"/?") {
            options.mode = Mode::Help;
            return true;
        } else if (option == L"--install-service") {
            options.mode = Mode::InstallService;
            continue;
        } else if (option == L"--uninstall-service") {
            options.mode = Mode::UninstallService;
            continue;
        } else if (option == L"--uninstall-cleanup") {
            options.mode = Mode::UninstallCleanup;
            continue;
        } else if (option == L"--service") {
            options.mode = Mode::Service;
            continue;
        } else {
            error = L"unknown option \"" + option + L"\" (see --help)";
            return false;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            error = L"option " + option + L" needs a value";
            return false;
        }
        *value = arguments[++i];
    }
    if (!options.verdict.empty() && options.verdict != L"allow" && options.verdict != L"block") {
        error = L"--verdict takes allow or block, not \"" + options.verdict + L"\"";
        return false;
    }
    if (options.mode == Mode::UninstallCleanup) {
        if (!options.decisionsFile.empty() || !options.forward.empty() ||
            !options.verdict.empty() || !options.checkFile.empty() || !options.scanFile.empty()) {
            error =
                L"--uninstall-cleanup takes only --policy, --log, --content-dir and "
                L"--forward-spool";
            return false;
        }
        return true;
    }
    if (!checkForwarding(options, error)) {
        return false;
    }
    const bool scanOptions =
        !options.contentType.empty() || !options.contentEncoding.empty() || !options.url.empty();
    if (!options.checkFile.empty() || !options.scanFile.empty()) {
        if (!options.checkFile.empty() && !options.scanFile.empty()) {
            error = L"--check and --scan do not go together";
            return false;
        }
        if (options.mode != Mode::Foreground) {
            error = L"--check and --scan run on their own, not with service options";
            return false;
        }
        if (!options.checkFile.empty() && (scanOptions || !options.policyFile.empty())) {
            error = L"--check takes only the policy file";
            return false;
        }
        options.mode = options.checkFile.empty() ? Mode::Scan : Mode::Check;
    } else if (scanOptions) {
        error = L"--content-type, --content-encoding and --url go with --scan";
        return false;
    }
    return true;
}

std::vector<std::wstring> AgentOptions::serviceArguments() const {
    std::vector<std::wstring> out{L"--service"};
    auto add = [&](const wchar_t* option, const std::wstring& value) {
        if (!value.empty()) {
            out.push_back(option);
            out.push_back(value);
        }
    };
    add(L"--policy", policyFile);
    add(L"--content-dir", contentDirectory);
    add(L"--decisions", decisionsFile);
    add(L"--log", logFile);
    add(L"--install-dir", installDirectory);
    add(L"--verdict", verdict);
    add(L"--forward", forward);
    add(L"--forward-spool", forwardSpool);
    add(L"--forward-spool-mb", forwardSpoolMb);
    return out;
}

const wchar_t* AgentOptions::helpText() {
    return L"dlp-agent: the local DLP agent that the browser component asks about every\n"
           L"request it captures. It serves the connector pipe \\\\.\\pipe\\DLPFFConnectorPipe_1\n"
           L"and the log pipe \\\\.\\pipe\\IPCLogServer until Ctrl+C or a service stop.\n"
           L"\n"
           L"Usage:\n"
           L"  dlp-agent [--policy FILE] [--content-dir DIR] [--decisions FILE]\n"
           L"            [--log FILE] [--install-dir DIR] [--verdict allow|block]\n"
           L"  dlp-agent --install-service [the same options]\n"
           L"  dlp-agent --uninstall-service\n"
           L"  dlp-agent --check FILE\n"
           L"  dlp-agent --scan FILE [--policy FILE] [--content-type TYPE]\n"
           L"            [--content-encoding ENC] [--url URL]\n"
           L"  dlp-agent --help\n"
           L"  Forwarding, with the first two: [--forward tcp://HOST:PORT\n"
           L"            [--forward-spool DIR] [--forward-spool-mb N]]\n"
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
           L"  --forward tcp://HOST:PORT\n"
           L"                     also send every decision line to a syslog collector\n"
           L"                     (RFC 5424 over TCP, octet-counted frames, app-name\n"
           L"                     dlp-agent); needs --decisions, which stays the record.\n"
           L"                     Lines wait in a spool on disk while the collector is\n"
           L"                     away and go in order once it is back.\n"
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
           L"  --check FILE       validate a policy and exit: 0 when it loads, 2 with the\n"
           L"                     line and column of its first error\n"
           L"  --scan FILE        run the policy (--policy, or the default) over one file\n"
           L"                     and print its decision line; exit 1 when blocked, 0 when\n"
           L"                     allowed or reported, 2 when the policy or file is unusable.\n"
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
           L"12 content unreadable, 13 unknown session, 14 scanner failure (all blocked).\n";
}

}  // namespace quarl_agent
