#pragma once

#include <cstddef>
#include <string>

#include "engine/decode/DecodeBudget.h"
#include "engine/decode/PdfObject.h"

namespace quarl_agent {

// Undoes a PDF stream's filters, in the order its /Filter lists them:
// FlateDecode (with the PNG and TIFF predictors of its /DecodeParms),
// ASCIIHexDecode and ASCII85Decode (and their short names). Everything
// inflated counts against the scan's budget, and one stream's output
// against kMaxStreamBytes. A filter it does not know (an image codec, LZW)
// leaves the stream undecoded.
class PdfStreamDecoder {
  public:
    static constexpr size_t kMaxStreamBytes = 16 * 1024 * 1024;

    enum class Result { kDecoded, kUnsupported, kCapped };

    // Decodes `stream` into `out`; on kUnsupported, `why` names the filter.
    static Result decode(const PdfObject& stream, DecodeBudget& budget, std::string& out,
                         std::string& why);

  private:
    static Result apply(const std::string& filter, const PdfObject* parms, std::string& data,
                        DecodeBudget& budget);
    static Result inflate(std::string& data, DecodeBudget& budget);
    static void asciiHex(std::string& data);
    static void ascii85(std::string& data);
    static void unpredict(std::string& data, const PdfObject& parms);
};

}  // namespace quarl_agent
