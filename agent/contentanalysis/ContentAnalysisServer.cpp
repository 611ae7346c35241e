/*
 * Serves Content Analysis clients on a named pipe. An acceptor thread gives each connection a
 * reader thread, which parses messages and handles acknowledgements and cancellations itself;
 * requests run on the workers, or on the reader when the text is short. A request sits in pending_
 * from its arrival until its outcome is known, which is how a cancellation read meanwhile can
 * reach it. lock_ guards the connections, the pending requests and the remembered tokens, and no
 * thread is joined while it is held. start() must succeed before clients are served, and stop()
 * ends everything.
 */
#include "agent/contentanalysis/ContentAnalysisServer.h"

#include <utility>

#include "agent/EngineScanner.h"
#include "agent/contentanalysis/ClientFile.h"
#include "agent/contentanalysis/ContentAnalysisDecider.h"
#include "agent/contentanalysis/PrintDataView.h"
#include "ipc/PipeFrameReader.h"
#include "logging/LogLevel.h"
#include "util/Date.h"
#include "util/ExclusiveSRWLock.h"
#include "util/SecurityDescriptor.h"
#include "util/Utf8Text.h"

namespace quarl_agent {

namespace sdk = content_analysis::sdk;
namespace LogLevel = quarl_util::LogLevel;

// Shared by the list, the reader and each queued job, so a job can still use the pipe object after
// the reader has returned. The reader must be joined before the last reference goes, because
// destroying a joinable std::thread ends the process.
struct ContentAnalysisServer::Connection {
    size_t number = 0;
    DWORD clientProcess = 0;
    std::unique_ptr<ServerPipeConnection> pipe;
    std::thread reader;
    std::atomic<bool> ended{false};  // the reader has returned
    std::atomic<size_t> pending{0};  // its requests not answered yet

    std::wstring label() const {
        return L"Content Analysis connection " + std::to_wstring(number) + L" (process " +
               std::to_wstring(clientProcess) + L")";
    }
};

// The request must not change once this is in pending_: the worker reads it without a lock while a
// reader may compare its user action. Only the atomic flag changes after that.
struct ContentAnalysisServer::Pending {
    sdk::ContentAnalysisRequest request;
    int64_t expiresAtMs = 0;  // 0: none
    std::atomic<bool> cancelled{false};
};

// Windows lets only administrators create pipes below ProtectedPrefix\Administrators, so other
// users cannot take the system name. In the user scope the SID makes the name differ per user; an
// unreadable SID gives an empty path, which start() refuses.
std::wstring ContentAnalysisServer::pipePath(Scope scope, const std::wstring& base) {
    if (scope == Scope::kSystem) {
        return L"\\\\.\\pipe\\ProtectedPrefix\\Administrators\\" + base;
    }
    const std::wstring sid = quarl_util::SecurityDescriptor::currentUserSid();
    return sid.empty() ? std::wstring() : L"\\\\.\\pipe\\" + base + L"." + sid;
}

// A protected DACL, so nothing is inherited: full access for the owner, administrators and SYSTEM,
// and connecting rights for interactive users (user scope) or authenticated users (system scope).
// The mask is 0x12019f, generic read and write together, less 0x4.
std::wstring ContentAnalysisServer::pipeSecurity(Scope scope) {
    // 0x12019b: FILE_GENERIC_READ | FILE_GENERIC_WRITE without
    // FILE_CREATE_PIPE_INSTANCE, so no client can add an instance to the name.
    return std::wstring(L"D:P(A;;GA;;;OW)(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x12019b;;;") +
           (scope == Scope::kUser ? L"IU" : L"AU") + L")";
}

// The later initialisers read settings_, not the moved-from parameter, so settings_ has to be
// declared ahead of server_ and workers_.
ContentAnalysisServer::ContentAnalysisServer(Settings settings, ContentScanner& scanner,
                                             DecisionLog& decisions, AgentLog& log)
    : settings_(std::move(settings)),
      scanner_(scanner),
      decisions_(decisions),
      log_(log),
      server_(settings_.pipePath, PIPE_UNLIMITED_INSTANCES, settings_.security, kPipeBufferBytes),
      workers_(settings_.scanWorkers) {}

ContentAnalysisServer::~ContentAnalysisServer() {
    stop();
}

bool ContentAnalysisServer::start(std::wstring& error) {
    if (settings_.pipePath.empty()) {
        error = L"the Content Analysis pipe has no name (the user's SID cannot be read)";
        return false;
    }
    if (server_.listen() != PipeStatus::Success) {
        error = L"the Content Analysis pipe " + settings_.pipePath +
                L" cannot be created (another agent may be serving it, or this account may "
                L"not create it)";
        return false;
    }
    // Started last, so a start() that fails leaves no thread behind, and stop() then finds nothing
    // to join here.
    acceptor_ = std::thread([this] { acceptLoop(); });
    log_.record(LogLevel::kInfo, L"Content Analysis serving " + settings_.pipePath);
    return true;
}

void ContentAnalysisServer::stop() {
    // The exchange lets one caller through. A later call, such as the destructor's after an
    // explicit stop(), returns at once.
    if (stopping_.exchange(true)) {
        return;
    }
    // The acceptor goes first: once it is joined, no connection can be added behind the swap
    // below.
    server_.stop();
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::shared_ptr<Connection>> connections;
    {
        const quarl_util::ExclusiveSRWLock lock(lock_);
        for (const auto& p : pending_) {
            // Running scans see the flag at their next poll, and queued requests see it before
            // they open anything.
            p->cancelled = true;
        }
        // The list is taken out under the lock and joined outside it, because readers and jobs
        // need lock_ to finish; joining while holding it would deadlock.
        connections.swap(connections_);
    }
    workers_.stop();
    for (const auto& c : connections) {
        // Every pipe is disconnected before any reader is joined, so the readers wind down
        // together and not one after another.
        c->pipe->disconnect();
    }
    for (const auto& c : connections) {
        if (c->reader.joinable()) {
            c->reader.join();
        }
    }
}

size_t ContentAnalysisServer::liveConnections() const {
    const quarl_util::ExclusiveSRWLock lock(lock_);
    size_t live = 0;
    for (const auto& c : connections_) {
        // An ended connection stays in the list until joinEnded() takes it out, so the list's size
        // alone would count too many.
        live += c->ended ? 0 : 1;
    }
    return live;
}

// Of three connections where the first and third have ended, the second stays in the list and the
// other two are joined. The wait is short, because setting ended is the last thing serve() does.
// It runs when accept() returns, so a finished reader can stay unjoined until then.
void ContentAnalysisServer::joinEnded() {
    std::vector<std::shared_ptr<Connection>> ended;
    {
        const quarl_util::ExclusiveSRWLock lock(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->ended) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& c : ended) {
        c->reader.join();
    }
}

void ContentAnalysisServer::acceptLoop() {
    for (;;) {
        std::unique_ptr<ServerPipeConnection> pipe;
        const PipeStatus status = server_.accept(pipe);
        joinEnded();
        // stopping_ is tested as well, for a client accepted just as stop() began; its pipe is
        // released on return.
        if (status == PipeStatus::Stopped || stopping_) {
            return;
        }
        if (status != PipeStatus::Success) {
            log_.record(LogLevel::kWarning, L"Content Analysis: a client could not be accepted");
            // Keeps an accept that fails again and again from spinning and flooding the log.
            Sleep(100);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->number = ++accepted_;
        connection->clientProcess = pipe->clientProcessId();
        connection->pipe = std::move(pipe);
        const quarl_util::ExclusiveSRWLock lock(lock_);
        // joinEnded() has just run, so finished connections do not use up places. With a maximum
        // of 2 and two being served, the third client is disconnected and gets no reader.
        if (connections_.size() >= settings_.maxConnections) {
            log_.record(LogLevel::kWarning, connection->label() + L" refused: " +
                                                std::to_wstring(settings_.maxConnections) +
                                                L" connections are being served");
            connection->pipe->disconnect();
            continue;
        }
        connections_.push_back(connection);
        // The lambda holds its own reference, so the connection lives as long as its reader runs,
        // whatever happens to the list.
        connection->reader = std::thread([this, connection] { serve(connection); });
    }
}

// Each way out of the loop leads to the disconnect at the end. An invalid message closes the
// connection instead of being skipped, while requests already handed to the workers keep their
// references and run on.
void ContentAnalysisServer::serve(const std::shared_ptr<Connection>& connection) {
    PipeFrameReader::Frame frame;
    sdk::ChromeToAgent message;
    for (;;) {
        const PipeStatus status = PipeFrameReader::read(
            *connection->pipe, frame, settings_.maxMessageBytes, PipeFrameReader::Framing::kPlain,
            settings_.frameBudget);
        if (status != PipeStatus::Success) {
            break;
        }
        std::string error;
        ChromeToAgentReader::Kind kind = ChromeToAgentReader::Kind::kInvalid;
        // For both refusals kind stays kInvalid and the payload is not parsed; the error gives the
        // length that was announced.
        if (frame.tooLong) {
            error = "a message of " + std::to_string(frame.length) + " bytes, over the cap of " +
                    std::to_string(settings_.maxMessageBytes);
        } else if (frame.overBudget) {
            error = "a message of " + std::to_string(frame.length) +
                    " bytes while the agent's pipes already hold their budget of messages";
        } else {
            kind = ChromeToAgentReader::read(frame.payload.data(), frame.payload.size(),
                                             settings_.maxMessageBytes, message, error);
        }
        if (kind == ChromeToAgentReader::Kind::kInvalid) {
            log_.record(LogLevel::kWarning,
                        connection->label() + L" closed: " + quarl_util::Utf8Text::toWide(error));
            break;
        }
        if (!dispatch(connection, message, kind)) {
            break;
        }
    }
    connection->pipe->disconnect();
    // Must stay last: once it is set, the acceptor may join this thread and drop the list's
    // reference.
    connection->ended = true;
}

// False tells serve() to close the connection. Acknowledgements and cancellations never do that,
// and they finish on the reader thread.
bool ContentAnalysisServer::dispatch(const std::shared_ptr<Connection>& connection,
                                     sdk::ChromeToAgent& message, ChromeToAgentReader::Kind kind) {
    switch (kind) {
        case ChromeToAgentReader::Kind::kRequest:
            // Moved out of the message, so that a large pasted text is not copied.
            return onRequest(connection, std::move(*message.mutable_request()));
        case ChromeToAgentReader::Kind::kAck:
            onAck(*connection, message.ack());
            return true;
        case ChromeToAgentReader::Kind::kCancel:
            onCancel(message.cancel());
            return true;
        case ChromeToAgentReader::Kind::kInvalid:
            break;
    }
    return false;
}

bool ContentAnalysisServer::onRequest(const std::shared_ptr<Connection>& connection,
                                      sdk::ContentAnalysisRequest request) {
    // Only this connection's reader adds to pending, while other threads only subtract, so the
    // count cannot pass the cap between this test and the increment.
    if (connection->pending >= kMaxPendingPerConnection) {
        log_.record(LogLevel::kWarning, connection->label() + L" closed: more than " +
                                            std::to_wstring(kMaxPendingPerConnection) +
                                            L" requests waiting for their answers");
        return false;
    }
    ++connection->pending;
    auto pending = std::make_shared<Pending>();
    // expires_at is in seconds: 1700000000 becomes 1700000000000 ms. The upper bound keeps the
    // multiplication from overflowing; zero, negative and larger values leave 0, which means no
    // expiry.
    if (request.has_expires_at() && request.expires_at() > 0 &&
        request.expires_at() < INT64_MAX / 1000) {
        pending->expiresAtMs = request.expires_at() * 1000;
    }
    pending->request = std::move(request);
    {
        const quarl_util::ExclusiveSRWLock lock(lock_);
        // Registered before the job can run, so that finishPending() finds the entry and a
        // cancellation can reach a request still in the queue.
        pending_.push_back(pending);
    }
    auto job = [this, connection, pending] { runRequest(connection, pending); };
    // Short pasted text is judged at once on this thread when a scan slot
    // is free (a cancellation could not overtake it anyway); anything else
    // goes to the workers, so this thread goes on reading cancellations.
    const bool shortText = pending->request.has_text_content() &&
                           pending->request.text_content().size() <= kInlineTextBytes;
    // The job is passed without a move, because it is still needed for post() when no slot is
    // free.
    if (shortText && workers_.runHere(job)) {
        return true;
    }
    if (!workers_.post(std::move(job))) {
        // A refused job will never run, so its place and its entry are given back here. No
        // response is sent, and the connection stays open.
        finishPending(*connection, pending);
    }
    return true;
}

// Runs once per request: at the end of its scan, or after a refused post. It compares pointers,
// not tokens, because two requests may carry the same token and only this one is done.
void ContentAnalysisServer::finishPending(Connection& connection,
                                          const std::shared_ptr<Pending>& pending) {
    --connection.pending;
    const quarl_util::ExclusiveSRWLock lock(lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (*it == pending) {
            pending_.erase(it);
            return;
        }
    }
}

void ContentAnalysisServer::runRequest(const std::shared_ptr<Connection>& connection,
                                       const std::shared_ptr<Pending>& pending) {
    // The shared pointer keeps this engine alive for the whole request, so one request is judged
    // and recorded by a single policy even if the scanner changes its engine meanwhile.
    std::shared_ptr<const PolicyEngine> engine = scanner_.policyEngine();
    if (!engine) {
        engine = EngineScanner::builtInDefault();
    }
    const sdk::ContentAnalysisRequest& request = pending->request;
    // Captures a reference and may only be used during this call. Cancellation is tested first: a
    // request both cancelled and expired gets no response.
    const ContentAnalysisDecider::StopCheck stop = [&pending] {
        if (pending->cancelled) {
            return ContentAnalysisDecider::Stop::kCancelled;
        }
        if (pending->expiresAtMs != 0 &&
            quarl_util::Date::nowMilliseconds() >= pending->expiresAtMs) {
            return ContentAnalysisDecider::Stop::kExpired;
        }
        return ContentAnalysisDecider::Stop::kNone;
    };
    ContentAnalysisDecider::Outcome outcome;
    std::string why;
    // Catches a cancellation that came while the job was queued, before any file is opened or
    // print data mapped.
    if (pending->cancelled) {
        outcome = ContentAnalysisDecider::cancelled(*engine, request);
    } else if (request.has_file_path()) {
        ClientFile file;
        // The conditional opens the file first and evaluates just one branch, so why is filled
        // when failure() reads it. The file lives until decide() has returned, as the scan borrows
        // it.
        outcome =
            file.open(*connection->pipe, quarl_util::Utf8Text::toWide(request.file_path()), why)
                ? ContentAnalysisDecider::decide(*engine, request, &file, stop)
                : ContentAnalysisDecider::failure(*engine, request, why);
    } else if (request.has_print_data()) {
        PrintDataView print;
        outcome = print.map(request.print_data().handle(), request.print_data().size(), why)
                      ? ContentAnalysisDecider::decide(*engine, request, &print, stop)
                      : ContentAnalysisDecider::failure(*engine, request, why);
    } else {
        outcome = ContentAnalysisDecider::decide(*engine, request, nullptr, stop);
    }
    // Done before the write, so a slow client does not keep the place occupied. From here a
    // cancellation no longer finds the request and the answer goes out; the job's reference keeps
    // the request valid for the lines below.
    finishPending(*connection, pending);
    // The action knows only block and allow, so warn and report verdicts are stored as kAllow; the
    // decision line holds the exact verdict.
    record(*connection, outcome.decisionLine,
           outcome.verdict == Action::kBlock ? ScanDecision::kBlock : ScanDecision::kAllow);
    if (!outcome.answer) {
        return;
    }
    // Must precede the write: the acknowledgement can arrive on the reader thread as soon as the
    // browser has the response.
    rememberToken(request.request_token());
    sdk::AgentToChrome reply;
    *reply.mutable_response() = std::move(outcome.response);
    const std::string bytes = reply.SerializeAsString();
    const PipeStatus status = connection->pipe->writeBytes(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings_.writeDeadlineMs);
    if (status != PipeStatus::Success) {
        log_.record(LogLevel::kWarning, connection->label() +
                                            L" closed: the response could not be written (status " +
                                            std::to_wstring(pipeStatusCode(status)) + L")");
        // After a failed write the client may have part of a message, so the connection is given
        // up instead of being used for further answers.
        connection->pipe->disconnect();
    }
}

// An unknown token, perhaps one pushed out of the remembered set, still gets a line in the
// decision log with "known":false.
void ContentAnalysisServer::onAck(const Connection& connection,
                                  const sdk::ContentAnalysisAcknowledgement& ack) {
    const bool known = knownToken(ack.request_token());
    if (!known) {
        log_.record(LogLevel::kInfo,
                    connection.label() + L": acknowledgement of an unknown request ignored");
    }
    std::shared_ptr<const PolicyEngine> engine = scanner_.policyEngine();
    if (!engine) {
        engine = EngineScanner::builtInDefault();
    }
    record(connection, ContentAnalysisDecider::ackLine(*engine, ack, known), 0);
}

// One user action can cover several requests, so the search does not stop at the first match. It
// only sets flags; each entry stays until its own job calls finishPending().
void ContentAnalysisServer::onCancel(const sdk::ContentAnalysisCancelRequests& cancel) {
    const quarl_util::ExclusiveSRWLock lock(lock_);
    for (const auto& p : pending_) {
        if (p->request.user_action_id() == cancel.user_action_id()) {
            p->cancelled = true;
        }
    }
}

void ContentAnalysisServer::record(const Connection& connection, const std::string& line,
                                   int32_t action) {
    DecisionLog::Record r;
    r.timeMs = quarl_util::Date::nowMilliseconds();
    r.connection = connection.number;
    r.clientProcess = connection.clientProcess;
    r.action = action;
    r.engineDecision = line;
    decisions_.write(r);
}

// Keeps the last kKnownTokens distinct tokens, oldest out first. If the limit were 3, adding d
// after a, b and c would forget a.
void ContentAnalysisServer::rememberToken(const std::string& token) {
    const quarl_util::ExclusiveSRWLock lock(lock_);
    // A repeated token is not queued again and keeps its age. The set and the queue must hold the
    // same tokens, or evicting one copy would forget a token still in the queue.
    if (!known_.insert(token).second) {
        return;
    }
    knownOrder_.push_back(token);
    if (knownOrder_.size() > kKnownTokens) {
        known_.erase(knownOrder_.front());
        knownOrder_.pop_front();
    }
}

bool ContentAnalysisServer::knownToken(const std::string& token) {
    const quarl_util::ExclusiveSRWLock lock(lock_);
    return known_.count(token) != 0;
}

}  // namespace quarl_agent
