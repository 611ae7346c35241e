#pragma once

#include <string>

#include "marshalling/ByteBuffer.h"
#include "util/Date.h"

namespace quarl_communication_dataflow {

// The framework's process-wide constants. The three null constants are
// recognised by identity, never by value: passing exactly these objects to a
// writer produces the null forms (string count 0, byte-buffer count 0, date
// -1). The defaults are what absent attributes take when nothing else is
// known. All six are created once and never change, so any thread may use them.
class MarshallableConstants {
  public:
    static const std::wstring& nullString();
    static const ByteBuffer& nullByteBuffer();
    static const quarl_util::Date& nullDate();

    static const std::wstring& defaultString();    // empty
    static const ByteBuffer& defaultByteBuffer();  // empty
    static const quarl_util::Date& defaultDate();  // 0 ms

    static bool isNull(const std::wstring& value) { return &value == &nullString(); }
    static bool isNull(const ByteBuffer& value) { return &value == &nullByteBuffer(); }
    static bool isNull(const quarl_util::Date& value) { return &value == &nullDate(); }
};

}  // namespace quarl_communication_dataflow
