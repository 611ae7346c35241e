// Marshalling core against protobuf, on one record of eight values of mixed
// types with two 100-character strings, in the same binary and run.
//
// Both sides reuse their output buffer across iterations and parse from bytes
// encoded once beforehand, without copying them. Each iteration handles one
// object, so the Time column is nanoseconds per object.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marshalling/ByteBuffer.h"
#include "marshalling/Marshallable.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "marshalling/MarshallingBuffer.h"
#include "marshalling/UnmarshallingBuffer.h"
#include "sample_record.pb.h"  // generated from bench/sample_record.proto
#include "util/Date.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_util::Date;

constexpr int32_t kOutputCapacity = 8192;  // the IPC connection's starting buffer
constexpr size_t kTextLength = 100;        // characters in each string value

// A record written the way message classes are: eight attributes, all present
// in every version, in this wire order.
class BenchRecord : public Marshallable {
  public:
    static constexpr int16_t kTypeCode = 900;

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override {
        static const std::wstring name = L"BenchRecord";
        return name;
    }
    int32_t version() const override { return 9000000; }
    std::unique_ptr<Marshallable> clone() const override {
        return std::make_unique<BenchRecord>(*this);
    }
    bool equals(const Marshallable* other) const override {
        if (other == this) {
            return true;
        }
        if (!Marshallable::equals(other)) {
            return false;
        }
        const auto* o = static_cast<const BenchRecord*>(other);
        return requestID == o->requestID && processID == o->processID &&
               logSourceFileInfo == o->logSourceFileInfo && priority == o->priority &&
               created == o->created && sessionID == o->sessionID && url == o->url &&
               userName == o->userName;
    }
    int32_t writeObject(int32_t lower, int32_t upper) override {
        const int32_t p = Marshallable::writeObject(lower, upper);
        writeInt(requestID, -1, -1);
        writeLong(processID, -1, -1);
        writeBool(logSourceFileInfo, -1, -1);
        writeShort(priority, -1, -1);
        writeDate(created ? *created : nullDate(), -1, -1);
        writeInt(sessionID, -1, -1);
        writeString(url ? *url : nullString(), -1, -1);
        writeString(userName ? *userName : nullString(), -1, -1);
        patchLength(p);
        return p;
    }
    bool readObject(const std::wstring& name, int16_t code, int32_t lower, int32_t upper) override {
        if (!Marshallable::readObject(name, code, lower, upper)) {
            return false;
        }
        requestID = readInt(0, -1, -1);
        processID = readLong(0, -1, -1);
        logSourceFileInfo = readBool(false, -1, -1);
        priority = readShort(0, -1, -1);
        created = readDate(defaultDate(), -1, -1);
        sessionID = readInt(0, -1, -1);
        url = readString(defaultString(), -1, -1);
        userName = readString(defaultString(), -1, -1);
        return true;
    }
    void describe(std::wostream& stream, int indent) const override {
        describeOpen(stream, indent);
        describeValue(stream, indent, L"requestID", L"int", requestID);
        describeValue(stream, indent, L"processID", L"long", processID);
        describeValue(stream, indent, L"URL", L"String", url ? *url : std::wstring());
        describeClose(stream, indent);
    }

    int32_t requestID = 0;
    int64_t processID = 0;
    bool logSourceFileInfo = false;
    int16_t priority = 0;
    std::optional<Date> created;
    int32_t sessionID = 0;
    std::optional<std::wstring> url;       // nullopt: the null form
    std::optional<std::wstring> userName;  // nullopt: the null form
};

// 100 printable ASCII characters, so that UTF-8 and UTF-16 carry the same text.
std::string sampleText(const std::string& prefix) {
    std::string text = prefix;
    for (char c = 'a'; text.size() < kTextLength; c = (c == 'z') ? 'a' : c + 1) {
        text.push_back(c);
    }
    text.resize(kTextLength);
    return text;
}

const std::string& urlText() {
    static const std::string text = sampleText("https://upload.example.test/files/");
    return text;
}

const std::string& userText() {
    static const std::string text = sampleText("EXAMPLE\\someone.with.a.long.name-");
    return text;
}

std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

BenchRecord sampleRecord() {
    BenchRecord record;
    record.requestID = 123456;
    record.processID = 0x0000123456789ABCLL;
    record.logSourceFileInfo = true;
    record.priority = -2;
    record.created = Date(1700000000123LL);
    record.sessionID = 42;
    record.url = widen(urlText());
    record.userName = widen(userText());
    return record;
}

quarl_bench::SampleRecord sampleMessage() {
    quarl_bench::SampleRecord message;
    message.set_request_id(123456);
    message.set_process_id(0x0000123456789ABCLL);
    message.set_log_source_file_info(true);
    message.set_priority(-2);
    message.set_created_ms(1700000000123LL);
    message.set_session_id(42);
    message.set_url(urlText());
    message.set_user_name(userText());
    return message;
}

// The record's encoding, made once: what the unmarshal benchmark reads.
std::vector<uint8_t> encodedRecord() {
    BenchRecord record = sampleRecord();
    ByteBuffer buffer = ByteBuffer::allocate(kOutputCapacity);
    MarshallingBuffer output(buffer);
    record.marshal(&output);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + output.position());
}

void BM_MarshalSample(benchmark::State& state) {
    BenchRecord record = sampleRecord();
    ByteBuffer buffer = ByteBuffer::allocate(kOutputCapacity);
    MarshallingBuffer output(buffer);
    int32_t size = 0;
    for (auto _ : state) {
        output.clear();
        record.marshal(&output);
        size = output.position();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = size;
}
BENCHMARK(BM_MarshalSample);

void BM_UnmarshalSample(benchmark::State& state) {
    std::vector<uint8_t> bytes = encodedRecord();
    ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
    MarshallableTypeRegistrar registrar;
    UnmarshallingBuffer input(source, &registrar);
    BenchRecord record;
    record.unmarshal(&input);
    const BenchRecord expected = sampleRecord();
    if (!record.equals(&expected)) {
        state.SkipWithError("the record does not read back as written");
        return;
    }
    for (auto _ : state) {
        input.position(0);
        record.unmarshal(&input);
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_UnmarshalSample);

void BM_ProtobufSerialize(benchmark::State& state) {
    const quarl_bench::SampleRecord message = sampleMessage();
    std::vector<uint8_t> buffer(kOutputCapacity);
    for (auto _ : state) {
        message.SerializeToArray(buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(message.ByteSizeLong());
}
BENCHMARK(BM_ProtobufSerialize);

// Parses into one message object again and again: protobuf keeps the strings'
// storage from the previous parse, the way a long-lived reader would use it.
void BM_ProtobufParse(benchmark::State& state) {
    const std::string bytes = sampleMessage().SerializeAsString();
    quarl_bench::SampleRecord message;
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        message.url() != urlText() || message.user_name() != userText()) {
        state.SkipWithError("the message does not parse back as written");
        return;
    }
    for (auto _ : state) {
        message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(message);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ProtobufParse);

// Parses into a new message each time, so that the strings are allocated anew
// as the marshalling readers allocate theirs.
void BM_ProtobufParseFresh(benchmark::State& state) {
    const std::string bytes = sampleMessage().SerializeAsString();
    for (auto _ : state) {
        quarl_bench::SampleRecord message;
        message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(message);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ProtobufParseFresh);

}  // namespace

BENCHMARK_MAIN();
