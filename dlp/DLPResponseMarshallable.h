#pragma once

// DLPResponseMarshallable on the wire (version 10000000). Example: requestID
// 7, action 1, errorCode 0 inside an envelope, 74 bytes:
//
//   0  2  00 F8        type code 248
//   2  8  FF FF FF FF  FF FF FF FF   bounds -1, -1 (the caller's)
//  10  4  00 98 96 80  version 10000000
//  14  4  00 00 00 38  length 56
//  18 14  00 07 FF FF FF FF FF FF FF FF 00 00 00 00  commonString (empty)
//  32 14  00 02 FF FF FF FF FF FF FF FF 00 00 00 07  requestID 7
//  46 14  00 02 FF FF FF FF FF FF FF FF 00 00 00 01  action 1
//  60 14  00 02 00 98 96 80 FF FF FF FF 00 00 00 00  errorCode 0, bounds
//                                                    10000000 and -1
//
// errorCode exists from version 10000000 on: a response whose header carries
// an older version has no errorCode attribute and reads it as 0.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ipc/IPCMessageMarshallable.h"

// The agent's verdict on a DLPBrowserRequestMarshallable: the requestID of the
// request answered, the action (1 blocks the request, any other value lets it
// go on) and the agent's error code, passed to the caller unexamined. All
// three default to 0.
//
// A plain value, used by one thread at a time.
class DLPResponseMarshallable : public IPCMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 248;
    static constexpr int32_t kVersion = 10000000;
    // The first version that has errorCode (its lower bound; upper bound -1).
    static constexpr int32_t kErrorCodeSinceVersion = 10000000;
    // "DLPResponseMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();
    // A new default instance, owned by the caller (a type registry factory).
    static std::unique_ptr<quarl_communication_dataflow::Marshallable> create();

    DLPResponseMarshallable();
    DLPResponseMarshallable(const DLPResponseMarshallable& other);
    DLPResponseMarshallable& operator=(const DLPResponseMarshallable& other);
    ~DLPResponseMarshallable() override;

    int32_t getRequestID() const { return requestID_; }
    void setRequestID(int32_t value) { requestID_ = value; }

    int32_t getAction() const { return action_; }
    void setAction(int32_t value) { action_ = value; }

    int32_t getErrorCode() const { return errorCode_; }
    void setErrorCode(int32_t value) { errorCode_ = value; }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Five lines: the open tag, requestID, action, errorCode, the close tag.
    void describe(std::wostream& stream, int indent) const override;

  private:
    int32_t requestID_ = 0;  // requestID of the browser request answered
    int32_t action_ = 0;     // the verdict: 1 blocks
    int32_t errorCode_ = 0;  // the agent's error code
};
