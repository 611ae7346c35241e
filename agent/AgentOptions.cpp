#include "agent/AgentOptions.h"

#include <set>

namespace quarl_agent {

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
        } else if (option == L"--help" || option == L"-h" || option == L"/?") {
            options.mode = Mode::Help;
            return true;
        } else if (option == L"--install-service") {
            options.mode = Mode::InstallService;
            continue;
        } else if (option == L"--uninstall-service") {
            options.mode = Mode::UninstallService;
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
    if (options.verdict != L"allow" && options.verdict != L"block") {
        error = L"--verdict takes allow or block, not \"" + options.verdict + L"\"";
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
           L"  dlp-agent --help\n"
           L"\n"
           L"Options:\n"
           L"  --policy FILE      the policy file; its [levels] section sets the log levels\n"
           L"                     handed to the browser's loggers, for example\n"
           L"                       [levels]\n"
           L"                       DefaultLevel = \"INFO\"\n"
           L"                       \"DLPLogger\" = \"FINE\"\n"
           L"                     The file is read again at every configuration request.\n"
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
           L"  --verdict V        the built-in rule set until a policy engine is\n"
           L"                     configured: allow (default) or block every request\n"
           L"  --install-service  register dlp-agent as the Windows service \"QuarlDLPAgent\"\n"
           L"                     (started with: net start QuarlDLPAgent)\n"
           L"  --uninstall-service  remove that service\n"
           L"\n"
           L"Examples:\n"
           L"  dlp-agent --content-dir C:\\DLP\\Content --log C:\\DLP\\agent.log\n"
           L"  dlp-agent --verdict block --decisions C:\\DLP\\decisions.jsonl\n"
           L"  dlp-agent --install-service --policy C:\\DLP\\policy.toml --log C:\\DLP\\agent.log\n"
           L"\n"
           L"Run it as an administrator (its pipes are owned by Administrators) or as the\n"
           L"service (owned by LocalSystem): the browser talks only to such pipes.\n"
           L"Error codes in responses: 10 content refused, 11 content unavailable,\n"
           L"12 content unreadable, 13 unknown session, 14 scanner failure (all blocked).\n";
}

}  // namespace quarl_agent
