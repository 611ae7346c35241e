#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/IPCMessageMarshallable.h"
#include "ipc/IPCMessageTypes.h"
#include "marshalling/Hash.h"
#include "marshalling/MarshallableConstants.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "marshalling/UnmarshallingException.h"
#include "tests/support/Hex.h"
#include "tests/support/MarshallingTestSupport.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::hashCombine;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallableConstants;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingException;
using quarl_test::described;
using quarl_test::fromHex;
using quarl_test::marshalled;
using quarl_test::normalHex;
using quarl_test::toHex;
using quarl_test::unmarshalled;

const std::wstring& nullString() {
    return MarshallableConstants::nullString();
}

// Every IPC message type, as a peer that reads them all would register them.
void registerAll(MarshallableTypeRegistrar& registrar) {
    registrar.registerType(IPCMessageEnvelopeMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    registrar.registerType(IPCDisconnectMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCDisconnectMarshallable>);
    registrar.registerType(IPCConnectMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCConnectMarshallable>);
}

void unmarshalled(std::vector<uint8_t> bytes, Marshallable& object) {
    MarshallableTypeRegistrar registrar;
    registerAll(registrar);
    unmarshalled(std::move(bytes), object, registrar);
}

template <typename Message>
std::unique_ptr<Message> message(const std::wstring& connectionID) {
    auto m = std::make_unique<Message>();
    m->setConnectionID(connectionID);
    return m;
}

std::unique_ptr<IPCMessageEnvelopeMarshallable> envelopeOf(
    std::unique_ptr<IPCMessageMarshallable> m) {
    return std::make_unique<IPCMessageEnvelopeMarshallable>(std::move(m));
}

// An object under the connect message's type code that is no IPC message.
class NotAMessage : public Marshallable {
  public:
    int16_t typeCode() const override { return IPCConnectMarshallable::kTypeCode; }
    const std::wstring& typeName() const override {
        static const std::wstring name = L"NotAMessage";
        return name;
    }
    int32_t version() const override { return 1000000; }
    std::unique_ptr<Marshallable> clone() const override {
        return std::make_unique<NotAMessage>(*this);
    }
    void describe(std::wostream&, int) const override {}
};

const char* const kEnvelopeHeader = "01 41 FF FF FF FF FF FF FF FF 00 0F 42 40";
const char* const kEmptyCommonString = "00 07 FF FF FF FF FF FF FF FF 00 00 00 00";

// The envelope of a connect message whose connectionID is "42": 68 bytes.
const std::string kConnect42Envelope = std::string(kEnvelopeHeader) + " 00 00 00 32" +
                                       "| 01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 20" +
                                       "|" + kEmptyCommonString +
                                       "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 34 00 32";

TEST(IPCMessagesTest, EnvelopesMarshalToTheseBytesAndReadBack) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<IPCMessageEnvelopeMarshallable>()> make;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"connect message with connectionID 42",
         [] { return envelopeOf(message<IPCConnectMarshallable>(L"42")); }, kConnect42Envelope},
        {"disconnect message with connectionID 42",
         [] { return envelopeOf(message<IPCDisconnectMarshallable>(L"42")); },
         std::string(kEnvelopeHeader) + " 00 00 00 32" +
             "| 00 B5 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 20" + "|" + kEmptyCommonString +
             "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 34 00 32"},
        {"no message: the header and the null-object code",
         [] { return std::make_unique<IPCMessageEnvelopeMarshallable>(); },
         std::string(kEnvelopeHeader) + " 00 00 00 02 | 00 37"},
        {"connectionID with a code unit above 0xFF",
         [] { return envelopeOf(message<IPCConnectMarshallable>(L"\x20AC")); },
         std::string(kEnvelopeHeader) + " 00 00 00 30" +
             "| 01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 1E" + "|" + kEmptyCommonString +
             "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 20 AC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto written = c.make();
        EXPECT_EQ(toHex(marshalled(*written)), normalHex(c.bytes));

        // Read into an envelope that holds something else, so a missing
        // message must be cleared, not kept.
        IPCMessageEnvelopeMarshallable read(message<IPCDisconnectMarshallable>(L"old"));
        unmarshalled(fromHex(c.bytes), read);
        EXPECT_TRUE(read.equals(written.get()));
        if (written->getMessage() == nullptr) {
            EXPECT_EQ(read.getMessage(), nullptr);
        } else {
            ASSERT_NE(read.getMessage(), nullptr);
            EXPECT_EQ(read.getMessage()->typeCode(), written->getMessage()->typeCode());
        }
    }
    EXPECT_EQ(fromHex(kConnect42Envelope).size(), 68u);
}

TEST(IPCMessagesTest, ReadsTheExampleEnvelopeFieldByField) {
    IPCMessageEnvelopeMarshallable envelope;
    unmarshalled(fromHex(kConnect42Envelope), envelope);
    EXPECT_EQ(envelope.writerVersion(), 1000000);
    auto* connect = dynamic_cast<IPCConnectMarshallable*>(envelope.getMessage());
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->getConnectionID(), L"42");
    EXPECT_FALSE(MarshallableConstants::isNull(connect->getConnectionID()));
    // The empty commonString on the wire is the null form.
    EXPECT_TRUE(MarshallableConstants::isNull(connect->getCommonString()));
    EXPECT_EQ(connect->writerVersion(), 1000000);
}

TEST(IPCMessagesTest, FreshMessagesWriteEmptyStringsThatReadBackAsNull) {
    const char* const body =
        " 00 00 00 1C | 00 07 FF FF FF FF FF FF FF FF 00 00 00 00"
        "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 00";
    struct Case {
        std::unique_ptr<IPCMessageMarshallable> fresh;
        std::unique_ptr<IPCMessageMarshallable> reader;
        std::string bytes;
    };
    Case cases[] = {
        {std::make_unique<IPCConnectMarshallable>(), std::make_unique<IPCConnectMarshallable>(),
         std::string("01 40 FF FF FF FF FF FF FF FF 00 0F 42 40") + body},
        {std::make_unique<IPCDisconnectMarshallable>(),
         std::make_unique<IPCDisconnectMarshallable>(),
         std::string("00 B5 FF FF FF FF FF FF FF FF 00 0F 42 40") + body},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(toHex(fromHex(c.bytes)));
        // A fresh message holds empty strings, not null.
        EXPECT_FALSE(MarshallableConstants::isNull(c.fresh->getCommonString()));
        EXPECT_EQ(toHex(marshalled(*c.fresh)), normalHex(c.bytes));

        unmarshalled(fromHex(c.bytes), *c.reader);
        EXPECT_TRUE(MarshallableConstants::isNull(c.reader->getCommonString()));
        EXPECT_TRUE(c.reader->equals(c.fresh.get()));  // stored texts are both empty
    }
    IPCConnectMarshallable fresh;
    EXPECT_FALSE(MarshallableConstants::isNull(fresh.getConnectionID()));
    EXPECT_EQ(fresh.getConnectionID(), L"");
    IPCConnectMarshallable read;
    unmarshalled(marshalled(fresh), read);
    EXPECT_TRUE(MarshallableConstants::isNull(read.getConnectionID()));
}

TEST(IPCMessagesTest, NullConstantSetsTheFlagAndKeepsTheStoredText) {
    IPCConnectMarshallable m;
    m.setConnectionID(L"42");
    m.setConnectionID(nullString());
    EXPECT_TRUE(MarshallableConstants::isNull(m.getConnectionID()));
    // Written as the null form; the stored text stays for equality and model text.
    IPCConnectMarshallable empty;
    EXPECT_EQ(toHex(marshalled(m)), toHex(marshalled(empty)));
    EXPECT_NE(described(m, 0).find(L">42<"), std::wstring::npos);
    EXPECT_TRUE(m.equals(message<IPCConnectMarshallable>(L"42").get()));

    // An empty string that is not the constant is an ordinary value.
    const std::wstring notTheConstant;
    m.setConnectionID(notTheConstant);
    EXPECT_FALSE(MarshallableConstants::isNull(m.getConnectionID()));
    EXPECT_EQ(m.getConnectionID(), L"");

    m.setCommonString(nullString());
    EXPECT_TRUE(MarshallableConstants::isNull(m.getCommonString()));
    m.setCommonString(L"x");
    EXPECT_EQ(m.getCommonString(), L"x");
}

TEST(IPCMessagesTest, AbsentAttributesTakeTheDefaultAndAreNotNull) {
    const char* const connectHeader = "01 40 FF FF FF FF FF FF FF FF 00 0F 42 40";
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring commonString;
        std::wstring connectionID;
    };
    const std::vector<Case> cases = {
        {"no attributes at all", std::string(connectHeader) + " 00 00 00 00", L"", L""},
        {"only commonString",
         std::string(connectHeader) +
             " 00 00 00 10 | 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 63",
         L"c", L""},
        {"a newer writer's extra attribute after the known ones",
         std::string("01 40 FF FF FF FF FF FF FF FF 00 1E 84 80") +
             " 00 00 00 2E | 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 63"
             "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 49"
             "| 00 02 00 1E 84 80 FF FF FF FF 00 00 00 07",
         L"c", L"I"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from other values, which absent attributes must replace.
        IPCConnectMarshallable m;
        m.setCommonString(L"old");
        m.setConnectionID(nullString());
        unmarshalled(fromHex(c.bytes), m);
        EXPECT_EQ(m.getCommonString(), c.commonString);
        EXPECT_EQ(m.getConnectionID(), c.connectionID);
        EXPECT_FALSE(MarshallableConstants::isNull(m.getCommonString()));
        EXPECT_FALSE(MarshallableConstants::isNull(m.getConnectionID()));
    }
}

TEST(IPCMessagesTest, NestedObjectsThatAreNoRegisteredMessageFailToUnmarshal) {
    // A peer registers only the envelope and the disconnect message.
    MarshallableTypeRegistrar withoutConnect;
    withoutConnect.registerType(
        IPCMessageEnvelopeMarshallable::kTypeCode,
        &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    withoutConnect.registerType(IPCDisconnectMarshallable::kTypeCode,
                                &MarshallableTypeRegistrar::factory<IPCDisconnectMarshallable>);
    std::vector<uint8_t> bytes = fromHex(kConnect42Envelope);
    {
        ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
        UnmarshallingBuffer in(source, &withoutConnect);
        IPCMessageEnvelopeMarshallable envelope;
        try {
            envelope.unmarshal(&in);
            ADD_FAILURE() << "an unregistered nested type code was read";
        } catch (const quarl_util::IllegalArgumentException& e) {
            EXPECT_EQ(e.getMessage(), L"Unknown type code: 320");
        }
    }
    {
        // The registry knows 320, but for a class that is not an IPC message.
        MarshallableTypeRegistrar wrongClass;
        wrongClass.registerType(IPCConnectMarshallable::kTypeCode,
                                &MarshallableTypeRegistrar::factory<NotAMessage>);
        ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
        UnmarshallingBuffer in(source, &wrongClass);
        IPCMessageEnvelopeMarshallable envelope;
        EXPECT_THROW(envelope.unmarshal(&in), UnmarshallingException);
        EXPECT_EQ(envelope.getMessage(), nullptr);
    }
}

TEST(IPCMessagesTest, MalformedEnvelopesThrowFromTheFamily) {
    const std::vector<std::string> inputs = {
        "",
        std::string(kEnvelopeHeader),                         // header cut short
        std::string(kEnvelopeHeader) + " 00 00 00 40 00 37",  // length beyond the input
        std::string(kEnvelopeHeader) + " 00 00 00 12" +       // nested message cut short
            "| 01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 20",
        std::string(kEnvelopeHeader) + " 00 00 00 0C" +  // attribute of unknown code in the way
            "| 00 09 FF FF FF FF FF FF FF FF 00 00",
    };
    for (const std::string& hex : inputs) {
        SCOPED_TRACE(hex);
        std::vector<uint8_t> bytes = fromHex(hex);
        bytes.push_back(0);  // wrap needs a non-null pointer
        ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size() - 1));
        MarshallableTypeRegistrar registrar;
        registerAll(registrar);
        UnmarshallingBuffer in(source, &registrar);
        IPCMessageEnvelopeMarshallable envelope;
        EXPECT_THROW(envelope.unmarshal(&in), quarl_util::Exception);
    }
}

TEST(IPCMessagesTest, EqualityOfMessages) {
    struct Case {
        const char* what;
        std::unique_ptr<Marshallable> a;
        std::unique_ptr<Marshallable> b;
        bool equal;
    };
    auto withCommon = [](const std::wstring& common) {
        auto m = message<IPCConnectMarshallable>(L"42");
        m->setCommonString(common);
        return m;
    };
    Case cases[] = {
        {"same type and connectionID", message<IPCConnectMarshallable>(L"42"),
         message<IPCConnectMarshallable>(L"42"), true},
        {"different connectionID", message<IPCConnectMarshallable>(L"42"),
         message<IPCConnectMarshallable>(L"43"), false},
        {"connect and disconnect with the same connectionID",
         message<IPCConnectMarshallable>(L"42"), message<IPCDisconnectMarshallable>(L"42"), false},
        {"different commonString", withCommon(L"a"), withCommon(L"b"), false},
        {"message and envelope", message<IPCConnectMarshallable>(L"42"),
         envelopeOf(message<IPCConnectMarshallable>(L"42")), false},
        {"two envelopes without a message", std::make_unique<IPCMessageEnvelopeMarshallable>(),
         std::make_unique<IPCMessageEnvelopeMarshallable>(), true},
        {"envelopes with equal messages", envelopeOf(message<IPCDisconnectMarshallable>(L"7")),
         envelopeOf(message<IPCDisconnectMarshallable>(L"7")), true},
        {"envelopes with different messages", envelopeOf(message<IPCConnectMarshallable>(L"7")),
         envelopeOf(message<IPCDisconnectMarshallable>(L"7")), false},
        {"envelope with and without a message", envelopeOf(message<IPCConnectMarshallable>(L"")),
         std::make_unique<IPCMessageEnvelopeMarshallable>(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a->equals(c.b.get()), c.equal);
        EXPECT_EQ(c.b->equals(c.a.get()), c.equal);
        EXPECT_TRUE(c.a->equals(c.a.get()));
        EXPECT_FALSE(c.a->equals(nullptr));
        EXPECT_FALSE(c.b->equals(nullptr));
        if (c.equal) {
            EXPECT_EQ(c.a->hash(), c.b->hash());
        }
    }
}

TEST(IPCMessagesTest, HashCombinesTheTypeCodeWithEachAttributeInOrder) {
    IPCConnectMarshallable m;
    m.setCommonString(L"c");
    m.setConnectionID(L"42");
    uint32_t expected = 320;
    hashCombine(expected, quarl_communication_dataflow::hashString(L"c"));
    hashCombine(expected, quarl_communication_dataflow::hashString(L"42"));
    EXPECT_EQ(m.hash(), expected);
    EXPECT_EQ(m.hash(), 0xAAD60BF8u);  // worked out by hand, the same on every build

    uint32_t envelope = 321;
    hashCombine(envelope, expected);
    EXPECT_EQ(IPCMessageEnvelopeMarshallable(m.cloneMessage()).hash(), envelope);
    EXPECT_EQ(IPCMessageEnvelopeMarshallable(m.cloneMessage()).hash(), 0x490DD700u);
    uint32_t empty = 321;
    hashCombine(empty, 0);
    EXPECT_EQ(IPCMessageEnvelopeMarshallable().hash(), empty);
    EXPECT_EQ(IPCMessageEnvelopeMarshallable().hash(), 0x9E37CB08u);
}

TEST(IPCMessagesTest, DescribesConnectAndDisconnectInThreeLines) {
    EXPECT_EQ(described(*message<IPCConnectMarshallable>(L"42"), 0),
              L"<IPCConnectMarshallable>\n"
              L"\t<connectionID type=String>42</connectionID>\n"
              L"</IPCConnectMarshallable>\n");
    auto disconnect = message<IPCDisconnectMarshallable>(L"id");
    disconnect->setCommonString(L"never shown");
    EXPECT_EQ(described(*disconnect, 2),
              L"\t\t<IPCDisconnectMarshallable>\n"
              L"\t\t\t<connectionID type=String>id</connectionID>\n"
              L"\t\t</IPCDisconnectMarshallable>\n");
}

TEST(IPCMessagesTest, DescribesTheEnvelopeWithItsMessageTwoLevelsIn) {
    EXPECT_EQ(described(*envelopeOf(message<IPCConnectMarshallable>(L"42")), 1),
              L"\t<IPCMessageEnvelopeMarshallable>\n"
              L"\t\t<message type=\"IPCMessageMarshallable\">\n"
              L"\t\t\t<IPCConnectMarshallable>\n"
              L"\t\t\t\t<connectionID type=String>42</connectionID>\n"
              L"\t\t\t</IPCConnectMarshallable>\n"
              L"\t\t</message>\n"
              L"\t</IPCMessageEnvelopeMarshallable>\n");
    EXPECT_EQ(described(IPCMessageEnvelopeMarshallable(), 0),
              L"<IPCMessageEnvelopeMarshallable>\n"
              L"\t<message type=\"IPCMessageMarshallable\">\n"
              L"\t</message>\n"
              L"</IPCMessageEnvelopeMarshallable>\n");
}

TEST(IPCMessagesTest, CloneCopiesDeeplyAndClearsNullFlags) {
    auto original = message<IPCConnectMarshallable>(L"42");
    original->setCommonString(L"c");
    original->setConnectionID(nullString());  // stored text stays "42"
    IPCMessageEnvelopeMarshallable envelope(std::move(original));

    std::unique_ptr<Marshallable> copy = envelope.clone();
    auto* copied = dynamic_cast<IPCMessageEnvelopeMarshallable*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->equals(&envelope));
    ASSERT_NE(copied->getMessage(), nullptr);
    EXPECT_NE(copied->getMessage(), envelope.getMessage());

    auto* connect = dynamic_cast<IPCConnectMarshallable*>(copied->getMessage());
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->getCommonString(), L"c");
    EXPECT_FALSE(MarshallableConstants::isNull(connect->getConnectionID()));
    EXPECT_EQ(connect->getConnectionID(), L"42");

    // The copy does not follow later changes to the original.
    static_cast<IPCConnectMarshallable*>(envelope.getMessage())->setConnectionID(L"other");
    EXPECT_EQ(connect->getConnectionID(), L"42");
    EXPECT_FALSE(copied->equals(&envelope));
    envelope.setMessage(nullptr);
    EXPECT_NE(copied->getMessage(), nullptr);

    std::unique_ptr<Marshallable> emptyCopy = IPCMessageEnvelopeMarshallable().clone();
    EXPECT_EQ(static_cast<IPCMessageEnvelopeMarshallable*>(emptyCopy.get())->getMessage(), nullptr);
}

TEST(IPCMessageTypesTest, RegistersTheThreeTransportMessagesAndOnlyThose) {
    MarshallableTypeRegistrar registrar;
    IPCMessageTypes::registerAll(registrar);
    EXPECT_NE(dynamic_cast<IPCMessageEnvelopeMarshallable*>(registrar.create(321).get()), nullptr);
    EXPECT_NE(dynamic_cast<IPCConnectMarshallable*>(registrar.create(320).get()), nullptr);
    EXPECT_NE(dynamic_cast<IPCDisconnectMarshallable*>(registrar.create(181).get()), nullptr);
    EXPECT_FALSE(registrar.isRegistered(98));
    EXPECT_FALSE(registrar.isRegistered(300));
    // Registering again (as a server and a tool sharing a registrar would) is
    // harmless: the factories are the same.
    EXPECT_NO_THROW(IPCMessageTypes::registerAll(registrar));
}

}  // namespace
