#include "bench/win32/IPCEchoRoundTrip.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "bench/win32/BenchClock.h"
#include "bench/win32/TraceMarker.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/ipc/TestNote.h"
#include "tests/ipc/TestPeer.h"

namespace quarl_bench {

namespace {

using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_test::TestNote;

// Counts echoes and lets the sender wait for the next one.
class EchoWaiter : public IPCConnection::IPCListener {
  public:
    void connectionStatusChanged(IPCConnection*, bool) override {}
    void messageReceived(IPCConnection*, IPCMessageMarshallable*) override {
        std::lock_guard<std::mutex> lock(lock_);
        ++echoes_;
        changed_.notify_one();
    }
    void registerTypes(MarshallableTypeRegistrar* registrar) override {
        registrar->registerType(TestNote::kTypeCode, &MarshallableTypeRegistrar::factory<TestNote>);
    }
    bool waitFor(long count) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return echoes_ >= count; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    long echoes_ = 0;
};

const std::wstring kText = L"https://example.test/form";  // a small message

}  // namespace

double ipcClientRoundTripNs(int roundTrips, size_t* frameBytes) {
    const std::wstring name = L"quarl-bench-ipc-" + std::to_wstring(GetCurrentProcessId());
    quarl_test::TestPeer peer(name, [](MarshallableTypeRegistrar& r) {
        r.registerType(TestNote::kTypeCode, &MarshallableTypeRegistrar::factory<TestNote>);
    });
    peer.setHandler([](quarl_test::TestPeer& p, size_t client, const IPCMessageMarshallable& m) {
        if (m.typeCode() == TestNote::kTypeCode) {
            p.send(client, m.cloneMessage());
        }
    });
    if (peer.start() != PipeStatus::Success) {
        std::fprintf(stderr, "peer did not start\n");
        std::exit(1);
    }
    *frameBytes = IPCEnvelopeCodec::encode(std::make_unique<TestNote>(kText))->length();

    IPCClient client(L"bench");
    auto waiter = std::make_unique<EchoWaiter>();
    EchoWaiter* echoes = waiter.get();
    client.addListener(waiter.release());  // owned by the client
    client.connect(name);
    const int warmUp = roundTrips / 10 + 1;
    double start = 0;
    quarl_util::ScopedHandle beginMark;
    for (int k = 0; k < warmUp + roundTrips; ++k) {
        if (k == warmUp) {
            beginMark = traceMark(L"quarl-bench-ipc-begin");
            start = nowNs();
        }
        client.send(std::make_unique<TestNote>(kText));
        if (!echoes->waitFor(k + 1)) {
            std::fprintf(stderr, "no echo\n");
            std::exit(1);
        }
    }
    const double elapsed = nowNs() - start;
    const quarl_util::ScopedHandle endMark = traceMark(L"quarl-bench-ipc-end");
    client.disconnect();
    return elapsed / roundTrips;
}

}  // namespace quarl_bench
