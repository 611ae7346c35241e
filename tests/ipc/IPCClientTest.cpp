#include "ipc/IPCClient.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCException.h"
#include "ipc/PipeFrameReader.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/ipc/RawPipeServer.h"
#include "tests/ipc/TestNote.h"
#include "tests/ipc/TestPeer.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/EventRecord.h"
#include "util/DebugOutput.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_test::DebugCapture;

using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_test::RawPipeServer;
using quarl_test::TestNote;
using quarl_test::TestPeer;

constexpr DWORD kDeadlineMs = 10000;  // only a hang reaches it
constexpr DWORD kQuietMs = 300;       // watching for something that must not happen

std::wstring uniqueName(const wchar_t* label) {
    static std::atomic<int> counter{0};
    return L"quarl-ipc-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + label;
}

// Records the callbacks of one connection as text: "up", "down", "note:TEXT".
class RecordingListener : public IPCConnection::IPCListener, public quarl_test::EventRecord {
  public:
    void connectionStatusChanged(IPCConnection*, bool disconnected) override {
        add(disconnected ? L"down" : L"up");
    }
    void messageReceived(IPCConnection*, IPCMessageMarshallable* message) override {
        const auto* note = dynamic_cast<TestNote*>(message);
        add(note != nullptr ? L"note:" + note->text()
                            : L"type:" + std::to_wstring(message->typeCode()));
    }
    void registerTypes(MarshallableTypeRegistrar* registrar) override {
        registrar->registerType(TestNote::kTypeCode, &MarshallableTypeRegistrar::factory<TestNote>);
    }
};

std::wstring messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const IPCException& e) {
        return e.getMessage();
    }
    return L"no IPCException";
}

class IPCClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        handlesAtStart_ = quarl_util::ScopedHandle::openCountForTesting();
        peer_ = std::make_unique<TestPeer>(name_, [](MarshallableTypeRegistrar& r) {
            r.registerType(TestNote::kTypeCode, &MarshallableTypeRegistrar::factory<TestNote>);
        });
        ASSERT_EQ(peer_->start(), PipeStatus::Success);
    }
    void TearDown() override {
        client_.reset();
        peer_.reset();
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart_)
            << "kernel handles leaked";
    }

    // A client whose one listener is owned by the client, as the host owns
    // every listener it still lists when it is destroyed.
    RecordingListener* makeClient(const std::wstring& id = L"client-1") {
        client_ = std::make_unique<IPCClient>(id);
        auto listener = std::make_unique<RecordingListener>();
        RecordingListener* raw = listener.get();
        client_->addListener(listener.release());
        return raw;
    }

    const std::wstring name_ = uniqueName(L"client");
    std::unique_ptr<TestPeer> peer_;
    std::unique_ptr<IPCClient> client_;
    long handlesAtStart_ = 0;
};

TEST_F(IPCClientTest, ConnectSendsTheConnectMessageAndReportsUpFirst) {
    RecordingListener* listener = makeClient(L"4242_abc_C:\\browser.exe");
    client_->connect(name_);
    EXPECT_TRUE(client_->isConnected());
    ASSERT_TRUE(listener->waitFor(1));
    EXPECT_EQ(listener->events().front(), L"up");

    ASSERT_TRUE(peer_->waitForMessages(1, kDeadlineMs));
    const auto received = peer_->received();
    const auto* connect = dynamic_cast<IPCConnectMarshallable*>(received[0].message.get());
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->getConnectionID(), L"4242_abc_C:\\browser.exe");
    EXPECT_EQ(peer_->clientProcessId(0), GetCurrentProcessId());

    client_->send(std::make_unique<TestNote>(L"hello"));
    ASSERT_TRUE(peer_->waitForMessages(2, kDeadlineMs));
    EXPECT_EQ(dynamic_cast<TestNote*>(peer_->received()[1].message.get())->text(), L"hello");
    EXPECT_EQ(peer_->invalidFrames() + peer_->undecodableFrames(), 0u);
}

TEST_F(IPCClientTest, ConnectToAMissingPipeFailsAtOnceWithStatusThree) {
    makeClient();
    // A server of that name appears a while after connect started, well within
    // the client's pipe wait: a connect that sat out the wait for a missing
    // pipe would end only after it appeared.
    const std::wstring missing = uniqueName(L"missing");
    std::mutex orderLock;
    std::vector<std::wstring> order;
    auto note = [&](const wchar_t* event) {
        std::lock_guard<std::mutex> lock(orderLock);
        order.emplace_back(event);
    };
    std::unique_ptr<TestPeer> late;
    std::thread appear([&] {
        Sleep(kQuietMs);
        note(L"server appeared");
        late = std::make_unique<TestPeer>(missing);
        late->start();
    });
    EXPECT_EQ(messageOf([&] { client_->connect(missing); }),
              L"Error connecting to IPC server: " + missing + L" [3]");
    note(L"connect failed");
    appear.join();
    EXPECT_EQ(order, (std::vector<std::wstring>{L"connect failed", L"server appeared"}))
        << "waited for a pipe that does not exist";
    late.reset();
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(messageOf([&] { client_->send(std::make_unique<TestNote>(L"x")); }),
              L"IPC client not connected");
    EXPECT_EQ(messageOf([&] { client_->disconnect(); }), L"IPC client not connected");
}

TEST_F(IPCClientTest, ListenersCannotChangeWhileConnected) {
    makeClient();
    client_->connect(name_);
    RecordingListener spare;
    EXPECT_EQ(messageOf([&] { client_->addListener(&spare); }),
              L"Illegal to add listener while client is connected");
    EXPECT_EQ(messageOf([&] { client_->removeListener(&spare); }),
              L"Illegal to remove listener while client is connected");
}

TEST_F(IPCClientTest, DisconnectMessageEndsTheListenerThreadOnce) {
    DebugCapture debug;
    RecordingListener* listener = makeClient();
    client_->connect(name_);
    ASSERT_TRUE(peer_->waitForClients(1, kDeadlineMs));
    ASSERT_TRUE(peer_->waitForMessages(1, kDeadlineMs));
    ASSERT_EQ(peer_->sendDisconnect(0), PipeStatus::Success);
    ASSERT_TRUE(listener->waitFor(2));
    // The thread has ended: later messages are not read.
    ASSERT_EQ(peer_->send(0, std::make_unique<TestNote>(L"late")), PipeStatus::Success);
    EXPECT_FALSE(listener->waitFor(3, std::chrono::milliseconds(kQuietMs)));
    EXPECT_EQ(listener->events(), (std::vector<std::wstring>{L"up", L"down"}));

    EXPECT_FALSE(client_->isConnected());
    RecordingListener* spare = new RecordingListener;  // owned by the client once added
    client_->addListener(spare);
    client_->removeListener(spare);
    delete spare;  // NOLINT(cppcoreguidelines-owning-memory): removed, so ours again

    client_->disconnect();
    EXPECT_EQ(debug.lines(),
              (std::vector<std::wstring>{
                  L"Error sending IPC disconnect message: IPC client not connected\n"}));
    EXPECT_TRUE(peer_->waitForClientGone(0, kDeadlineMs)) << "the pipe stayed open";
}

TEST_F(IPCClientTest, BadFramesAreDroppedAndTheThreadGoesOn) {
    DebugCapture debug;
    RecordingListener* listener = makeClient();
    client_->connect(name_);
    ASSERT_TRUE(peer_->waitForClients(1, kDeadlineMs));
    ASSERT_TRUE(listener->waitFor(1));

    const std::vector<uint8_t> payload(40, 0x41);
    ASSERT_EQ(peer_->sendInvalidFrame(0, payload), PipeStatus::Success);
    ASSERT_EQ(peer_->sendRaw(0, {1, 2, 3}), PipeStatus::Success);  // shorter than a header
    ASSERT_EQ(peer_->send(0, std::make_unique<TestNote>(L"after bad frames")), PipeStatus::Success);
    ASSERT_TRUE(listener->waitFor(2));
    EXPECT_TRUE(debug.lines().empty()) << "an invalid frame is dropped without a report";

    // A valid frame with a type no listener registered: one report, no crash.
    auto unknown = std::make_unique<IPCConnectMarshallable>();  // 320 is not registered
    ASSERT_EQ(peer_->send(0, std::move(unknown)), PipeStatus::Success);
    ASSERT_EQ(peer_->send(0, std::make_unique<TestNote>(L"still reading")), PipeStatus::Success);
    ASSERT_TRUE(listener->waitFor(3));
    EXPECT_EQ(listener->events(),
              (std::vector<std::wstring>{L"up", L"note:after bad frames", L"note:still reading"}));
    EXPECT_EQ(debug.lines(), (std::vector<std::wstring>{L"Error unmarshalling IPC message"}));
}

TEST_F(IPCClientTest, MessagesLongerThanOneReadArriveWhole) {
    RecordingListener* listener = makeClient();
    client_->connect(name_);
    ASSERT_TRUE(peer_->waitForClients(1, kDeadlineMs));
    std::wstring text(5000, L'a');
    for (size_t k = 0; k < text.size(); k += 7) {
        text[k] = static_cast<wchar_t>(L'A' + k % 26);
    }
    text[0] = 0;  // a later read may start with zero bytes: it is still payload
    ASSERT_EQ(peer_->send(0, std::make_unique<TestNote>(text)), PipeStatus::Success);
    ASSERT_TRUE(listener->waitFor(2));
    EXPECT_EQ(listener->events()[1], L"note:" + text);
}

TEST_F(IPCClientTest, ServerThatClosesItsEndIsNoticedAndSendsFail) {
    DebugCapture debug;
    RecordingListener* listener = makeClient();
    client_->connect(name_);
    ASSERT_TRUE(peer_->waitForClients(1, kDeadlineMs));
    ASSERT_TRUE(listener->waitFor(1));
    peer_->close(0);
    ASSERT_TRUE(listener->waitFor(2));
    EXPECT_EQ(listener->events()[1], L"down");
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(messageOf([&] { client_->send(std::make_unique<TestNote>(L"x")); }),
              L"IPC client not connected");
    client_->disconnect();  // joins the listener thread; no disconnect message can go out
    // The listener thread writes its line after it reported "down", so it may
    // come before or after the disconnect's line: both, in either order.
    std::vector<std::wstring> lines = debug.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::wstring>{
                         L"Error reading IPC message [5]\n",
                         L"Error sending IPC disconnect message: IPC client not connected\n"}));
}

TEST_F(IPCClientTest, AbortEndsASendBlockedOnAStalledServer) {
    // The peer stops reading at the first note: the pipe fills and the
    // client's next send blocks in the kernel.
    std::mutex stallLock;
    std::condition_variable stallChanged;
    bool released = false;
    peer_->setHandler([&](TestPeer&, size_t, const IPCMessageMarshallable& message) {
        if (message.typeCode() == TestNote::kTypeCode) {
            std::unique_lock<std::mutex> lock(stallLock);
            stallChanged.wait(lock, [&] { return released; });
        }
    });
    makeClient();
    client_->connect(name_);
    std::atomic<int> sent{0};
    std::wstring failure;
    std::thread sender([&] {
        const std::wstring big(16 * 1024, L'z');
        try {
            for (;;) {
                client_->send(std::make_unique<TestNote>(big));
                ++sent;
            }
        } catch (const IPCException& e) {
            failure = e.getMessage();
        }
    });
    // Blocked: no progress for a while.
    int before = -1;
    while (before != sent) {
        before = sent;
        Sleep(kQuietMs);
    }
    client_->abort();
    sender.join();
    EXPECT_EQ(failure, L"Error sending IPC message. [7]");
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(messageOf([&] { client_->connect(name_); }), L"IPC client stopped");
    {
        std::lock_guard<std::mutex> lock(stallLock);
        released = true;
    }
    stallChanged.notify_all();
    // The refused connect dropped the aborted connection already.
    EXPECT_EQ(messageOf([&] { client_->disconnect(); }), L"IPC client not connected");
}

TEST_F(IPCClientTest, ConcurrentSendersEachDeliverWholeMessages) {
    makeClient();
    client_->connect(name_);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1000;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int k = 0; k < kPerThread; ++k) {
                try {
                    client_->send(
                        std::make_unique<TestNote>(std::to_wstring(t) + L":" + std::to_wstring(k)));
                } catch (const IPCException&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(peer_->waitForMessages(1 + kThreads * kPerThread, 60000));
    std::set<std::wstring> texts;
    for (const auto& r : peer_->received()) {
        if (const auto* note = dynamic_cast<TestNote*>(r.message.get())) {
            texts.insert(note->text());
        }
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(peer_->invalidFrames(), 0u);
    EXPECT_EQ(peer_->undecodableFrames(), 0u);
    client_->disconnect();
}

// A client end whose handle may write but not read: every read on it fails
// with access denied, a failure other than a broken pipe.
class WriteOnlyPipeConnection : public PipeConnection {
  public:
    PipeStatus connect(const std::wstring& path) override {
        quarl_util::ScopedHandle pipe(CreateFileW(path.c_str(),
                                                  GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (!pipe.isValid()) {
            return PipeStatus::OpenFailed;
        }
        attach(std::move(pipe));
        return PipeStatus::Success;
    }
};

TEST_F(IPCClientTest, ReadFailureOtherThanABrokenPipeReadsAsBroken) {
    DebugCapture debug;
    auto pipe = std::make_unique<WriteOnlyPipeConnection>();
    ASSERT_EQ(pipe->connect(L"\\\\.\\pipe\\" + name_), PipeStatus::Success);
    RecordingListener listener;
    MarshallableTypeRegistrar registrar;
    IPCConnection connection(std::move(pipe), &listener, &registrar, L"write-only",
                             IPCClient::kWriteTimeoutMs);
    // The listener thread starts with the connection and its first read fails
    // at once: it may find the pipe unreadable before open writes the connect
    // message, and then open is refused as not connected. Either way the
    // failed read must end the connection as broken, as checked below.
    bool opened = true;
    try {
        connection.open();
    } catch (const IPCException& e) {
        EXPECT_EQ(e.getMessage(), L"IPC client not connected");
        opened = false;
    }
    if (opened) {
        ASSERT_TRUE(peer_->waitForMessages(1, kDeadlineMs)) << "the connect message did not arrive";
    }
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_EQ(listener.events(), (std::vector<std::wstring>{L"up", L"down"}));
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(messageOf([&] { connection.send(std::make_unique<TestNote>(L"x")); }),
              L"IPC client not connected");
    // The listener thread writes its report after it told the listener "down".
    ASSERT_TRUE(debug.waitForLines(1, kDeadlineMs));
    EXPECT_EQ(debug.lines(), (std::vector<std::wstring>{L"Error reading IPC message [1]\n"}));
}

// Throws from its callbacks: from the first "up", and for the notes "std",
// "own" and "other" (a standard exception, one of the system's own, anything).
class ThrowingListener : public RecordingListener {
  public:
    void connectionStatusChanged(IPCConnection* connection, bool disconnected) override {
        RecordingListener::connectionStatusChanged(connection, disconnected);
        if (!disconnected && !threwOnUp_) {
            threwOnUp_ = true;
            throw std::runtime_error("status");
        }
    }
    void messageReceived(IPCConnection* connection, IPCMessageMarshallable* message) override {
        RecordingListener::messageReceived(connection, message);
        const auto* note = dynamic_cast<TestNote*>(message);
        if (note == nullptr) {
            return;
        }
        if (note->text() == L"std") {
            throw std::runtime_error("standard failure");
        }
        if (note->text() == L"own") {
            throw IPCException(L"own failure");
        }
        if (note->text() == L"other") {
            throw 42;
        }
    }

  private:
    bool threwOnUp_ = false;
};

TEST_F(IPCClientTest, CallbackThatThrowsIsReportedAndReadingGoesOn) {
    DebugCapture debug;
    client_ = std::make_unique<IPCClient>(L"client-1");
    auto owned = std::make_unique<ThrowingListener>();
    ThrowingListener* listener = owned.get();
    client_->addListener(owned.release());  // the client owns it from here
    client_->connect(name_);
    ASSERT_TRUE(peer_->waitForClients(1, kDeadlineMs));
    for (const wchar_t* text : {L"std", L"own", L"other", L"still reading"}) {
        ASSERT_EQ(peer_->send(0, std::make_unique<TestNote>(text)), PipeStatus::Success);
    }
    // Each callback records before it throws, so the last note comes after
    // every report.
    ASSERT_TRUE(listener->waitFor(5));
    EXPECT_EQ(listener->events(),
              (std::vector<std::wstring>{L"up", L"note:std", L"note:own", L"note:other",
                                         L"note:still reading"}));
    EXPECT_EQ(debug.lines(),
              (std::vector<std::wstring>{
                  L"Exception on the IPC listener thread (connectionStatusChanged): status\n",
                  L"Exception on the IPC listener thread (messageReceived): standard failure\n",
                  L"Exception on the IPC listener thread (messageReceived): own failure\n",
                  L"Exception on the IPC listener thread (messageReceived): unknown exception\n"}));
    EXPECT_TRUE(client_->isConnected());
    // The connection still carries messages both ways.
    client_->send(std::make_unique<TestNote>(L"from the client"));
    ASSERT_TRUE(peer_->waitForMessages(2, kDeadlineMs));
    client_->disconnect();
}

TEST_F(IPCClientTest, OversizedMessageIsReadThroughAndDroppedAndTheNextFrameArrives) {
    DebugCapture debug;
    // 400 MB of zeros: a header of zeros verifies, so this is a well-formed
    // frame, only far too long. Then a valid note.
    constexpr size_t kHuge = 400u * 1024 * 1024;
    RawPipeServer::Script script;
    script.reads = 1;  // the connect message
    script.frames.emplace_back(kHuge, 0);
    script.frames.push_back(RawPipeServer::frameOf(std::make_unique<TestNote>(L"after")));
    const std::wstring name = uniqueName(L"huge");
    RawPipeServer server(name, std::move(script));
    ASSERT_TRUE(server.start());
    RecordingListener* listener = makeClient();
    client_->connect(name);
    ASSERT_TRUE(listener->waitFor(2, std::chrono::milliseconds(60000)));
    EXPECT_EQ(listener->events(), (std::vector<std::wstring>{L"up", L"note:after"}));
    EXPECT_TRUE(client_->isConnected());
    EXPECT_EQ(
        debug.lines(),
        (std::vector<std::wstring>{L"Dropped an IPC message of " + std::to_wstring(kHuge) +
                                   L" bytes, longer than the limit of " +
                                   std::to_wstring(PipeFrameReader::kMaxFrameBytes) + L"\n"}));
    client_.reset();
}

// The server never reads: the connect message cannot go out.
TEST_F(IPCClientTest, ConnectToAServerThatNeverReadsFailsWhenItsWriteTimesOut) {
    const std::wstring name = uniqueName(L"deaf");
    RawPipeServer server(name, RawPipeServer::Script{});
    ASSERT_TRUE(server.start());
    client_ = std::make_unique<IPCClient>(L"client-1", 200);
    EXPECT_EQ(messageOf([&] { client_->connect(name); }), L"Error sending IPC message. [8]");
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(messageOf([&] { client_->disconnect(); }), L"IPC client not connected");
    // The failure left nothing behind: the next connect goes to a live server.
    client_->connect(name_);
    EXPECT_TRUE(client_->isConnected());
    client_->disconnect();
}

TEST_F(IPCClientTest, AbortReachesAConnectBlockedInTheConnectMessage) {
    const std::wstring name = uniqueName(L"deaf");
    RawPipeServer server(name, RawPipeServer::Script{});
    ASSERT_TRUE(server.start());
    makeClient();  // the production write time-out: only abort ends this connect
    std::wstring failure;
    std::thread connecting([&] { failure = messageOf([&] { client_->connect(name); }); });
    // Connect is blocked in the connect message once its bytes wait in the pipe.
    ASSERT_TRUE(server.waitForPendingWrite(kDeadlineMs));
    client_->abort();  // must not wait for the blocked write
    connecting.join();
    EXPECT_EQ(failure, L"Error sending IPC message. [7]")
        << std::string(failure.begin(), failure.end());
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(messageOf([&] { client_->connect(name_); }), L"IPC client stopped");
}

// The server takes the connect message and then stops reading.
TEST_F(IPCClientTest, SendToAServerThatStopsReadingFailsAndTheConnectionIsBroken) {
    const std::wstring name = uniqueName(L"stalls");
    RawPipeServer::Script script;
    script.reads = 1;
    RawPipeServer server(name, std::move(script));
    ASSERT_TRUE(server.start());
    client_ = std::make_unique<IPCClient>(L"client-1", 200);
    auto listener = std::make_unique<RecordingListener>();
    RecordingListener* events = listener.get();
    client_->addListener(listener.release());
    client_->connect(name);
    ASSERT_TRUE(server.waitForReads(1, kDeadlineMs));
    EXPECT_EQ(messageOf([&] { client_->send(std::make_unique<TestNote>(L"untaken")); }),
              L"Error sending IPC message. [8]");
    EXPECT_FALSE(client_->isConnected());
    ASSERT_TRUE(events->waitFor(2));
    EXPECT_EQ(events->events(), (std::vector<std::wstring>{L"up", L"down"}));
    EXPECT_EQ(messageOf([&] { client_->send(std::make_unique<TestNote>(L"x")); }),
              L"IPC client not connected");
    client_->disconnect();  // nothing to say goodbye on: returns at once
    // Reconnects next time, here to a live server.
    client_->connect(name_);
    EXPECT_TRUE(client_->isConnected());
    client_->disconnect();
}

TEST_F(IPCClientTest, DisconnectMessageToAServerThatStopsReadingIsBounded) {
    DebugCapture debug;
    const std::wstring name = uniqueName(L"stalls");
    RawPipeServer::Script script;
    script.reads = 1;
    RawPipeServer server(name, std::move(script));
    ASSERT_TRUE(server.start());
    makeClient();  // the production write time-out; the goodbye has its own bound
    client_->connect(name);
    ASSERT_TRUE(server.waitForReads(1, kDeadlineMs));
    client_->disconnect();
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(debug.lines(), (std::vector<std::wstring>{L"Error sending IPC disconnect message: "
                                                        L"Error sending IPC message. [8]\n"}));
}

}  // namespace
