#include "agent/PipeListener.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "logging/LogLevel.h"
#include "util/Exception.h"
#include "util/SecurityDescriptor.h"

namespace quarl_agent {

namespace LogLevel = quarl_util::LogLevel;

namespace {
// After a failed accept (no instance could be made), the next try waits this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(200);

// How often the watcher looks, as a part of the shortest deadline.
constexpr DWORD kWatchesPerDeadline = 4;

const wchar_t* refusalText(ConnectionQuota::Refusal refusal) {
    switch (refusal) {
        case ConnectionQuota::Refusal::Process:
            return L"its process holds ";
        case ConnectionQuota::Refusal::User:
            return L"its user holds ";
        case ConnectionQuota::Refusal::Total:
        case ConnectionQuota::Refusal::None:
            break;
    }
    return L"all in use: ";
}

}  // namespace

PipeListener::PipeListener(std::wstring path, std::wstring security,
                           const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar,
                           HandlerFactory factory, AgentLog& log, Limits limits)
    : server_(std::move(path), static_cast<DWORD>(limits.quota.total), std::move(security)),
      registrar_(registrar),
      factory_(std::move(factory)),
      log_(log),
      limits_(limits),
      quota_(limits.quota) {}

PipeListener::~PipeListener() {
    stop();
}

PipeStatus PipeListener::start() {
    const PipeStatus status = server_.listen();
    if (status != PipeStatus::Success) {
        return status;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    watcher_ = std::thread([this] { watchLoop(); });
    return PipeStatus::Success;
}

void PipeListener::stopAccepting() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

void PipeListener::stop() {
    stopAccepting();
    std::vector<std::unique_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> lock(lock_);
        entries.swap(entries_);
    }
    // Close them all first so they end together, then join each.
    for (const auto& entry : entries) {
        entry->connection->close();
    }
    entries.clear();
}

size_t PipeListener::liveConnections() const {
    std::lock_guard<std::mutex> lock(lock_);
    size_t live = 0;
    for (const auto& entry : entries_) {
        live += entry->connection->isReading() ? 1 : 0;
    }
    return live;
}

void PipeListener::watchLoop() {
    const DWORD shortest = std::min(limits_.deadlines.connectMs, limits_.deadlines.idleMs);
    const auto period =
        std::chrono::milliseconds(std::max<DWORD>(shortest / kWatchesPerDeadline, 1));
    std::unique_lock<std::mutex> lock(lock_);
    while (!stopped_.wait_for(lock, period, [this] { return stopping_; })) {
        const uint64_t now = GetTickCount64();
        for (const auto& entry : entries_) {
            if (entry->connection->isReading()) {
                entry->handler->closeIfOverdue(*entry->connection, now, limits_.deadlines);
            }
        }
    }
}

std::vector<std::unique_ptr<PipeListener::Entry>> PipeListener::takeEnded() {
    std::vector<std::unique_ptr<Entry>> ended;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!(*it)->connection->isReading()) {
            ended.push_back(std::move(*it));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void PipeListener::acceptLoop() {
    bool failing = false;  // the last accept failed: reported once per episode
    for (;;) {
        std::unique_ptr<ServerPipeConnection> pipe;
        const PipeStatus status = server_.accept(pipe);
        takeEnded();  // freed here, on this thread: joins ended readers
        if (status == PipeStatus::Stopped) {
            return;
        }
        if (status != PipeStatus::Success) {
            if (!failing) {
                log_.record(LogLevel::kWarning,
                            L"Pipe " + server_.path() +
                                L": no client can be accepted now (all connections in use?); "
                                L"retrying");
            }
            failing = true;
            std::unique_lock<std::mutex> lock(lock_);
            if (stopped_.wait_for(lock, kAcceptRetry, [this] { return stopping_; })) {
                return;
            }
            continue;
        }
        failing = false;
        serve(std::move(pipe));
    }
}

void PipeListener::serve(std::unique_ptr<ServerPipeConnection> pipe) {
    const DWORD clientProcessId = pipe->clientProcessId();
    const std::wstring user = limits_.countUserForTesting
                                  ? limits_.countUserForTesting(clientProcessId)
                                  : quarl_util::SecurityDescriptor::processUserSid(clientProcessId);
    auto entry = std::make_unique<Entry>();
    bool report = false;
    const ConnectionQuota::Refusal refusal =
        quota_.acquire(user, clientProcessId, entry->slot, report);
    if (refusal != ConnectionQuota::Refusal::None) {
        if (report) {
            const ConnectionQuota::Limits& q = limits_.quota;
            const size_t limit = refusal == ConnectionQuota::Refusal::Process ? q.perProcess
                                 : refusal == ConnectionQuota::Refusal::User
                                     ? q.total - q.reservedForOthers
                                     : q.total;
            log_.record(LogLevel::kWarning,
                        L"Pipe " + server_.path() + L": a client of process " +
                            std::to_wstring(clientProcessId) + L" (user " +
                            (user.empty() ? std::wstring(L"unknown") : user) + L") refused, " +
                            refusalText(refusal) + std::to_wstring(limit) +
                            L" connections; further refusals are not logged until one ends");
        }
        pipe->disconnect();
        return;
    }
    try {
        entry->handler = factory_(++accepted_, clientProcessId);
        entry->connection =
            std::make_unique<IPCServerConnection>(std::move(pipe), registrar_, *entry->handler,
                                                  limits_.deadlines.writeMs, limits_.maxFrameBytes);
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) {
            return;  // the entry closes its pipe as it goes
        }
        entries_.push_back(std::move(entry));
        entries_.back()->connection->start();
    } catch (const quarl_util::Exception& e) {
        log_.record(LogLevel::kSevere, L"Pipe " + server_.path() +
                                           L": a client could not be served: " + e.getMessage());
    } catch (const std::exception&) {
        log_.record(LogLevel::kSevere,
                    L"Pipe " + server_.path() + L": a client could not be served");
    }
}

}  // namespace quarl_agent
