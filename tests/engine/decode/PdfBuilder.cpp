#include "tests/engine/decode/PdfBuilder.h"

#include <cstdio>

#include "tests/engine/EngineTestSupport.h"

namespace quarl_agent_test {

namespace {

std::string hex(const std::string& data) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t k = 0; k < data.size(); ++k) {
        const auto c = static_cast<unsigned char>(data[k]);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
        if (k % 32 == 31) {
            out += '\n';
        }
    }
    return out + ">";
}

std::string ascii85(const std::string& data) {
    std::string out;
    for (size_t k = 0; k < data.size(); k += 4) {
        const size_t n = std::min<size_t>(4, data.size() - k);
        uint32_t v = 0;
        for (size_t b = 0; b < 4; ++b) {
            v = v << 8 | (b < n ? static_cast<unsigned char>(data[k + b]) : 0);
        }
        if (v == 0 && n == 4) {
            out += 'z';
            continue;
        }
        char group[5];
        for (int d = 4; d >= 0; --d) {
            group[d] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(group, n + 1);
    }
    return out + "~>";
}

std::string filterName(PdfBuilder::Filter filter) {
    switch (filter) {
        case PdfBuilder::Filter::kNone:
            return "";
        case PdfBuilder::Filter::kFlate:
            return " /Filter /FlateDecode";
        case PdfBuilder::Filter::kAsciiHex:
            return " /Filter /ASCIIHexDecode";
        case PdfBuilder::Filter::kAscii85:
            return " /Filter /ASCII85Decode";
        case PdfBuilder::Filter::kAsciiHexThenFlate:
            return " /Filter [/ASCIIHexDecode /FlateDecode]";
        case PdfBuilder::Filter::kUnknown:
            return " /Filter /JBIG2Decode";
    }
    return "";
}

std::string hexCode(unsigned code, size_t bytes) {
    char text[16];
    std::snprintf(text, sizeof text, bytes == 1 ? "<%02X>" : "<%04X>", code);
    return text;
}

}  // namespace

std::string PdfBuilder::encode(const std::string& data, Filter filter) {
    switch (filter) {
        case Filter::kNone:
        case Filter::kUnknown:
            return data;
        case Filter::kFlate:
            return compress(data, kZlibBits);
        case Filter::kAsciiHex:
            return hex(data);
        case Filter::kAscii85:
            return ascii85(data);
        case Filter::kAsciiHexThenFlate:
            return hex(compress(data, kZlibBits));
    }
    return data;
}

int PdfBuilder::add(const std::string& body) {
    objects_.push_back({body, false});
    return static_cast<int>(objects_.size());
}

int PdfBuilder::addStream(const std::string& entries, const std::string& data, Filter filter) {
    const std::string encoded = encode(data, filter);
    objects_.push_back({"<< " + entries + filterName(filter) + " /Length " +
                            std::to_string(encoded.size()) + " >>\nstream\n" + encoded +
                            "\nendstream",
                        true});
    return static_cast<int>(objects_.size());
}

std::string PdfBuilder::toUnicodeMap(size_t codeBytes,
                                     const std::vector<std::pair<unsigned, unsigned>>& chars,
                                     unsigned rangeLow, unsigned rangeHigh, unsigned rangeFirst) {
    std::string m =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CMapName /Adobe-Identity-UCS def\n1 begincodespacerange\n" +
        hexCode(0, codeBytes) + " " + hexCode(codeBytes == 1 ? 0xFF : 0xFFFF, codeBytes) +
        "\nendcodespacerange\n" + std::to_string(chars.size()) + " beginbfchar\n";
    for (const auto& c : chars) {
        m += hexCode(c.first, codeBytes) + " " + hexCode(c.second, 2) + "\n";
    }
    m += "endbfchar\n1 beginbfrange\n" + hexCode(rangeLow, codeBytes) + " " +
         hexCode(rangeHigh, codeBytes) + " " + hexCode(rangeFirst, 2) +
         "\nendbfrange\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return m;
}

std::string PdfBuilder::build(Layout layout) const {
    return layout == Layout::kTable ? buildTable() : buildObjectStreams();
}

std::string PdfBuilder::buildTable() const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects_.size(); ++k) {
        offsets.push_back(out.size());
        out += std::to_string(k + 1) + " 0 obj\n" + objects_[k].body + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " +
           std::to_string(root_) + " 0 R " + trailer_ + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}

std::string PdfBuilder::buildObjectStreams() const {
    // Streams stay outside; every other object goes into one object stream
    // (its number after the others'), found through a cross-reference
    // stream with the PNG Up predictor.
    const size_t objectStream = objects_.size() + 1;
    const size_t xrefStream = objects_.size() + 2;
    std::string header;
    std::string bodies;
    std::vector<size_t> indexInStream(objects_.size(), 0);
    size_t inStream = 0;
    for (size_t k = 0; k < objects_.size(); ++k) {
        if (!objects_[k].stream) {
            header += std::to_string(k + 1) + " " + std::to_string(bodies.size()) + " ";
            bodies += objects_[k].body + "\n";
            indexInStream[k] = inStream++;
        }
    }
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(objects_.size() + 3, 0);
    for (size_t k = 0; k < objects_.size(); ++k) {
        if (objects_[k].stream) {
            offsets[k + 1] = out.size();
            out += std::to_string(k + 1) + " 0 obj\n" + objects_[k].body + "\nendobj\n";
        }
    }
    const std::string packed = compress(header + bodies, kZlibBits);
    offsets[objectStream] = out.size();
    out += std::to_string(objectStream) + " 0 obj\n<< /Type /ObjStm /N " +
           std::to_string(inStream) + " /First " + std::to_string(header.size()) +
           " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" +
           packed + "\nendstream\nendobj\n";
    offsets[xrefStream] = out.size();
    // Rows of 1 + 3 + 1 bytes (type, offset or stream, index), each with
    // the Up predictor's filter byte 2 before it.
    std::string rows;
    std::string previous(5, '\0');
    for (size_t n = 0; n <= xrefStream; ++n) {
        std::string row(5, '\0');
        if (n == 0) {
            row[0] = 0;
        } else if (n <= objects_.size() && !objects_[n - 1].stream) {
            row[0] = 2;
            row[1] = static_cast<char>(objectStream >> 16);
            row[2] = static_cast<char>(objectStream >> 8);
            row[3] = static_cast<char>(objectStream);
            row[4] = static_cast<char>(indexInStream[n - 1]);
        } else {
            row[0] = 1;
            row[1] = static_cast<char>(offsets[n] >> 16);
            row[2] = static_cast<char>(offsets[n] >> 8);
            row[3] = static_cast<char>(offsets[n]);
        }
        rows += '\x02';
        for (size_t b = 0; b < 5; ++b) {
            rows += static_cast<char>(row[b] - previous[b]);
        }
        previous = row;
    }
    const std::string xref = compress(rows, kZlibBits);
    out += std::to_string(xrefStream) + " 0 obj\n<< /Type /XRef /Size " +
           std::to_string(xrefStream + 1) + " /W [1 3 1] /Root " + std::to_string(root_) + " 0 R " +
           trailer_ + " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >> /Length " +
           std::to_string(xref.size()) + " >>\nstream\n" + xref + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(offsets[xrefStream]) + "\n%%EOF\n";
    return out;
}

std::string subsetFontsPdf(const std::string& digits, PdfBuilder::Filter filter,
                           PdfBuilder::Layout layout) {
    std::string simpleCodes;
    std::string cidCodes;
    for (char c : digits) {
        simpleCodes += static_cast<char>(c - '0' + 0x21);              // digits at 0x21..0x2A
        const unsigned cid = 0x0300 + static_cast<unsigned>(c - '0');  // digits at 0x0300..
        cidCodes += static_cast<char>(cid >> 8);
        cidCodes += static_cast<char>(cid & 0xFF);
    }
    const auto hexOf = [](const std::string& s) {
        std::string h = "<";
        for (unsigned char c : s) {
            char t[3];
            std::snprintf(t, sizeof t, "%02X", c);
            h += t;
        }
        return h + ">";
    };
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add(
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R /F2 7 0 R >> "
        ">> >>");
    b.add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.addStream("",
                "BT /F1 9 Tf " + hexOf(simpleCodes) + " Tj T* /F2 9 Tf " + hexOf(cidCodes) +
                    " Tj T* /F1 9 Tf <2B> Tj ET",
                filter);
    // Simple: '1' to '9' by one range from 0x22, '0' and a 'Z' by single codes.
    b.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Sub /ToUnicode 6 0 R >>");
    b.addStream("", PdfBuilder::toUnicodeMap(1, {{0x21, '0'}, {0x2B, 'Z'}}, 0x22, 0x2A, '1'),
                filter);
    b.add(
        "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Cid /Encoding /Identity-H "
        "/DescendantFonts [] /ToUnicode 8 0 R >>");
    b.addStream("", PdfBuilder::toUnicodeMap(2, {{0x0300, '0'}}, 0x0301, 0x0309, '1'), filter);
    return b.build(layout);
}

std::string simplePdf(const std::vector<std::string>& lines, PdfBuilder::Filter filter,
                      PdfBuilder::Layout layout, const std::string& title) {
    PdfBuilder b;
    std::string content = "BT /F1 12 Tf 72 720 Td\n";
    for (const std::string& line : lines) {
        content += "(" + line + ") Tj T*\n";
    }
    content += "ET\n";
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 "
        "R >> >> /Contents 4 0 R >>");
    b.addStream("", content, filter);
    b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    if (!title.empty()) {
        const int info = b.add("<< /Title " + title + " /Producer (builder) >>");
        b.setTrailerEntries("/Info " + std::to_string(info) + " 0 R");
    }
    return b.build(layout);
}

}  // namespace quarl_agent_test
