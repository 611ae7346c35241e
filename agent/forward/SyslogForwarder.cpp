/*
 * Moves framed decision lines from a disk spool to a collector on a thread of its own. forward
 * appends a frame and wakes the sender if it was idle. run connects, backs off after failures and
 * hands a live connection to serve, which sends batches and commits the spool position once they
 * have settled. The two sides share the spool, senderIdle_ and wake_. start has to succeed before
 * anything is sent, and stop joins the sender before it releases Winsock.
 */
#include "agent/forward/SyslogForwarder.h"

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

#include "agent/forward/SyslogConnection.h"
#include "logging/LogLevel.h"
#include "util/Date.h"

namespace quarl_agent {

namespace {

namespace LogLevel = quarl_util::LogLevel;
using Clock = std::chrono::steady_clock;

// On success `size` is the length without the terminating null. On failure the host name is simply
// empty.
std::string computerHostName() {
    char name[256];
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) {
        return std::string();
    }
    return std::string(name, size);
}

// The cast cuts off fractions, so 1 ms is added: 2.7 ms gives 3. Without it a wait of 0.4 ms would
// become 0 and the sender would spin until the time came.
uint32_t msUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) {
        return 0;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return static_cast<uint32_t>(ms + 1);
}

}  // namespace

// spool_ is built from settings_, which therefore has to stay declared before it in the class.
SyslogForwarder::SyslogForwarder(Settings settings, AgentLog& log)
    : settings_(std::move(settings)),
      log_(log),
      spool_(settings_.spoolDirectory, settings_.spoolLimitBytes),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    fields_.hostName = settings_.hostName.empty() ? computerHostName() : settings_.hostName;
    fields_.processId = GetCurrentProcessId();
}

SyslogForwarder::~SyslogForwarder() {
    stop();
}

bool SyslogForwarder::start(std::wstring& error) {
    if (!stop_.isValid() || !wake_.isValid()) {
        error = L"the forwarder's events cannot be created";
        return false;
    }
    if (settings_.target.transport == ForwardTarget::Transport::kTls && !settings_.pin) {
        error = L"forwarding over TLS needs the collector's certificate pin";
        return false;
    }
    std::wstring notes;
    if (!spool_.open(error, notes)) {
        return false;
    }
    // The last character of the notes is left out of the log; the check for empty keeps size() - 1
    // from wrapping.
    if (!notes.empty()) {
        log_.record(LogLevel::kWarning, notes.substr(0, notes.size() - 1));
    }
    WSADATA data;
    const int code = WSAStartup(MAKEWORD(2, 2), &data);
    if (code != 0) {
        error = L"Winsock cannot start (error " + std::to_wstring(code) + L")";
        return false;
    }
    winsockStarted_ = true;
    // The event is manual reset and stays set after a stop, so a new sender would end at once
    // without this. start must not be called while a sender runs, because assigning to a joinable
    // std::thread ends the process.
    ResetEvent(stop_.get());
    sender_ = std::thread([this] { run(); });
    log_.record(LogLevel::kInfo, L"forwarding decisions to " + settings_.target.text() +
                                     L" (spool \"" + settings_.spoolDirectory + L"\", " +
                                     std::to_wstring(spool_.bytes()) + L" bytes waiting)");
    return true;
}

void SyslogForwarder::stop() {
    if (sender_.joinable()) {
        SetEvent(stop_.get());
        sender_.join();
    }
    // After the join, since the sender's connection still closes its socket on the way out. The
    // flag pairs each successful WSAStartup with one WSACleanup.
    if (winsockStarted_) {
        WSACleanup();
        winsockStarted_ = false;
    }
}

void SyslogForwarder::forward(const std::string& line, const std::string& verdict,
                              const std::vector<std::string>& ruleIds) {
    // A copy, so calls do not write to the shared host and process fields.
    SyslogMessage::Fields fields = fields_;
    fields.timeMs = quarl_util::Date::nowMilliseconds();
    fields.verdict = verdict;
    fields.ruleIds = ruleIds;
    uint64_t droppedNow = 0;
    if (!spool_.append(SyslogMessage::frame(line, fields), droppedNow)) {
        reportLoss(1, L"it could not be written to the spool");
    }
    if (droppedNow > 0) {
        reportLoss(droppedNow, L"the spool reached its size limit");
    }
    // Only the first append after the sender went idle sets the event; later ones skip the call
    // until it is idle again.
    if (senderIdle_.exchange(false)) {
        SetEvent(wake_.get());
    }
}

void SyslogForwarder::reportLoss(uint64_t droppedNow, const wchar_t* why) {
    log_.record(LogLevel::kWarning,
                std::to_wstring(droppedNow) + L" decision(s) not forwarded to " +
                    settings_.target.text() + L" because " + why + L" (" +
                    std::to_wstring(spool_.droppedFrames()) + L" dropped since start; the " +
                    L"decisions file has them all)");
}

void SyslogForwarder::run() {
    uint32_t backoff = settings_.initialBackoffMs;
    bool reportedDown = false;
    for (;;) {
        SyslogConnection connection(stop_.get());
        std::wstring error;
        const SyslogConnection::Status status =
            connection.connect(settings_.target, settings_.pin ? &*settings_.pin : nullptr,
                               settings_.connectTimeoutMs, error);
        if (status == SyslogConnection::Status::kStopped) {
            return;
        }
        if (status == SyslogConnection::Status::kDone) {
            log_.record(LogLevel::kInfo, L"forwarding: connected to " + settings_.target.text());
            // Lets the next outage be logged again, once, however many attempts it takes.
            reportedDown = false;
            backoff = settings_.initialBackoffMs;
            if (serve(connection, error) == Ended::kStopped) {
                return;
            }
            log_.record(LogLevel::kWarning, L"forwarding: connection to " +
                                                settings_.target.text() + L" lost: " + error +
                                                L"; decisions not known delivered go again");
        } else if (!reportedDown) {
            log_.record(LogLevel::kWarning, L"forwarding: " + settings_.target.text() +
                                                L" not reachable: " + error +
                                                L"; decisions wait in the spool");
            reportedDown = true;
        }
        if (WaitForSingleObject(stop_.get(), backoff) == WAIT_OBJECT_0) {
            return;
        }
        // With the defaults the waits run 250, 500, 1000 and so on up to 16000, then stay at 30000
        // ms.
        backoff = std::min(backoff * 2, settings_.maxBackoffMs);
    }
}

// Sends the spool from its cursor on until the connection fails or stop.
SyslogForwarder::Ended SyslogForwarder::serve(SyslogConnection& connection, std::wstring& error) {
    using Status = SyslogConnection::Status;
    const auto settle = std::chrono::milliseconds(settings_.settleMs);
    const auto commitInterval = std::chrono::milliseconds(settings_.commitIntervalMs);
    // Three positions move through the spool in order: committed, then settled, then sent. A new
    // connection starts all of them at the committed one, which is how undelivered frames go out
    // again.
    DiskSpool::Position sent = spool_.committed();
    DiskSpool::Position settled = sent;
    DiskSpool::Position committed = sent;
    std::deque<std::pair<DiskSpool::Position, Clock::time_point>> unsettled;
    std::string batch;
    size_t batchSent = 0;
    DiskSpool::Position batchEnd = sent;
    Clock::time_point lastCommit = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Entries are in the order they were sent, so the loop can end at the first one that is
        // too young. With the default settleMs, a batch finished at 0 ms settles at 1000 ms.
        while (!unsettled.empty() && now - unsettled.front().second >= settle) {
            settled = unsettled.front().first;
            unsettled.pop_front();
        }
        // Limits how often the position is committed. Frames sent again after a failure are the
        // cost of committing late, not lost ones.
        if (settled != committed && now - lastCommit >= commitInterval) {
            spool_.commit(settled);
            committed = settled;
            lastCommit = now;
        }
        // A new read happens only when the whole batch is taken, so `batch` and batchSent stay
        // valid across partial sends.
        if (batchSent == batch.size()) {
            batch.clear();
            batchSent = 0;
            senderIdle_ = true;  // before the read: an append after it wakes the wait
            batchEnd = spool_.read(sent, kBatchBytes, batch);
        }
        Status status = Status::kDone;
        if (batchSent < batch.size()) {
            size_t n = 0;
            status =
                connection.sendSome(batch.data() + batchSent, batch.size() - batchSent, n, error);
            batchSent += n;
            if (status == Status::kDone && batchSent == batch.size()) {
                // `sent` moves by whole batches: a partly sent one leaves it where it was, and is
                // read again from its start on the next connection.
                sent = batchEnd;
                unsettled.emplace_back(sent, Clock::now());
                continue;
            }
            if (status == Status::kDone && n == 0) {
                // The wait is bounded by settleMs so that earlier batches can still settle and be
                // committed while the socket is full. A timeout just starts another round.
                status = connection.waitWritable(settings_.settleMs, error);
            }
        } else {
            // Nothing to send: wait for appends, or until the next frames settle
            // or the next commit is due.
            uint32_t timeout = INFINITE;
            if (!unsettled.empty()) {
                timeout = msUntil(unsettled.front().second + settle, now);
            } else if (settled != committed) {
                timeout = msUntil(lastCommit + commitInterval, now);
            }
            status = connection.waitIdle(wake_.get(), timeout, error);
        }
        if (status == Status::kStopped) {
            // A batch cut off part way cannot count as delivered, so the orderly close is tried
            // only when nothing is left over.
            if (batchSent == batch.size() && connection.finish(settings_.stopDrainMs)) {
                settled = sent;  // the collector read to the end before it closed
            }
            spool_.commit(settled);
            return Ended::kStopped;
        }
        if (status == Status::kFailed) {
            // Only the settled position is kept; what was sent after it is repeated on the next
            // connection.
            spool_.commit(settled);
            return Ended::kFailed;
        }
    }
}

}  // namespace quarl_agent
