#include "bench/win32/IPCEchoRoundTrip.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/win32/BenchClock.h"
#include "bench/win32/TraceMarker.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/ipc/TestNote.h"
#include "tests/ipc/TestPeer.h"
#include "util/Deadline.h"
#include "util/ScopedHandle.h"
#include "util/SignalFlags.h"

namespace quarl_bench {

namespace {

using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_test::TestNote;

// Counts echoes and lets the sender wait for the next one. The hand-off from
// the listener thread to the waiting sender is the scan client's own
// (SignalFlags, in the process), so the round trip measured here is one that
// a client of this transport pays, not the cost of a heavier wake.
class EchoWaiter : public IPCConnection::IPCListener {
  public:
    void connectionStatusChanged(IPCConnection*, bool) override {}
    void messageReceived(IPCConnection*, IPCMessageMarshallable*) override {
        // Counted before the flag is set: a sender that sees the flag sees the count.
        echoes_.fetch_add(1);
        signals_.set(kEcho);
    }
    void registerTypes(MarshallableTypeRegistrar* registrar) override {
        registrar->registerType(TestNote::kTypeCode, &MarshallableTypeRegistrar::factory<TestNote>);
    }
    bool waitFor(long count) {
        const quarl_util::Deadline deadline(10000);
        for (;;) {
            // Cleared before the count is read: an echo counted after the read
            // sets the flag again, so the wait below cannot miss it.
            signals_.clear(kEcho);
            if (echoes_.load() >= count) {
                return true;
            }
            if (signals_.waitAnyUntil(kEcho, deadline) == 0) {
                return echoes_.load() >= count;
            }
        }
    }

  private:
    static constexpr quarl_util::SignalFlags::Bits kEcho = 1;
    quarl_util::SignalFlags signals_;
    std::atomic<long> echoes_{0};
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

double barePipeRoundTripNs(int roundTrips, size_t frameBytes) {
    const std::wstring path =
        L"\\\\.\\pipe\\quarl-bench-bare-" + std::to_wstring(GetCurrentProcessId());
    quarl_util::ScopedHandle server(CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
        64 * 1024, 64 * 1024, 0, nullptr));
    if (!server.isValid()) {
        std::fprintf(stderr, "CreateNamedPipeW failed: %lu\n", GetLastError());
        std::exit(1);
    }
    const int total = roundTrips / 10 + 1 + roundTrips;
    std::thread echo([&] {
        ConnectNamedPipe(server.get(), nullptr);
        std::vector<uint8_t> buffer(frameBytes);
        for (int k = 0; k < total; ++k) {
            DWORD read = 0;
            DWORD written = 0;
            if (!ReadFile(server.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                          nullptr) ||
                !WriteFile(server.get(), buffer.data(), read, &written, nullptr)) {
                return;
            }
        }
    });
    quarl_util::ScopedHandle client(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr);
    std::vector<uint8_t> frame(frameBytes, 0x5A);
    std::vector<uint8_t> reply(frameBytes);
    const int warmUp = roundTrips / 10 + 1;
    double start = 0;
    quarl_util::ScopedHandle beginMark;
    for (int k = 0; k < total; ++k) {
        if (k == warmUp) {
            beginMark = quarl_bench::traceMark(L"quarl-bench-bare-begin");
            start = nowNs();
        }
        DWORD written = 0;
        DWORD read = 0;
        if (!WriteFile(client.get(), frame.data(), static_cast<DWORD>(frame.size()), &written,
                       nullptr) ||
            !ReadFile(client.get(), reply.data(), static_cast<DWORD>(reply.size()), &read,
                      nullptr)) {
            std::fprintf(stderr, "bare ping-pong failed: %lu\n", GetLastError());
            std::exit(1);
        }
    }
    const double elapsed = nowNs() - start;
    const quarl_util::ScopedHandle endMark = quarl_bench::traceMark(L"quarl-bench-bare-end");
    echo.join();
    return elapsed / roundTrips;
}

}  // namespace quarl_bench
