#include "agent/forward/SyslogMessage.h"

#include "engine/policy/DecisionFormatter.h"

namespace quarl_agent {

namespace {

// Printable ASCII without spaces, at most kMaxHostNameBytes; "-" for none.
void appendHostName(std::string& out, const std::string& name) {
    if (name.empty()) {
        out += '-';
        return;
    }
    const size_t start = out.size();
    out.append(name, 0, SyslogMessage::kMaxHostNameBytes);
    for (size_t i = start; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        if (byte < 33 || byte > 126) {
            out[i] = '-';
        }
    }
}

void appendEscaped(std::string& out, const std::string& value) {
    for (char c : value) {
        if (c == '"' || c == '\\' || c == ']') {
            out += '\\';
        }
        out += c;
    }
}

// Room for the message besides the line and the values: PRI, version,
// time, app-name, process id, msgid, the element's fixed text.
constexpr size_t kFixedBytes = 96;
constexpr size_t kPerRuleBytes = 9;     // ' rule=""'
constexpr size_t kCountRoomBytes = 11;  // ten digits and the space

size_t estimate(const std::string& line, const SyslogMessage::Fields& fields) {
    size_t bytes = kFixedBytes + fields.hostName.size() + fields.verdict.size() * 2 + line.size();
    for (const std::string& id : fields.ruleIds) {
        bytes += kPerRuleBytes + id.size() * 2;
    }
    return bytes;
}

}  // namespace

std::string SyslogMessage::escapeParamValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    appendEscaped(out, value);
    return out;
}

std::string SyslogMessage::headerHostName(const std::string& name) {
    std::string out;
    appendHostName(out, name);
    return out;
}

void SyslogMessage::appendMessage(std::string& out, const std::string& line, const Fields& fields) {
    const int severity = fields.verdict == "block" ? 4 : 5;
    out += '<';
    out += std::to_string(kFacilityLocal0 * 8 + severity);
    out += ">1 ";
    out += DecisionFormatter::isoTime(fields.timeMs);
    out += ' ';
    appendHostName(out, fields.hostName);
    out += ' ';
    out += kAppName;
    out += ' ';
    out += std::to_string(fields.processId);
    out += ' ';
    out += kMessageId;
    out += " [";
    out += kElementId;
    out += " verdict=\"";
    appendEscaped(out, fields.verdict);
    out += '"';
    for (const std::string& id : fields.ruleIds) {
        out += " rule=\"";
        appendEscaped(out, id);
        out += '"';
    }
    out += "] ";
    out += line;
}

std::string SyslogMessage::format(const std::string& line, const Fields& fields) {
    std::string out;
    out.reserve(estimate(line, fields));
    appendMessage(out, line, fields);
    return out;
}

// One allocation: the message is built after room for its count, which is
// written in front of it once the length is known.
std::string SyslogMessage::frame(const std::string& line, const Fields& fields) {
    std::string out;
    out.reserve(kCountRoomBytes + estimate(line, fields));
    out.append(kCountRoomBytes, ' ');
    appendMessage(out, line, fields);
    const std::string count = std::to_string(out.size() - kCountRoomBytes);
    const size_t start = kCountRoomBytes - 1 - count.size();
    out.replace(start, count.size(), count);
    out.erase(0, start);
    return out;
}

}  // namespace quarl_agent
