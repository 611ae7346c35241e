#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/DLPBrowserConfigurationMarshallable.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPConfigurationMarshallable.h"
#include "dlp/DLPContentMarshallable.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/DLPOpenSessionResponseMarshallable.h"
#include "dlp/DLPResponseMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "marshalling/Hash.h"
#include "marshalling/MarshallableConstants.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/support/Hex.h"
#include "tests/support/MarshallingTestSupport.h"
#include "util/Date.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::hashCombine;
using quarl_communication_dataflow::hashString;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallableConstants;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_test::described;
using quarl_test::fromHex;
using quarl_test::marshalled;
using quarl_test::normalHex;
using quarl_test::toHex;
using quarl_test::unmarshalled;
using quarl_util::Date;

bool isNull(const std::wstring& s) {
    return MarshallableConstants::isNull(s);
}

// The types a peer that reads every scan message registers: the envelope, the
// disconnect message, the agent-to-client messages through their factories,
// and the requests and their content as the agent would.
void registerAll(MarshallableTypeRegistrar& registrar) {
    registrar.registerType(IPCMessageEnvelopeMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    registrar.registerType(IPCDisconnectMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCDisconnectMarshallable>);
    registrar.registerType(DLPConfigurationMarshallable::kTypeCode,
                           &DLPConfigurationMarshallable::create);
    registrar.registerType(DLPBrowserConfigurationMarshallable::kTypeCode,
                           &DLPBrowserConfigurationMarshallable::create);
    registrar.registerType(DLPOpenSessionResponseMarshallable::kTypeCode,
                           &DLPOpenSessionResponseMarshallable::create);
    registrar.registerType(DLPResponseMarshallable::kTypeCode, &DLPResponseMarshallable::create);
    registrar.registerType(DLPOpenSessionMarshallable::kTypeCode,
                           &DLPOpenSessionMarshallable::create);
    registrar.registerType(DLPCloseSessionMarshallable::kTypeCode,
                           &DLPCloseSessionMarshallable::create);
    registrar.registerType(DLPBrowserRequestMarshallable::kTypeCode,
                           &DLPBrowserRequestMarshallable::create);
    registrar.registerType(DLPContentMarshallable::kTypeCode, &DLPContentMarshallable::create);
}

void unmarshalled(std::vector<uint8_t> bytes, Marshallable& object) {
    MarshallableTypeRegistrar registrar;
    registerAll(registrar);
    unmarshalled(std::move(bytes), object, registrar);
}

std::unique_ptr<DLPContentMarshallable> content(const std::wstring& name, const std::wstring& path,
                                                const std::wstring& key, bool complete) {
    auto c = std::make_unique<DLPContentMarshallable>();
    c->setContentName(name);
    c->setContentPath(path);
    c->setKey(key);
    c->setIsComplete(complete);
    return c;
}

// A browser request with every attribute set; requestTime has bits above 32.
std::unique_ptr<DLPBrowserRequestMarshallable> fullRequest() {
    auto r = std::make_unique<DLPBrowserRequestMarshallable>();
    r->setRequestID(0x01020304);
    r->setSessionID(L"S1");
    r->setRequestTime(Date(0x0102030405LL));
    r->setApplicationPath(L"A");
    r->setProcessID(16);
    r->setUserName(L"U");
    r->setDomainName(L"D");
    r->setURL(L"u");
    r->setContent(content(L"N", L"P", L"0F", true));
    return r;
}

std::unique_ptr<DLPResponseMarshallable> response(int32_t id, int32_t action, int32_t error) {
    auto r = std::make_unique<DLPResponseMarshallable>();
    r->setRequestID(id);
    r->setAction(action);
    r->setErrorCode(error);
    return r;
}

const char* const kEmptyString = "00 07 FF FF FF FF FF FF FF FF 00 00 00 00";
const char* const kIntZero = "00 02 FF FF FF FF FF FF FF FF 00 00 00 00";
const char* const kDateZero = "00 08 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00";

std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) {
        s += p + " | ";
    }
    return s;
}

// The agent's example verdict: requestID 7, action 1, errorCode 0.
const std::string kResponse74 = join({
    "00 F8 FF FF FF FF FF FF FF FF 00 98 96 80 00 00 00 38",
    kEmptyString,
    "00 02 FF FF FF FF FF FF FF FF 00 00 00 07",
    "00 02 FF FF FF FF FF FF FF FF 00 00 00 01",
    "00 02 00 98 96 80 FF FF FF FF 00 00 00 00",
});

// A default browser request: all strings empty, time 0, no content.
const std::string kDefaultBrowserRequest = join({
    "00 FC FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 84",
    kEmptyString,  // commonString
    kIntZero,      // requestID
    kEmptyString,  // sessionID
    kDateZero,     // requestTime
    kEmptyString,  // applicationPath
    kIntZero,      // processID
    kEmptyString,  // userName
    kEmptyString,  // domainName
    kEmptyString,  // URL
    "00 37",       // no content
});

const std::string kFullBrowserRequest = join({
    "00 FC FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 DE",
    kEmptyString,
    "00 02 FF FF FF FF FF FF FF FF 01 02 03 04",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 53 00 31",
    "00 08 FF FF FF FF FF FF FF FF 00 00 00 01 02 03 04 05",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 41",
    "00 02 FF FF FF FF FF FF FF FF 00 00 00 10",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 55",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 44",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 75",
    "00 F3 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 3E",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 4E",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 50",
    "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 30 00 46",
    "00 04 FF FF FF FF FF FF FF FF 00 01",
});

TEST(DLPMessagesTest, MessagesMarshalToTheseBytesAndReadBack) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Marshallable>()> make;
        std::string bytes;
        size_t size;
    };
    const std::vector<Case> cases = {
        {"response 7, action 1, errorCode 0", [] { return response(7, 1, 0); }, kResponse74, 74},
        {"default browser request",
         [] { return std::make_unique<DLPBrowserRequestMarshallable>(); }, kDefaultBrowserRequest,
         150},
        {"browser request with every attribute and content", [] { return fullRequest(); },
         kFullBrowserRequest, 240},
        {"open session with requestID 9",
         [] {
             auto m = std::make_unique<DLPOpenSessionMarshallable>();
             m->setRequestID(9);
             return m;
         },
         join({"00 FD FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 74", kEmptyString,
               "00 02 FF FF FF FF FF FF FF FF 00 00 00 09", kEmptyString, kDateZero, kEmptyString,
               kIntZero, kEmptyString, kEmptyString}),
         134},
        {"close session with sessionID S1",
         [] {
             auto m = std::make_unique<DLPCloseSessionMarshallable>();
             m->setSessionID(L"S1");
             return m;
         },
         join({"00 FE FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 78", kEmptyString, kIntZero,
               "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 53 00 31", kDateZero, kEmptyString,
               kIntZero, kEmptyString, kEmptyString}),
         138},
        {"open-session response 5, S1",
         [] {
             auto m = std::make_unique<DLPOpenSessionResponseMarshallable>();
             m->setRequestID(5);
             m->setSessionID(L"S1");
             return m;
         },
         join({"00 FF FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 2E", kEmptyString,
               "00 02 FF FF FF FF FF FF FF FF 00 00 00 05",
               "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 53 00 31"}),
         64},
        {"configuration 0A, %T",
         [] {
             auto m = std::make_unique<DLPConfigurationMarshallable>();
             m->setKey(L"0A");
             m->setFileDirectory(L"%T");
             return m;
         },
         join({"00 F9 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 32", kEmptyString,
               "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 30 00 41",
               "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 25 00 54"}),
         68},
        {"browser configuration C:",
         [] {
             auto m = std::make_unique<DLPBrowserConfigurationMarshallable>();
             m->setInstallDirectoryPath(L"C:");
             return m;
         },
         join({"01 53 FF FF FF FF FF FF FF FF 00 98 96 80 00 00 00 20", kEmptyString,
               "00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 43 00 3A"}),
         50},
    };
    MarshallableTypeRegistrar registrar;
    registerAll(registrar);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto written = c.make();
        EXPECT_EQ(toHex(marshalled(*written)), normalHex(c.bytes));
        EXPECT_EQ(fromHex(c.bytes).size(), c.size);

        // Read into what the registry's factory makes for the type code.
        std::unique_ptr<Marshallable> read = registrar.create(written->typeCode());
        ASSERT_EQ(read->typeCode(), written->typeCode());
        unmarshalled(fromHex(c.bytes), *read, registrar);
        EXPECT_TRUE(read->equals(written.get()));
        EXPECT_EQ(read->hash(), written->hash());
        EXPECT_EQ(read->writerVersion(), written->version());
    }
}

TEST(DLPMessagesTest, ReadsTheExampleResponseAndTheFullRequestFieldByField) {
    DLPResponseMarshallable r = *response(-5, -5, -5);
    unmarshalled(fromHex(kResponse74), r);
    EXPECT_EQ(r.getRequestID(), 7);
    EXPECT_EQ(r.getAction(), 1);
    EXPECT_EQ(r.getErrorCode(), 0);
    EXPECT_TRUE(isNull(r.getCommonString()));  // the empty commonString is the null form

    DLPBrowserRequestMarshallable b;
    unmarshalled(fromHex(kFullBrowserRequest), b);
    EXPECT_EQ(b.getRequestID(), 0x01020304);
    EXPECT_EQ(b.getSessionID(), L"S1");
    EXPECT_EQ(b.getRequestTime().getTime(), 0x0102030405LL);
    EXPECT_EQ(b.getApplicationPath(), L"A");
    EXPECT_EQ(b.getProcessID(), 16);
    EXPECT_EQ(b.getUserName(), L"U");
    EXPECT_EQ(b.getDomainName(), L"D");
    EXPECT_EQ(b.getURL(), L"u");
    ASSERT_NE(b.getContent(), nullptr);
    EXPECT_EQ(b.getContent()->getContentName(), L"N");
    EXPECT_EQ(b.getContent()->getContentPath(), L"P");
    EXPECT_EQ(b.getContent()->getKey(), L"0F");
    EXPECT_TRUE(b.getContent()->getIsComplete());
    EXPECT_EQ(b.getContent()->writerVersion(), DLPContentMarshallable::kVersion);
}

TEST(DLPMessagesTest, ErrorCodeExistsFromVersion10000000On) {
    const std::string common = std::string(" | ") + kEmptyString +
                               " | 00 02 FF FF FF FF FF FF FF FF 00 00 00 07"
                               " | 00 02 FF FF FF FF FF FF FF FF 00 00 00 01";
    const std::string errorCode3 = " | 00 02 00 98 96 80 FF FF FF FF 00 00 00 03";
    struct Case {
        const char* what;
        std::string bytes;
        int32_t errorCode;
    };
    const std::vector<Case> cases = {
        {"version 9000000 without errorCode",
         "00 F8 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 2A" + common, 0},
        {"version 9000000: an errorCode attribute is not its own",
         "00 F8 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 38" + common + errorCode3, 0},
        {"version 10000000 that left errorCode out",
         "00 F8 FF FF FF FF FF FF FF FF 00 98 96 80 00 00 00 2A" + common, 0},
        {"version 10000000 with errorCode",
         "00 F8 FF FF FF FF FF FF FF FF 00 98 96 80 00 00 00 38" + common + errorCode3, 3},
        {"a newer writer, 11000000, with errorCode",
         "00 F8 FF FF FF FF FF FF FF FF 00 A7 D8 C0 00 00 00 38" + common + errorCode3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DLPResponseMarshallable r = *response(0, 0, 99);  // absent must replace 99
        unmarshalled(fromHex(c.bytes), r);
        EXPECT_EQ(r.getRequestID(), 7);
        EXPECT_EQ(r.getAction(), 1);
        EXPECT_EQ(r.getErrorCode(), c.errorCode);
    }
}

// One nullable attribute of one class: how to make the object, set the
// attribute and get it.
struct StringAttribute {
    const char* what;
    std::function<std::unique_ptr<Marshallable>()> make;
    std::function<void(Marshallable&, const std::wstring&)> set;
    std::function<const std::wstring&(const Marshallable&)> get;
};

template <typename T>
StringAttribute attribute(const char* what, void (T::*set)(const std::wstring&),
                          const std::wstring& (T::*get)() const) {
    return {what, [] { return std::make_unique<T>(); },
            [set](Marshallable& m, const std::wstring& v) { (static_cast<T&>(m).*set)(v); },
            [get](const Marshallable& m) -> const std::wstring& {
                return (static_cast<const T&>(m).*get)();
            }};
}

std::vector<StringAttribute> everyStringAttribute() {
    using B = DLPBrowserRequestMarshallable;
    using C = DLPContentMarshallable;
    return {
        attribute<B>("browser request sessionID", &B::setSessionID, &B::getSessionID),
        attribute<B>("browser request applicationPath", &B::setApplicationPath,
                     &B::getApplicationPath),
        attribute<B>("browser request userName", &B::setUserName, &B::getUserName),
        attribute<B>("browser request domainName", &B::setDomainName, &B::getDomainName),
        attribute<B>("browser request URL", &B::setURL, &B::getURL),
        attribute<DLPCloseSessionMarshallable>("close session sessionID",
                                               &DLPCloseSessionMarshallable::setSessionID,
                                               &DLPCloseSessionMarshallable::getSessionID),
        attribute<C>("content contentName", &C::setContentName, &C::getContentName),
        attribute<C>("content contentPath", &C::setContentPath, &C::getContentPath),
        attribute<C>("content key", &C::setKey, &C::getKey),
        attribute<DLPOpenSessionResponseMarshallable>(
            "open-session response SessionId", &DLPOpenSessionResponseMarshallable::setSessionID,
            &DLPOpenSessionResponseMarshallable::getSessionID),
        attribute<DLPConfigurationMarshallable>("configuration key",
                                                &DLPConfigurationMarshallable::setKey,
                                                &DLPConfigurationMarshallable::getKey),
        attribute<DLPConfigurationMarshallable>("configuration fileDirectory",
                                                &DLPConfigurationMarshallable::setFileDirectory,
                                                &DLPConfigurationMarshallable::getFileDirectory),
        attribute<DLPBrowserConfigurationMarshallable>(
            "browser configuration InstallDirectoryPath",
            &DLPBrowserConfigurationMarshallable::setInstallDirectoryPath,
            &DLPBrowserConfigurationMarshallable::getInstallDirectoryPath),
    };
}

TEST(DLPMessagesTest, NullStringsWriteTheNullFormAndKeepTheirStoredText) {
    for (const StringAttribute& a : everyStringAttribute()) {
        SCOPED_TRACE(a.what);
        auto withText = a.make();
        a.set(*withText, L"xy");
        auto nulled = a.make();
        a.set(*nulled, L"xy");
        a.set(*nulled, MarshallableConstants::nullString());
        EXPECT_TRUE(isNull(a.get(*nulled)));

        // On the wire null is the empty form; the stored text stays for
        // equality, hash and model text, and the flag plays no part in them.
        auto empty = a.make();
        EXPECT_EQ(toHex(marshalled(*nulled)), toHex(marshalled(*empty)));
        EXPECT_TRUE(nulled->equals(withText.get()));
        EXPECT_EQ(nulled->hash(), withText->hash());
        EXPECT_EQ(described(*nulled, 0), described(*withText, 0));

        // Null and empty both read back as null.
        for (Marshallable* source : {nulled.get(), empty.get()}) {
            auto read = a.make();
            a.set(*read, L"old");
            unmarshalled(marshalled(*source), *read);
            EXPECT_TRUE(isNull(a.get(*read)));
        }
        // A text reads back as itself, not null.
        auto read = a.make();
        unmarshalled(marshalled(*withText), *read);
        EXPECT_EQ(a.get(*read), L"xy");
        EXPECT_FALSE(isNull(a.get(*read)));

        // An empty string that is not the constant is an ordinary value.
        const std::wstring notTheConstant;
        a.set(*nulled, notTheConstant);
        EXPECT_FALSE(isNull(a.get(*nulled)));
        EXPECT_EQ(a.get(*nulled), L"");
    }
}

TEST(DLPMessagesTest, NullDateWritesMinusOneAndKeepsTheStoredDate) {
    DLPOpenSessionMarshallable m;
    m.setRequestTime(Date(5));
    m.setRequestTime(MarshallableConstants::nullDate());
    EXPECT_TRUE(MarshallableConstants::isNull(m.getRequestTime()));
    const std::string bytes = toHex(marshalled(m));
    EXPECT_NE(bytes.find(normalHex("00 08 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF")),
              std::string::npos);

    DLPOpenSessionMarshallable withDate;
    withDate.setRequestTime(Date(5));
    EXPECT_TRUE(m.equals(&withDate));
    EXPECT_EQ(m.hash(), withDate.hash());

    DLPOpenSessionMarshallable read;
    read.setRequestTime(Date(9));
    unmarshalled(marshalled(m), read);
    EXPECT_TRUE(MarshallableConstants::isNull(read.getRequestTime()));
    unmarshalled(marshalled(withDate), read);
    EXPECT_FALSE(MarshallableConstants::isNull(read.getRequestTime()));
    EXPECT_EQ(read.getRequestTime().getTime(), 5);

    // A date that is not the constant is a value, also when it is -1 ms (which
    // the wire can only carry as the null form).
    const Date notTheConstant(-1);
    m.setRequestTime(notTheConstant);
    EXPECT_FALSE(MarshallableConstants::isNull(m.getRequestTime()));
}

TEST(DLPMessagesTest, FreshObjectsHoldDefaultsAndNoNullFlag) {
    DLPBrowserRequestMarshallable b;
    EXPECT_EQ(b.getRequestID(), 0);
    EXPECT_EQ(b.getRequestTime().getTime(), 0);  // not the current time
    EXPECT_FALSE(MarshallableConstants::isNull(b.getRequestTime()));
    EXPECT_EQ(b.getProcessID(), 0);
    EXPECT_EQ(b.getContent(), nullptr);
    DLPContentMarshallable c;
    EXPECT_FALSE(c.getIsComplete());
    DLPResponseMarshallable r;
    EXPECT_EQ(r.getErrorCode(), 0);
    for (const StringAttribute& a : everyStringAttribute()) {
        SCOPED_TRACE(a.what);
        auto fresh = a.make();
        EXPECT_EQ(a.get(*fresh), L"");
        EXPECT_FALSE(isNull(a.get(*fresh)));
    }
}

TEST(DLPMessagesTest, AbsentAttributesTakeTheDefaultAndClearTheNullFlag) {
    // Header only, length 0: every attribute is absent.
    for (const StringAttribute& a : everyStringAttribute()) {
        SCOPED_TRACE(a.what);
        auto read = a.make();
        a.set(*read, L"old");
        a.set(*read, MarshallableConstants::nullString());
        std::vector<uint8_t> header =
            fromHex("00 00 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 00");
        header[0] = static_cast<uint8_t>(read->typeCode() >> 8);
        header[1] = static_cast<uint8_t>(read->typeCode());
        unmarshalled(header, *read);
        EXPECT_EQ(a.get(*read), L"");
        EXPECT_FALSE(isNull(a.get(*read)));
    }

    DLPBrowserRequestMarshallable b = *fullRequest();
    b.setRequestTime(MarshallableConstants::nullDate());
    unmarshalled(fromHex("00 FC FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 00"), b);
    EXPECT_TRUE(b.equals(DLPBrowserRequestMarshallable::create().get()));
    EXPECT_FALSE(MarshallableConstants::isNull(b.getRequestTime()));
    EXPECT_EQ(b.getContent(), nullptr);  // the content held before is gone

    DLPContentMarshallable c = *content(L"N", L"P", L"K", true);
    unmarshalled(fromHex("00 F3 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 00"), c);
    EXPECT_TRUE(c.equals(DLPContentMarshallable::create().get()));
}

TEST(DLPMessagesTest, ContentIsCreatedThroughTheRegistry) {
    std::vector<uint8_t> bytes = fromHex(kFullBrowserRequest);
    {
        // A registry without the content type cannot read a request with one.
        MarshallableTypeRegistrar registrar;
        registrar.registerType(DLPBrowserRequestMarshallable::kTypeCode,
                               &DLPBrowserRequestMarshallable::create);
        ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
        UnmarshallingBuffer in(source, &registrar);
        DLPBrowserRequestMarshallable b;
        try {
            b.unmarshal(&in);
            ADD_FAILURE() << "an unregistered content type code was read";
        } catch (const quarl_util::IllegalArgumentException& e) {
            EXPECT_EQ(e.getMessage(), L"Unknown type code: 243");
        }
    }
    {
        // The registry gives another class for 243: it reads, but it is no
        // content description, so the request holds none.
        MarshallableTypeRegistrar registrar;
        registrar.registerType(DLPContentMarshallable::kTypeCode,
                               &MarshallableTypeRegistrar::factory<DLPOpenSessionMarshallable>);
        DLPBrowserRequestMarshallable b;
        unmarshalled(bytes, b, registrar);
        EXPECT_EQ(b.getContent(), nullptr);
        EXPECT_EQ(b.getURL(), L"u");
    }
}

TEST(DLPMessagesTest, EqualityComparesTypeAndEveryAttribute) {
    struct Case {
        const char* what;
        std::function<void(DLPBrowserRequestMarshallable&)> change;
    };
    const std::vector<Case> changes = {
        {"requestID", [](auto& r) { r.setRequestID(1); }},
        {"sessionID", [](auto& r) { r.setSessionID(L"S2"); }},
        {"requestTime", [](auto& r) { r.setRequestTime(Date(1)); }},
        {"applicationPath", [](auto& r) { r.setApplicationPath(L"B"); }},
        {"processID", [](auto& r) { r.setProcessID(17); }},
        {"userName", [](auto& r) { r.setUserName(L"V"); }},
        {"domainName", [](auto& r) { r.setDomainName(L"E"); }},
        {"URL", [](auto& r) { r.setURL(L"v"); }},
        {"commonString", [](auto& r) { r.setCommonString(L"c"); }},
        {"no content", [](auto& r) { r.setContent(nullptr); }},
        {"content name", [](auto& r) { r.getContent()->setContentName(L"M"); }},
        {"content path", [](auto& r) { r.getContent()->setContentPath(L"Q"); }},
        {"content key", [](auto& r) { r.getContent()->setKey(L"0E"); }},
        {"content isComplete", [](auto& r) { r.getContent()->setIsComplete(false); }},
    };
    const auto base = fullRequest();
    EXPECT_TRUE(base->equals(fullRequest().get()));
    EXPECT_EQ(base->hash(), fullRequest()->hash());
    EXPECT_TRUE(base->equals(base.get()));
    EXPECT_FALSE(base->equals(nullptr));
    for (const Case& c : changes) {
        SCOPED_TRACE(c.what);
        auto other = fullRequest();
        c.change(*other);
        EXPECT_FALSE(base->equals(other.get()));
        EXPECT_FALSE(other->equals(base.get()));
        EXPECT_NE(base->hash(), other->hash());
    }
    // Without content on both sides the requests are equal.
    auto a = fullRequest();
    auto b = fullRequest();
    a->setContent(nullptr);
    b->setContent(nullptr);
    EXPECT_TRUE(a->equals(b.get()));

    // Same attributes, different type codes.
    DLPOpenSessionMarshallable open;
    DLPCloseSessionMarshallable close;
    EXPECT_FALSE(open.equals(&close));
    EXPECT_FALSE(close.equals(&open));
    DLPConfigurationMarshallable configuration;
    DLPBrowserConfigurationMarshallable browserConfiguration;
    EXPECT_FALSE(configuration.equals(&browserConfiguration));

    EXPECT_TRUE(response(7, 1, 0)->equals(response(7, 1, 0).get()));
    EXPECT_FALSE(response(7, 1, 0)->equals(response(7, 1, 2).get()));
    EXPECT_FALSE(response(7, 1, 0)->equals(response(7, 2, 0).get()));
    EXPECT_FALSE(response(7, 1, 0)->equals(response(8, 1, 0).get()));
}

TEST(DLPMessagesTest, HashCombinesTheBaseHashWithEachAttributeInOrder) {
    uint32_t r = 248;
    hashCombine(r, hashString(L""));
    hashCombine(r, 7);
    hashCombine(r, 1);
    hashCombine(r, static_cast<uint32_t>(-2));
    EXPECT_EQ(response(7, 1, -2)->hash(), r);
    // The same values worked out by hand; they are the same on every build.
    EXPECT_EQ(response(7, 1, -2)->hash(), 0x53E90A56u);

    uint32_t c = 243;  // not an IPC message: no commonString
    hashCombine(c, hashString(L"N"));
    hashCombine(c, hashString(L"P"));
    hashCombine(c, hashString(L"0F"));
    hashCombine(c, 1);
    uint32_t b = 252;
    hashCombine(b, hashString(L""));
    hashCombine(b, 0x01020304);
    hashCombine(b, hashString(L"S1"));
    hashCombine(b, 0x02030405);  // the low 32 bits of the milliseconds
    hashCombine(b, hashString(L"A"));
    hashCombine(b, 16);
    hashCombine(b, hashString(L"U"));
    hashCombine(b, hashString(L"D"));
    hashCombine(b, hashString(L"u"));
    uint32_t withoutContent = b;
    hashCombine(b, c);
    const auto full = fullRequest();
    EXPECT_EQ(full->getContent()->hash(), c);
    EXPECT_EQ(full->getContent()->hash(), 0x214A7746u);
    EXPECT_EQ(full->hash(), b);
    EXPECT_EQ(full->hash(), 0x89FA4263u);
    full->setContent(nullptr);
    hashCombine(withoutContent, 0);
    EXPECT_EQ(full->hash(), withoutContent);
    EXPECT_EQ(full->hash(), 0x68B4CAA5u);

    DLPOpenSessionResponseMarshallable s;
    s.setRequestID(5);
    s.setSessionID(L"S1");
    uint32_t sh = 255;
    hashCombine(sh, hashString(L""));
    hashCombine(sh, 5);
    hashCombine(sh, hashString(L"S1"));
    EXPECT_EQ(s.hash(), sh);
    EXPECT_EQ(s.hash(), 0xCDA93DB4u);
}

TEST(DLPMessagesTest, DescribesOnlyTheAttributesMeantToBeShown) {
    auto open = std::make_unique<DLPOpenSessionMarshallable>();
    open->setRequestID(9);
    auto close = std::make_unique<DLPCloseSessionMarshallable>();
    close->setSessionID(L"S1");
    auto sessionResponse = std::make_unique<DLPOpenSessionResponseMarshallable>();
    sessionResponse->setRequestID(5);
    sessionResponse->setSessionID(L"S1");
    auto configuration = std::make_unique<DLPConfigurationMarshallable>();
    configuration->setKey(L"0A");
    configuration->setFileDirectory(L"%T");
    configuration->setCommonString(L"never shown");
    auto browserConfiguration = std::make_unique<DLPBrowserConfigurationMarshallable>();
    browserConfiguration->setInstallDirectoryPath(L"C:\\A");
    auto noContent = fullRequest();
    noContent->setContent(nullptr);
    struct Case {
        const Marshallable* object;
        int indent;
        std::wstring text;
    };
    const auto verdict = response(7, 1, -3);
    const auto full = fullRequest();
    const auto emptyKey = content(L"N", L"P", L"", false);
    const std::vector<Case> cases = {
        {open.get(), 0, L"<DLPOpenSessionMarshallable>\n</DLPOpenSessionMarshallable>\n"},
        {close.get(), 0, L"<DLPCloseSessionMarshallable>\n</DLPCloseSessionMarshallable>\n"},
        {sessionResponse.get(), 1,
         L"\t<DLPOpenSessionResponseMarshallable>\n"
         L"\t\t<requestId type=int>5</requestId>\n"
         L"\t\t<SessionId type=String>S1</SessionId>\n"
         L"\t</DLPOpenSessionResponseMarshallable>\n"},
        {verdict.get(), 0,
         L"<DLPResponseMarshallable>\n"
         L"\t<requestID type=int>7</requestID>\n"
         L"\t<action type=int>1</action>\n"
         L"\t<errorCode type=int>-3</errorCode>\n"
         L"</DLPResponseMarshallable>\n"},
        {configuration.get(), 0,
         L"<DLPConfigurationMarshallable>\n"
         L"\t<key type=String>0A</key>\n"
         L"\t<fileDirectory type=String>%T</fileDirectory>\n"
         L"</DLPConfigurationMarshallable>\n"},
        {browserConfiguration.get(), 0,
         L"<DLPBrowserConfigurationMarshallable>\n"
         L"\t<InstallDirectoryPath type=String>C:\\A</InstallDirectoryPath>\n"
         L"</DLPBrowserConfigurationMarshallable>\n"},
        {full.get(), 1,
         L"\t<DLPBrowserRequestMarshallable>\n"
         L"\t\t<URL type=String>u</URL>\n"
         L"\t\t<content type=\"DLPContentMarshallable\">\n"
         L"\t\t\t<DLPContentMarshallable>\n"
         L"\t\t\t\t<key type=String>0F</key>\n"
         L"\t\t\t\t<isComplete type=boolean>1</isComplete>\n"
         L"\t\t\t</DLPContentMarshallable>\n"
         L"\t\t</content>\n"
         L"\t</DLPBrowserRequestMarshallable>\n"},
        {noContent.get(), 0,
         L"<DLPBrowserRequestMarshallable>\n"
         L"\t<URL type=String>u</URL>\n"
         L"\t<content type=\"DLPContentMarshallable\">\n"
         L"\t</content>\n"
         L"</DLPBrowserRequestMarshallable>\n"},
        {emptyKey.get(), 0,
         L"<DLPContentMarshallable>\n"
         L"\t<key type=String></key>\n"
         L"\t<isComplete type=boolean>0</isComplete>\n"
         L"</DLPContentMarshallable>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object->typeName());
        EXPECT_EQ(described(*c.object, c.indent), c.text);
    }
}

TEST(DLPMessagesTest, CopiesCloneTheContentAndClearNullFlags) {
    auto original = fullRequest();
    original->setSessionID(MarshallableConstants::nullString());  // stored "S1" stays
    original->setRequestTime(MarshallableConstants::nullDate());
    original->getContent()->setKey(MarshallableConstants::nullString());

    std::unique_ptr<Marshallable> copy = original->clone();
    auto* cloned = dynamic_cast<DLPBrowserRequestMarshallable*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_TRUE(cloned->equals(original.get()));
    EXPECT_EQ(cloned->getSessionID(), L"S1");
    EXPECT_FALSE(isNull(cloned->getSessionID()));
    EXPECT_EQ(cloned->getRequestTime().getTime(), 0x0102030405LL);
    EXPECT_FALSE(MarshallableConstants::isNull(cloned->getRequestTime()));
    ASSERT_NE(cloned->getContent(), nullptr);
    EXPECT_NE(cloned->getContent(), original->getContent());
    EXPECT_EQ(cloned->getContent()->getKey(), L"0F");

    // The copy does not follow later changes to the original, and outlives it.
    original->getContent()->setKey(L"AA");
    EXPECT_FALSE(cloned->equals(original.get()));
    DLPBrowserRequestMarshallable assigned;
    assigned = *cloned;
    original.reset();
    copy.reset();
    ASSERT_NE(assigned.getContent(), nullptr);
    EXPECT_EQ(assigned.getContent()->getKey(), L"0F");
    DLPBrowserRequestMarshallable& alias = assigned;
    assigned = alias;  // self-assignment keeps the content
    ASSERT_NE(assigned.getContent(), nullptr);

    for (const StringAttribute& a : everyStringAttribute()) {
        SCOPED_TRACE(a.what);
        auto source = a.make();
        a.set(*source, L"t");
        a.set(*source, MarshallableConstants::nullString());
        std::unique_ptr<Marshallable> c = source->clone();
        EXPECT_EQ(a.get(*c), L"t");
        EXPECT_FALSE(isNull(a.get(*c)));
        EXPECT_TRUE(c->equals(source.get()));
    }
}

TEST(DLPMessagesTest, EnvelopesFromTheAgentDecodeThroughTheClientsRegistry) {
    // What a browser connector client registers, and nothing else.
    MarshallableTypeRegistrar registrar;
    registrar.registerType(IPCMessageEnvelopeMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    registrar.registerType(IPCDisconnectMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCDisconnectMarshallable>);
    registrar.registerType(DLPConfigurationMarshallable::kTypeCode,
                           &DLPConfigurationMarshallable::create);
    registrar.registerType(DLPBrowserConfigurationMarshallable::kTypeCode,
                           &DLPBrowserConfigurationMarshallable::create);
    registrar.registerType(DLPOpenSessionResponseMarshallable::kTypeCode,
                           &DLPOpenSessionResponseMarshallable::create);
    registrar.registerType(DLPResponseMarshallable::kTypeCode, &DLPResponseMarshallable::create);

    std::vector<uint8_t> payload =
        fromHex("01 41 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 4A | " + kResponse74);
    ASSERT_EQ(payload.size(), 92u);
    std::unique_ptr<IPCMessageEnvelopeMarshallable> envelope =
        IPCEnvelopeCodec::decode(payload, registrar);
    ASSERT_NE(envelope, nullptr);
    auto* verdict = dynamic_cast<DLPResponseMarshallable*>(envelope->getMessage());
    ASSERT_NE(verdict, nullptr);
    EXPECT_TRUE(verdict->equals(response(7, 1, 0).get()));

    // A request never arrives at the client: its type is unknown there.
    IPCMessageEnvelopeMarshallable requestEnvelope(std::make_unique<DLPOpenSessionMarshallable>());
    std::vector<uint8_t> requestBytes = marshalled(requestEnvelope);
    EXPECT_THROW(IPCEnvelopeCodec::decode(requestBytes, registrar), quarl_util::Exception);
}

}  // namespace
