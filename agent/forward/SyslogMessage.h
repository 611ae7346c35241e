#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarl_agent {

// One decision as a syslog message over TCP, framed by octet counting:
//
//   MSG-LEN SP SYSLOG-MSG
//   SYSLOG-MSG = "<" PRI ">1" SP TIMESTAMP SP HOSTNAME SP "dlp-agent" SP PROCID
//                SP "decision" SP STRUCTURED-DATA SP MSG
//   STRUCTURED-DATA = "[dlp@32473 verdict=" QUOTED *(" rule=" QUOTED) "]"
//
// MSG-LEN is the decimal count of the bytes of SYSLOG-MSG, no leading zero.
// PRI is facility local0 (16) times 8 plus the severity: warning (4) for a
// block, notice (5) for anything else. TIMESTAMP is UTC with milliseconds
// ("2026-01-02T03:04:05.678Z"). HOSTNAME is printable ASCII without spaces
// (anything else becomes '-'), at most 255 bytes; "-" when empty. MSG is the
// decision line exactly as the decisions file holds it, without its line end
// and without a byte order mark. In a QUOTED value '"', '\' and ']' are
// escaped with '\'. The private enterprise number is the one set aside for
// documentation; a collector matches the element by its name "dlp".
//
// Plain functions of their inputs: any thread.
class SyslogMessage {
  public:
    static constexpr const char* kAppName = "dlp-agent";
    static constexpr const char* kMessageId = "decision";
    static constexpr const char* kElementId = "dlp@32473";
    static constexpr int kFacilityLocal0 = 16;
    static constexpr size_t kMaxHostNameBytes = 255;

    struct Fields {
        int64_t timeMs = 0;      // since 1970-01-01 UTC
        std::string hostName;    // any bytes: made printable here
        uint32_t processId = 0;  // the agent's
        std::string verdict;     // "block", "allow", "report", ...
        std::vector<std::string> ruleIds;
    };

    // The syslog message without its frame.
    static std::string format(const std::string& line, const Fields& fields);
    // The message with its octet count in front.
    static std::string frame(const std::string& line, const Fields& fields);
    // One SD-PARAM value with '"', '\' and ']' escaped (UTF-8 is kept as is).
    static std::string escapeParamValue(const std::string& value);
    // The host name as the header may carry it.
    static std::string headerHostName(const std::string& name);

  private:
    static void appendMessage(std::string& out, const std::string& line, const Fields& fields);
};

}  // namespace quarl_agent
