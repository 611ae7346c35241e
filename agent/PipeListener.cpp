#include "agent/PipeListener.h"

#include <chrono>
#include <utility>

#include "logging/LogLevel.h"
#include "util/Exception.h"

namespace quarl_agent {

namespace LogLevel = quarl_util::LogLevel;

namespace {
// After a failed accept (no instance could be made), the next try waits this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(200);
}  // namespace

PipeListener::PipeListener(std::wstring path, std::wstring security,
                           const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar,
                           HandlerFactory factory, AgentLog& log, DWORD maxConnections)
    : server_(std::move(path), maxConnections, std::move(security)),
      registrar_(registrar),
      factory_(std::move(factory)),
      log_(log) {}

PipeListener::~PipeListener() {
    stop();
}

PipeStatus PipeListener::start() {
    const PipeStatus status = server_.listen();
    if (status != PipeStatus::Success) {
        return status;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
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

void PipeListener::forEachLive(
    const std::function<void(IPCServerConnection::Handler&, IPCServerConnection&)>& visit) const {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : entries_) {
        if (entry->connection->isReading()) {
            visit(*entry->handler, *entry->connection);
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
        auto entry = std::make_unique<Entry>();
        try {
            const DWORD clientProcessId = pipe->clientProcessId();
            entry->handler = factory_(++accepted_, clientProcessId);
            entry->connection =
                std::make_unique<IPCServerConnection>(std::move(pipe), registrar_, *entry->handler);
            {
                std::lock_guard<std::mutex> lock(lock_);
                if (stopping_) {
                    return;  // the entry closes its pipe as it goes
                }
                entries_.push_back(std::move(entry));
                entries_.back()->connection->start();
            }
        } catch (const quarl_util::Exception& e) {
            log_.record(
                LogLevel::kSevere,
                L"Pipe " + server_.path() + L": a client could not be served: " + e.getMessage());
        } catch (const std::exception&) {
            log_.record(LogLevel::kSevere,
                        L"Pipe " + server_.path() + L": a client could not be served");
        }
    }
}

}  // namespace quarl_agent
