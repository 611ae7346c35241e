#pragma once

// IPCMessageEnvelopeMarshallable on the wire: every pipe message's payload.
//
//   0  2  01 41        type code 321
//   2  4  FF FF FF FF  lower bound (-1 at top level)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 0F 42 40  version 1000000
//  14  4  length of what follows
//  18     the held message as a nested object (its own header with bounds -1,
//         -1, then its attributes), or the bare code 00 37 (55) when there is
//         none
//
// Example, an envelope holding a connect message whose connectionID is "42"
// (68 bytes):
//   01 41 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 32   envelope
//   01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 20   connect
//   00 07 FF FF FF FF FF FF FF FF 00 00 00 00               commonString
//   00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 34 00 32   connectionID
// An envelope without a message is 20 bytes: the header (length 2) and 00 37.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ipc/IPCMessageMarshallable.h"
#include "marshalling/Marshallable.h"

// The wrapper of every message on an IPC connection. It owns the message it
// holds: destroying the envelope destroys the message, cloning clones it. A
// new envelope holds none. Reading creates the nested message through the
// input's type registry: an unregistered type code throws (from the registry),
// and an object that is not an IPC message throws UnmarshallingException; the
// null-object code or no object leaves the envelope without a message.
//
// A plain value, used by one thread at a time.
class IPCMessageEnvelopeMarshallable : public quarl_communication_dataflow::Marshallable {
  public:
    static constexpr int16_t kTypeCode = 321;
    static constexpr int32_t kVersion = 1000000;
    // "IPCMessageEnvelopeMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();
    // The type name declared for the nested message: "IPCMessageMarshallable".
    static const std::wstring& messageTypeName();

    IPCMessageEnvelopeMarshallable();
    // Holds `message` (may be null).
    explicit IPCMessageEnvelopeMarshallable(std::unique_ptr<IPCMessageMarshallable> message);
    // Holds a clone of the other's message.
    IPCMessageEnvelopeMarshallable(const IPCMessageEnvelopeMarshallable& other);
    IPCMessageEnvelopeMarshallable& operator=(const IPCMessageEnvelopeMarshallable& other);
    ~IPCMessageEnvelopeMarshallable() override;

    // Takes ownership; destroys any message held before. Null leaves none.
    void setMessage(std::unique_ptr<IPCMessageMarshallable> message);
    // The held message or null; valid while the envelope lives and holds it.
    IPCMessageMarshallable* getMessage() const { return message_.get(); }
    // Hands the held message to the caller; the envelope then holds none.
    std::unique_ptr<IPCMessageMarshallable> takeMessage() { return std::move(message_); }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    // Same object; or `other` is an envelope and either both hold no message
    // or both hold equal messages.
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    // The type code combined with the message's hash (0 without one).
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    void describe(std::wostream& stream, int indent) const override;

  private:
    std::unique_ptr<IPCMessageMarshallable> message_;  // owned; null: none
};
