#include "ipc/IPCListenerHost.h"

#include <algorithm>
#include <set>

namespace {

// Holds one side of the host's lock for a scope. A fan-out takes the read
// side in the process unless a listener is being added or removed: no kernel
// call per received message.
class ReadSide {
  public:
    explicit ReadSide(quarl_util::ReadWriteLock& lock) : lock_(lock), path_(lock_.acquireRead()) {}
    ReadSide(const ReadSide&) = delete;
    ReadSide& operator=(const ReadSide&) = delete;
    ~ReadSide() { lock_.releaseRead(path_); }

  private:
    quarl_util::ReadWriteLock& lock_;
    const quarl_util::ReadWriteLock::ReadPath path_;
};

class WriteSide {
  public:
    explicit WriteSide(quarl_util::ReadWriteLock& lock) : lock_(lock) { lock_.lockWrite(); }
    WriteSide(const WriteSide&) = delete;
    WriteSide& operator=(const WriteSide&) = delete;
    ~WriteSide() { lock_.unlockWrite(); }

  private:
    quarl_util::ReadWriteLock& lock_;
};

}  // namespace

IPCListenerHost::IPCListenerHost() = default;

IPCListenerHost::~IPCListenerHost() {
    // Each listener once, even when it was added several times.
    std::set<IPCConnection::IPCListener*> owned(listeners_.begin(), listeners_.end());
    listeners_.clear();
    for (IPCConnection::IPCListener* listener : owned) {
        delete listener;  // NOLINT(cppcoreguidelines-owning-memory): the host owns what it lists
    }
}

void IPCListenerHost::connectionStatusChanged(IPCConnection* connection, bool disconnected) {
    ReadSide read(lock_);
    for (IPCConnection::IPCListener* listener : listeners_) {
        listener->connectionStatusChanged(connection, disconnected);
    }
}

void IPCListenerHost::messageReceived(IPCConnection* connection, IPCMessageMarshallable* message) {
    ReadSide read(lock_);
    for (IPCConnection::IPCListener* listener : listeners_) {
        listener->messageReceived(connection, message);
    }
}

void IPCListenerHost::registerTypes(quarl_communication_dataflow::MarshallableTypeRegistrar*) {}

void IPCListenerHost::addListener(IPCConnection::IPCListener* listener) {
    WriteSide write(lock_);
    listeners_.push_back(listener);
}

void IPCListenerHost::removeListener(IPCConnection::IPCListener* listener) {
    WriteSide write(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void IPCListenerHost::registerListenerTypes(
    quarl_communication_dataflow::MarshallableTypeRegistrar* registrar) {
    ReadSide read(lock_);
    for (IPCConnection::IPCListener* listener : listeners_) {
        listener->registerTypes(registrar);
    }
}
