#pragma once

// DLPCloseSessionMarshallable on the wire (all bounds -1, version 9000000):
//
//   0  2  00 FE        type code 254
//   2  4  FF FF FF FF  lower bound (the caller's; -1 at top level)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 89 54 40  version 9000000
//  14  4  length of what follows
//  18     commonString, then the seven request attributes of
//         DLPRequestMarshallable.h; no attributes of its own

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "dlp/DLPRequestMarshallable.h"

// Closes a scan session. The client sets sessionID only (requestID stays 0);
// the agent sends no answer.
// A plain value, used by one thread at a time.
class DLPCloseSessionMarshallable : public DLPRequestMarshallable {
  public:
    static constexpr int16_t kTypeCode = 254;
    static constexpr int32_t kVersion = 9000000;
    // "DLPCloseSessionMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();
    // A new default instance, owned by the caller (a type registry factory).
    static std::unique_ptr<quarl_communication_dataflow::Marshallable> create();

    DLPCloseSessionMarshallable();
    // Copies the stored values; the copy's null flags are clear.
    DLPCloseSessionMarshallable(const DLPCloseSessionMarshallable& other);
    DLPCloseSessionMarshallable& operator=(const DLPCloseSessionMarshallable& other);
    ~DLPCloseSessionMarshallable() override;

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    // Two lines: the open and the close tag at indent; no attribute is shown.
    void describe(std::wostream& stream, int indent) const override;
};
