#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/forward/DiskSpool.h"
#include "agent/forward/ForwardTarget.h"
#include "agent/forward/SyslogMessage.h"
#include "util/CertificatePin.h"
#include "util/ScopedHandle.h"

namespace quarl_agent {

class SyslogConnection;

// Sends every decision line to a syslog collector (SyslogMessage over TCP,
// or over TLS to the collector with the pinned certificate) without ever making a decision wait for
// it: forward() only appends the frame to the spool on disk, and a sender thread of its own sends
// the spool in order, reconnecting with a doubling back-off after a failure.
//
// Delivery: plain syslog over TCP has no acknowledgement, so a frame counts
// as delivered once it has been handed to the socket `settleMs` ago and the
// connection is still up (a collector that reads at all reads it by then),
// or when the collector closed its side after the agent's own orderly close
// at stop. When a connection fails, everything not yet delivered is sent
// again on the next: a collector that dies may receive the last moments'
// frames twice, never miss one. Only the spool's size limit loses frames,
// oldest first, counted and logged.
//
// Threads: start and stop on the owner's thread; forward from any thread
// (the decisions file's writer, under its lock, so the order is the file's).
class SyslogForwarder {
  public:
    static constexpr uint32_t kDefaultInitialBackoffMs = 250;
    static constexpr uint32_t kDefaultMaxBackoffMs = 30000;
    static constexpr uint32_t kDefaultConnectTimeoutMs = 5000;
    static constexpr uint32_t kDefaultSettleMs = 1000;
    static constexpr uint32_t kDefaultCommitIntervalMs = 250;
    static constexpr uint32_t kDefaultStopDrainMs = 1000;
    static constexpr size_t kBatchBytes = 64 * 1024;

    struct Settings {
        ForwardTarget target;
        // tls:// only, and needed there: the collector's certificate.
        std::optional<quarl_util::CertificatePin> pin;
        std::wstring spoolDirectory;
        uint64_t spoolLimitBytes = DiskSpool::kDefaultLimitBytes;
        std::string hostName;  // empty: the computer's DNS host name
        uint32_t initialBackoffMs = kDefaultInitialBackoffMs;
        uint32_t maxBackoffMs = kDefaultMaxBackoffMs;
        uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
        uint32_t settleMs = kDefaultSettleMs;
        uint32_t commitIntervalMs = kDefaultCommitIntervalMs;
        uint32_t stopDrainMs = kDefaultStopDrainMs;
    };

    SyslogForwarder(Settings settings, AgentLog& log);
    SyslogForwarder(const SyslogForwarder&) = delete;
    SyslogForwarder& operator=(const SyslogForwarder&) = delete;
    ~SyslogForwarder();

    // Opens the spool (what an earlier run left is sent first) and starts
    // the sender. False with `error` when the spool cannot be used.
    bool start(std::wstring& error);
    // Queues one decision line (no line end). Never waits for the collector.
    void forward(const std::string& line, const std::string& verdict,
                 const std::vector<std::string>& ruleIds);
    // Stops and joins the sender (within about stopDrainMs). Idempotent.
    void stop();

    uint64_t droppedFrames() const { return spool_.droppedFrames(); }

  private:
    enum class Ended { kStopped, kFailed };

    void run();
    Ended serve(SyslogConnection& connection, std::wstring& error);
    void reportLoss(uint64_t droppedNow, const wchar_t* why);

    Settings settings_;
    AgentLog& log_;
    DiskSpool spool_;
    SyslogMessage::Fields fields_;         // host and process; per line the rest
    quarl_util::ScopedHandle stop_;        // manual reset: the sender ends
    quarl_util::ScopedHandle wake_;        // auto reset: frames were appended
    std::atomic<bool> senderIdle_{false};  // the sender may wait on wake_
    bool winsockStarted_ = false;
    std::thread sender_;
};

}  // namespace quarl_agent
