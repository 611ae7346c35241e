#include "agent/forward/SyslogMessage.h"

#include "engine/policy/DecisionFormatter.h"

namespace quarl_agent {

std::string SyslogMessage::escapeParamValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '"' || c == '\\' || c == ']') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string SyslogMessage::headerHostName(const std::string& name) {
    if (name.empty()) {
        return "-";
    }
    std::string out = name.substr(0, kMaxHostNameBytes);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 33 || byte > 126) {
            c = '-';
        }
    }
    return out;
}

std::string SyslogMessage::format(const std::string& line, const Fields& fields) {
    const int severity = fields.verdict == "block" ? 4 : 5;
    std::string out = "<" + std::to_string(kFacilityLocal0 * 8 + severity) + ">1 ";
    out += DecisionFormatter::isoTime(fields.timeMs);
    out += ' ';
    out += headerHostName(fields.hostName);
    out += ' ';
    out += kAppName;
    out += ' ';
    out += std::to_string(fields.processId);
    out += ' ';
    out += kMessageId;
    out += " [";
    out += kElementId;
    out += " verdict=\"" + escapeParamValue(fields.verdict) + "\"";
    for (const std::string& id : fields.ruleIds) {
        out += " rule=\"" + escapeParamValue(id) + "\"";
    }
    out += "] ";
    out += line;
    return out;
}

std::string SyslogMessage::frame(const std::string& line, const Fields& fields) {
    const std::string message = format(line, fields);
    return std::to_string(message.size()) + " " + message;
}

}  // namespace quarl_agent
