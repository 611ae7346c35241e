#include "ipc/IPCServerConnection.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "ipc/PipeFrameReader.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/ipc/PipeTestSupport.h"
#include "tests/ipc/TestNote.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/EventRecord.h"

namespace {

using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_test::ConnectedPair;
using quarl_test::DebugCapture;
using quarl_test::TestNote;

// Records every callback as text, in order: "note:TEXT", "type:CODE",
// "dropped", "undecodable", "ended:STATUS". A note whose text is "throw"
// makes messageReceived throw after recording it; one whose text is "close"
// makes it close the connection.
class RecordingHandler : public IPCServerConnection::Handler, public quarl_test::EventRecord {
  public:
    void messageReceived(IPCServerConnection& connection,
                         std::unique_ptr<IPCMessageMarshallable> message) override {
        const auto* note = dynamic_cast<TestNote*>(message.get());
        add(note != nullptr ? L"note:" + note->text()
                            : L"type:" + std::to_wstring(message->typeCode()));
        if (note != nullptr && note->text() == L"throw") {
            throw std::runtime_error("handler failed");
        }
        if (note != nullptr && note->text() == L"close") {
            connection.send(std::make_unique<TestNote>(L"bye"));
            connection.close();
        }
    }
    void frameDropped(IPCServerConnection&) override { add(L"dropped"); }
    void envelopeUndecodable(IPCServerConnection&) override { add(L"undecodable"); }
    void readerEnded(IPCServerConnection&, PipeStatus status) override {
        add(L"ended:" + std::to_wstring(pipeStatusCode(status)));
    }
};

// The server's registrar: the IPC types and the test note, but not the
// disconnect message, so that one stands for a type nobody registered.
void registerServerTypes(MarshallableTypeRegistrar& registrar) {
    registrar.registerType(IPCMessageEnvelopeMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    registrar.registerType(IPCConnectMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCConnectMarshallable>);
    registrar.registerType(TestNote::kTypeCode, &MarshallableTypeRegistrar::factory<TestNote>);
}

class IPCServerConnectionTest : public quarl_test::PipeTest {
  protected:
    void SetUp() override {
        PipeTest::SetUp();
        registerServerTypes(registrar_);
    }

    PipeStatus clientSends(ClientPipeConnection& client,
                           std::unique_ptr<IPCMessageMarshallable> message) {
        return client.write(*IPCEnvelopeCodec::encode(std::move(message)));
    }

    MarshallableTypeRegistrar registrar_;
    RecordingHandler handler_;
};

TEST_F(IPCServerConnectionTest, BadFramesAreDroppedAndReadingGoesOn) {
    DebugCapture debug;
    ConnectedPair pair(L"server-bad-frames");
    ASSERT_TRUE(pair.serverEnd);
    IPCServerConnection connection(std::move(pair.serverEnd), registrar_, handler_);
    connection.start();

    // Each kind of unreadable envelope, followed by a note that must still arrive.
    EXPECT_EQ(clientSends(pair.client, std::make_unique<IPCConnectMarshallable>()),
              PipeStatus::Success);
    EXPECT_EQ(pair.client.write(*quarl_test::frameOf(quarl_test::patternPayload(40))),
              PipeStatus::Success);  // a valid header around bytes that are no envelope
    EXPECT_EQ(clientSends(pair.client, std::make_unique<IPCDisconnectMarshallable>()),
              PipeStatus::Success);  // a type the server did not register
    EXPECT_EQ(clientSends(pair.client, std::make_unique<TestNote>(L"after")), PipeStatus::Success);
    ASSERT_TRUE(handler_.waitFor(4));
    EXPECT_EQ(handler_.events(), (std::vector<std::wstring>{L"type:320", L"undecodable",
                                                            L"undecodable", L"note:after"}));
    EXPECT_EQ(connection.undecodableEnvelopes(), 2u);
    EXPECT_EQ(debug.countStartingWith(L"Error unmarshalling IPC message"), 2u);
    EXPECT_TRUE(connection.isReading());
}

TEST_F(IPCServerConnectionTest, AFrameThatFailsVerificationIsDroppedWithoutAReport) {
    DebugCapture debug;
    ConnectedPair pair(L"server-invalid");
    ASSERT_TRUE(pair.serverEnd);
    IPCServerConnection connection(std::move(pair.serverEnd), registrar_, handler_);
    connection.start();

    const std::unique_ptr<SendPipeMessage> good =
        IPCEnvelopeCodec::encode(std::make_unique<TestNote>(L"tampered"));
    std::vector<uint8_t> bytes(good->data(), good->data() + good->length());
    bytes[5] ^= 0x01;  // the masked half no longer matches
    // Sent as raw bytes: a header of no bytes leaves them as they are.
    struct NoHeader : PipeMessageHeader {
        const uint8_t* mask(const uint8_t*, size_t) override { return nullptr; }
        size_t length() const override { return 0; }
        bool verify(const uint8_t*, size_t) const override { return false; }
    };
    EXPECT_EQ(pair.client.write(
                  SendPipeMessage(bytes.data(), bytes.size(), std::make_unique<NoHeader>())),
              PipeStatus::Success);
    EXPECT_EQ(clientSends(pair.client, std::make_unique<TestNote>(L"next")), PipeStatus::Success);
    ASSERT_TRUE(handler_.waitFor(2));
    EXPECT_EQ(handler_.events(), (std::vector<std::wstring>{L"dropped", L"note:next"}));
    EXPECT_EQ(connection.droppedFrames(), 1u);
    EXPECT_EQ(debug.lines(), std::vector<std::wstring>{});
}

TEST_F(IPCServerConnectionTest, AHandlerThatThrowsIsReportedAndReadingGoesOn) {
    DebugCapture debug;
    ConnectedPair pair(L"server-throw");
    ASSERT_TRUE(pair.serverEnd);
    IPCServerConnection connection(std::move(pair.serverEnd), registrar_, handler_);
    connection.start();

    EXPECT_EQ(clientSends(pair.client, std::make_unique<TestNote>(L"throw")), PipeStatus::Success);
    EXPECT_EQ(clientSends(pair.client, std::make_unique<TestNote>(L"next")), PipeStatus::Success);
    ASSERT_TRUE(handler_.waitFor(2));
    EXPECT_EQ(handler_.events(), (std::vector<std::wstring>{L"note:throw", L"note:next"}));
    EXPECT_EQ(debug.countStartingWith(L"IPC server connection: "), 1u);
}

TEST_F(IPCServerConnectionTest, AnswersReachTheClientAndCloseEndsTheReaderLast) {
    ConnectedPair pair(L"server-close");
    ASSERT_TRUE(pair.serverEnd);
    const DWORD clientPid = pair.serverEnd->clientProcessId();
    IPCServerConnection connection(std::move(pair.serverEnd), registrar_, handler_);
    EXPECT_EQ(connection.clientProcessId(), clientPid);
    EXPECT_FALSE(connection.isReading());
    connection.start();

    // The handler answers "bye" and closes from its own callback.
    EXPECT_EQ(clientSends(pair.client, std::make_unique<TestNote>(L"close")), PipeStatus::Success);
    ASSERT_TRUE(handler_.waitFor(2));
    const std::vector<std::wstring> events = handler_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], L"note:close");
    EXPECT_EQ(events[1].rfind(L"ended:", 0), 0u);
    EXPECT_FALSE(connection.isReading());

    // The client reads the answer written before the close, then the break.
    PipeFrameReader::Frame frame;
    ASSERT_EQ(PipeFrameReader::read(pair.client, frame), PipeStatus::Success);
    ASSERT_TRUE(frame.valid);
    MarshallableTypeRegistrar clientTypes;
    registerServerTypes(clientTypes);
    const auto envelope = IPCEnvelopeCodec::decode(frame.payload, clientTypes);
    ASSERT_TRUE(envelope);
    const auto* note = dynamic_cast<TestNote*>(envelope->getMessage());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), L"bye");
    EXPECT_EQ(PipeFrameReader::read(pair.client, frame), PipeStatus::Disconnected);
    EXPECT_EQ(connection.send(std::make_unique<TestNote>(L"late")), PipeStatus::Failure);
}

TEST_F(IPCServerConnectionTest, TheClientLeavingEndsTheReaderAndStopJoinsIt) {
    ConnectedPair pair(L"server-leave");
    ASSERT_TRUE(pair.serverEnd);
    IPCServerConnection connection(std::move(pair.serverEnd), registrar_, handler_);
    connection.start();
    EXPECT_EQ(clientSends(pair.client, std::make_unique<TestNote>(L"one")), PipeStatus::Success);
    ASSERT_TRUE(handler_.waitFor(1));
    EXPECT_EQ(pair.client.disconnect(), PipeStatus::Success);
    ASSERT_TRUE(handler_.waitFor(2));
    EXPECT_EQ(handler_.events()[1],
              L"ended:" + std::to_wstring(pipeStatusCode(PipeStatus::Disconnected)));
    connection.stop();
    connection.stop();  // idempotent
    EXPECT_EQ(handler_.events().size(), 2u);
}

TEST_F(IPCServerConnectionTest, DestroyingAnIdleConnectionEndsItsPendingRead) {
    ConnectedPair pair(L"server-destroy");
    ASSERT_TRUE(pair.serverEnd);
    {
        IPCServerConnection connection(std::move(pair.serverEnd), registrar_, handler_);
        connection.start();
    }
    // The reader had ended (its last callback ran) before the destructor returned.
    ASSERT_EQ(handler_.events().size(), 1u);
    EXPECT_EQ(handler_.events()[0].rfind(L"ended:", 0), 0u);
}

}  // namespace
