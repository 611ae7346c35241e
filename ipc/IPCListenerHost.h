#pragma once

#include <vector>

#include "ipc/IPCConnection.h"
#include "util/ReadWriteLock.h"

// A listener that fans every callback out to other listeners, in the order
// they were added (the same listener may be listed more than once).
//
// Ownership: the host deletes, when it is destroyed, every listener still in
// its list (each once, however often it is listed). A listener that must
// outlive the host removes itself first.
//
// Thread safety: the list is read under the read side of a ReadWriteLock
// during each fan-out (on the connection's listener thread) and changed under
// the write side. A listener must not add or remove listeners of the same
// host from inside a callback.
class IPCListenerHost : public IPCConnection::IPCListener {
  public:
    IPCListenerHost();
    IPCListenerHost(const IPCListenerHost&) = delete;
    IPCListenerHost& operator=(const IPCListenerHost&) = delete;
    ~IPCListenerHost() override;

    void connectionStatusChanged(IPCConnection* connection, bool disconnected) override;
    void messageReceived(IPCConnection* connection, IPCMessageMarshallable* message) override;
    // The host itself expects nothing: see registerListenerTypes.
    void registerTypes(quarl_communication_dataflow::MarshallableTypeRegistrar* registrar) override;

    virtual void addListener(IPCConnection::IPCListener* listener);
    // Removes every occurrence.
    virtual void removeListener(IPCConnection::IPCListener* listener);

  protected:
    // Lets every listener, in list order, register the types it expects.
    void registerListenerTypes(quarl_communication_dataflow::MarshallableTypeRegistrar* registrar);

  private:
    std::vector<IPCConnection::IPCListener*> listeners_;  // guarded by lock_
    quarl_util::ReadWriteLock lock_;
};
