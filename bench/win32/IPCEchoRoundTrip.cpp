#include "bench/win32/IPCEchoRoundTrip.h"

#include <windows.h>

#include <algorithm>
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

namespace {

// A message-mode pipe of this process whose server end, on a thread of its
// own, reads each pass's messages and answers each with its answer's bytes,
// for `total` passes. Ends its thread when the count is reached or the pipe
// fails; the destructor waits for it.
class AnsweringPipe {
  public:
    AnsweringPipe(const std::wstring& path, const std::vector<Exchange>& pass, int total)
        : server_(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   64 * 1024, 64 * 1024, 0, nullptr)) {
        if (!server_.isValid()) {
            std::fprintf(stderr, "CreateNamedPipeW failed: %lu\n", GetLastError());
            std::exit(1);
        }
        peer_ = std::thread([this, pass, total] { serve(pass, total); });
    }
    AnsweringPipe(const AnsweringPipe&) = delete;
    AnsweringPipe& operator=(const AnsweringPipe&) = delete;
    ~AnsweringPipe() { peer_.join(); }

  private:
    void serve(const std::vector<Exchange>& pass, int total) {
        ConnectNamedPipe(server_.get(), nullptr);
        size_t largest = 1;
        for (const Exchange& e : pass) {
            largest = std::max({largest, e.requestBytes, e.answerBytes});
        }
        std::vector<uint8_t> buffer(largest, 0x3C);
        for (int k = 0; k < total; ++k) {
            for (const Exchange& e : pass) {
                DWORD read = 0;
                DWORD written = 0;
                if (!ReadFile(server_.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                              &read, nullptr)) {
                    return;
                }
                if (e.peerWork) {
                    e.peerWork();
                }
                if (e.answerBytes != 0 &&
                    !WriteFile(server_.get(), buffer.data(), static_cast<DWORD>(e.answerBytes),
                               &written, nullptr)) {
                    return;
                }
            }
        }
    }

    quarl_util::ScopedHandle server_;
    std::thread peer_;
};

// The client end of an AnsweringPipe, in message read mode.
quarl_util::ScopedHandle openClient(const std::wstring& path, DWORD flags) {
    quarl_util::ScopedHandle client(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, flags, nullptr));
    if (!client.isValid()) {
        std::fprintf(stderr, "cannot open %ls: %lu\n", path.c_str(), GetLastError());
        std::exit(1);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr);
    return client;
}

// One overlapped operation's result: waits for it when it is pending.
bool finishOverlapped(HANDLE handle, BOOL started, OVERLAPPED* overlapped, DWORD* bytes) {
    // Immediate success: done. ERROR_IO_PENDING: wait for the result below.
    // Anything else: the operation failed.
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    return GetOverlappedResult(handle, overlapped, bytes, TRUE) != FALSE;
}

size_t largestOf(const std::vector<Exchange>& pass) {
    size_t largest = 1;
    for (const Exchange& e : pass) {
        largest = std::max({largest, e.requestBytes, e.answerBytes});
    }
    return largest;
}

[[noreturn]] void floorFailed(const char* what) {
    std::fprintf(stderr, "%s failed: %lu\n", what, GetLastError());
    std::exit(1);
}

double synchronousPassesNs(const std::vector<Exchange>& pass, int warmUp, int passes,
                           HANDLE client) {
    std::vector<uint8_t> buffer(largestOf(pass), 0x5A);
    double start = 0;
    quarl_util::ScopedHandle beginMark;
    for (int k = 0; k < warmUp + passes; ++k) {
        if (k == warmUp) {
            beginMark = quarl_bench::traceMark(L"quarl-bench-bare-begin");
            start = nowNs();
        }
        for (const Exchange& e : pass) {
            if (e.clientWork) {
                e.clientWork();
            }
            DWORD written = 0;
            DWORD read = 0;
            if (!WriteFile(client, buffer.data(), static_cast<DWORD>(e.requestBytes), &written,
                           nullptr) ||
                (e.answerBytes != 0 &&
                 !ReadFile(client, buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                           nullptr))) {
                floorFailed("bare exchange");
            }
        }
    }
    const double elapsed = nowNs() - start;
    const quarl_util::ScopedHandle endMark = quarl_bench::traceMark(L"quarl-bench-bare-end");
    return elapsed / passes;
}

// The reader thread of the posted-read floor: posts the next read as soon as
// an answer is in, before the sender has sent the next message, so the read
// is always posted; counts the answers and wakes the sender for each.
class PostedReader {
  public:
    PostedReader(HANDLE client, size_t bufferBytes, int answers)
        : client_(client), thread_([this, bufferBytes, answers] { run(bufferBytes, answers); }) {}
    PostedReader(const PostedReader&) = delete;
    PostedReader& operator=(const PostedReader&) = delete;
    ~PostedReader() {
        if (failed_) {
            CancelIoEx(client_, nullptr);
        }
        thread_.join();
    }

    // Waits until `count` answers are in; false when the pipe failed or no
    // answer came within 10 s.
    bool waitFor(int count) {
        const quarl_util::Deadline deadline(10000);
        for (;;) {
            // Cleared before the count is read: an answer counted after the
            // read sets the flag again, so the wait cannot miss it.
            signals_.clear(kAnswer);
            if (answers_.load() >= count) {
                return true;
            }
            if (failed_ ||
                (signals_.waitAnyUntil(kAnswer, deadline) == 0 && answers_.load() < count)) {
                failed_ = true;
                return false;
            }
        }
    }

  private:
    static constexpr quarl_util::SignalFlags::Bits kAnswer = 1;

    void run(size_t bufferBytes, int answers) {
        const quarl_util::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::vector<uint8_t> buffer(bufferBytes);
        for (int k = 0; k < answers && !failed_; ++k) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = event.get();
            DWORD read = 0;
            const BOOL started = ReadFile(client_, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          nullptr, &overlapped);
            if (!finishOverlapped(client_, started, &overlapped, &read)) {
                failed_ = true;
            } else {
                // Counted before the flag is set: a waiter that sees the flag sees the count.
                answers_.fetch_add(1);
            }
            signals_.set(kAnswer);
        }
    }

    HANDLE client_;
    quarl_util::SignalFlags signals_;
    std::atomic<int> answers_{0};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

double postedPassesNs(const std::vector<Exchange>& pass, int warmUp, int passes, HANDLE client) {
    int answersPerPass = 0;
    for (const Exchange& e : pass) {
        answersPerPass += e.answerBytes != 0 ? 1 : 0;
    }
    PostedReader reader(client, largestOf(pass), answersPerPass * (warmUp + passes));
    const quarl_util::ScopedHandle writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<uint8_t> frame(largestOf(pass), 0x5A);
    int expected = 0;
    double start = 0;
    quarl_util::ScopedHandle beginMark;
    for (int k = 0; k < warmUp + passes; ++k) {
        if (k == warmUp) {
            beginMark = quarl_bench::traceMark(L"quarl-bench-posted-begin");
            start = nowNs();
        }
        for (const Exchange& e : pass) {
            if (e.clientWork) {
                e.clientWork();
            }
            OVERLAPPED overlapped{};
            overlapped.hEvent = writeEvent.get();
            DWORD written = 0;
            const BOOL started = WriteFile(client, frame.data(), static_cast<DWORD>(e.requestBytes),
                                           nullptr, &overlapped);
            if (!finishOverlapped(client, started, &overlapped, &written)) {
                floorFailed("posted-read exchange");
            }
            if (e.answerBytes != 0 && !reader.waitFor(++expected)) {
                floorFailed("posted-read answer");
            }
        }
    }
    const double elapsed = nowNs() - start;
    const quarl_util::ScopedHandle endMark = quarl_bench::traceMark(L"quarl-bench-posted-end");
    return elapsed / passes;
}

}  // namespace

double bareExchangesNs(const std::vector<Exchange>& pass, int passes, FloorClient kind) {
    const std::wstring path = L"\\\\.\\pipe\\quarl-bench-floor-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount());
    const int warmUp = passes / 10 + 1;
    AnsweringPipe peer(path, pass, warmUp + passes);
    // Closed before the peer is waited for: a peer still reading then ends.
    const quarl_util::ScopedHandle client =
        openClient(path, kind == FloorClient::kPostedRead ? FILE_FLAG_OVERLAPPED : 0);
    return kind == FloorClient::kPostedRead
               ? postedPassesNs(pass, warmUp, passes, client.get())
               : synchronousPassesNs(pass, warmUp, passes, client.get());
}

double barePipeRoundTripNs(int roundTrips, size_t frameBytes) {
    return bareExchangesNs({{frameBytes, frameBytes}}, roundTrips, FloorClient::kSynchronous);
}

double postedReadRoundTripNs(int roundTrips, size_t frameBytes) {
    return bareExchangesNs({{frameBytes, frameBytes}}, roundTrips, FloorClient::kPostedRead);
}

}  // namespace quarl_bench
