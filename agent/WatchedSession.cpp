#include "agent/WatchedSession.h"

namespace quarl_agent {

WatchedSession::WatchedSession() : lastMs_(GetTickCount64()) {}

void WatchedSession::noteMessage() {
    lastMs_ = GetTickCount64();
    spoken_ = true;
}

void WatchedSession::noteBusy(bool busy) {
    busy_ = busy;
    lastMs_ = GetTickCount64();
}

bool WatchedSession::closeIfOverdue(IPCServerConnection& connection, uint64_t nowMs,
                                    const Deadlines& deadlines) {
    const uint64_t last = lastMs_.load();
    if (nowMs <= last) {
        return false;  // a message came after the watcher read the clock
    }
    const uint64_t since = nowMs - last;
    if (!spoken_) {
        if (since < deadlines.connectMs) {
            return false;
        }
        closeFor(connection,
                 L"no connect message within " + std::to_wstring(deadlines.connectMs) + L" ms");
        return true;
    }
    if (busy_ || since < deadlines.idleMs) {
        return false;
    }
    closeFor(connection,
             L"no message for " + std::to_wstring(deadlines.idleMs) + L" ms (idle time-out)");
    return true;
}

}  // namespace quarl_agent
