#include "engine/decode/PdfStreamDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr size_t kInflateChunk = 64 * 1024;
constexpr size_t kMaxFilters = 8;
constexpr size_t kMaxRowBytes = 1u << 20;

// zlib's stream; inflateEnd in one place.
struct Inflater {
    z_stream z{};
    bool open = false;
    Inflater() { open = inflateInit(&z) == Z_OK; }
    ~Inflater() {
        if (open) {
            inflateEnd(&z);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

int integerOf(const PdfObject* o, int fallback, int low, int high) {
    if (o == nullptr || !o->is(PdfObject::Type::kNumber) || o->number < low || o->number > high) {
        return fallback;
    }
    return static_cast<int>(o->number);
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

PdfStreamDecoder::Result PdfStreamDecoder::decode(const PdfObject& stream, DecodeBudget& budget,
                                                  std::string& out, std::string& why) {
    out.assign(reinterpret_cast<const char*>(stream.data), stream.size);
    const PdfObject* filter = stream.get("Filter");
    if (filter == nullptr) {
        filter = stream.get("F");
    }
    const PdfObject* parms = stream.get("DecodeParms");
    if (parms == nullptr) {
        parms = stream.get("DP");
    }
    std::vector<const PdfObject*> filters;
    std::vector<const PdfObject*> filterParms;
    if (filter != nullptr && filter->is(PdfObject::Type::kName)) {
        filters.push_back(filter);
        filterParms.push_back(parms);
    } else if (filter != nullptr && filter->is(PdfObject::Type::kArray)) {
        for (size_t k = 0; k < filter->values.size() && k < kMaxFilters; ++k) {
            filters.push_back(&filter->values[k]);
            const bool listed =
                parms != nullptr && parms->is(PdfObject::Type::kArray) && k < parms->values.size();
            filterParms.push_back(listed ? &parms->values[k] : nullptr);
        }
    }
    for (size_t k = 0; k < filters.size(); ++k) {
        if (!filters[k]->is(PdfObject::Type::kName)) {
            why = "a filter that is not a name";
            return Result::kUnsupported;
        }
        const PdfObject* p = filterParms[k];
        const Result r =
            apply(filters[k]->text, p != nullptr && p->is(PdfObject::Type::kDict) ? p : nullptr,
                  out, budget);
        if (r == Result::kUnsupported) {
            why = filters[k]->text;
        }
        if (r != Result::kDecoded) {
            return r;
        }
    }
    return Result::kDecoded;
}

PdfStreamDecoder::Result PdfStreamDecoder::apply(const std::string& filter, const PdfObject* parms,
                                                 std::string& data, DecodeBudget& budget) {
    if (filter == "FlateDecode" || filter == "Fl") {
        const Result r = inflate(data, budget);
        if (parms != nullptr && r == Result::kDecoded) {
            unpredict(data, *parms);
        }
        return r;
    }
    if (filter == "ASCIIHexDecode" || filter == "AHx") {
        asciiHex(data);
        return Result::kDecoded;
    }
    if (filter == "ASCII85Decode" || filter == "A85") {
        ascii85(data);
        return Result::kDecoded;
    }
    return Result::kUnsupported;
}

PdfStreamDecoder::Result PdfStreamDecoder::inflate(std::string& data, DecodeBudget& budget) {
    Inflater inflater;
    if (!inflater.open) {
        return Result::kUnsupported;
    }
    z_stream& z = inflater.z;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    std::vector<uint8_t> chunk(kInflateChunk);
    while (true) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        const int rc = ::inflate(&z, Z_NO_FLUSH);
        const size_t produced = chunk.size() - z.avail_out;
        const size_t room = std::min(budget.inflatedRoom(produced), kMaxStreamBytes - out.size());
        out.append(reinterpret_cast<const char*>(chunk.data()), std::min(produced, room));
        budget.addInflated(std::min(produced, room));
        if (room < produced) {
            budget.reachLimit(out.size() >= kMaxStreamBytes ? "pdf stream size" : "inflated bytes");
            data.swap(out);
            return Result::kCapped;
        }
        // A stream that breaks off or ends early keeps what it gave.
        if (rc != Z_OK || (z.avail_in == 0 && produced == 0)) {
            break;
        }
    }
    data.swap(out);
    return Result::kDecoded;
}

void PdfStreamDecoder::asciiHex(std::string& data) {
    std::string out;
    int high = -1;
    for (char ch : data) {
        const uint8_t c = static_cast<uint8_t>(ch);
        if (c == '>') {
            break;
        }
        const int v = TextClass::hexValue(c);
        if (v < 0) {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) {
        out += static_cast<char>(high << 4);
    }
    data.swap(out);
}

void PdfStreamDecoder::ascii85(std::string& data) {
    std::string out;
    uint32_t group = 0;
    int count = 0;
    for (size_t k = 0; k < data.size(); ++k) {
        const uint8_t c = static_cast<uint8_t>(data[k]);
        if (c == '~') {
            break;  // "~>" ends the data
        }
        if (c == 'z' && count == 0) {
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') {
            continue;  // white space
        }
        group = group * 85 + (c - '!');
        if (++count == 5) {
            for (int s = 24; s >= 0; s -= 8) {
                out += static_cast<char>(group >> s & 0xFF);
            }
            group = 0;
            count = 0;
        }
    }
    if (count > 1) {  // a last, partial group: padded with 'u', then cut
        for (int k = count; k < 5; ++k) {
            group = group * 85 + 84;
        }
        for (int b = 0; b < count - 1; ++b) {
            out += static_cast<char>(group >> (24 - 8 * b) & 0xFF);
        }
    }
    data.swap(out);
}

void PdfStreamDecoder::unpredict(std::string& data, const PdfObject& parms) {
    const int predictor = integerOf(parms.get("Predictor"), 1, 1, 15);
    if (predictor < 2) {
        return;
    }
    const int colors = integerOf(parms.get("Colors"), 1, 1, 32);
    const int bits = integerOf(parms.get("BitsPerComponent"), 8, 1, 16);
    const int columns = integerOf(parms.get("Columns"), 1, 1, 1 << 20);
    const size_t bpp = std::max<size_t>(1, static_cast<size_t>(colors * bits) / 8);
    const size_t row = (static_cast<size_t>(colors) * bits * columns + 7) / 8;
    if (row == 0 || row > kMaxRowBytes) {
        return;
    }
    if (predictor == 2) {  // TIFF: each byte a difference to the pixel before (8 bits only)
        if (bits != 8) {
            return;
        }
        for (size_t start = 0; start < data.size(); start += row) {
            for (size_t k = start + bpp; k < std::min(start + row, data.size()); ++k) {
                data[k] = static_cast<char>(data[k] + data[k - bpp]);
            }
        }
        return;
    }
    // PNG: each row opens with the byte that names its filter.
    std::string out;
    std::vector<uint8_t> previous(row, 0);
    std::vector<uint8_t> current(row, 0);
    for (size_t start = 0; start + 1 < data.size(); start += row + 1) {
        const uint8_t type = static_cast<uint8_t>(data[start]);
        const size_t n = std::min(row, data.size() - start - 1);
        for (size_t k = 0; k < n; ++k) {
            const uint8_t x = static_cast<uint8_t>(data[start + 1 + k]);
            const int a = k >= bpp ? current[k - bpp] : 0;
            const int b = previous[k];
            const int c = k >= bpp ? previous[k - bpp] : 0;
            switch (type) {
                case 1:
                    current[k] = static_cast<uint8_t>(x + a);
                    break;
                case 2:
                    current[k] = static_cast<uint8_t>(x + b);
                    break;
                case 3:
                    current[k] = static_cast<uint8_t>(x + (a + b) / 2);
                    break;
                case 4:
                    current[k] = static_cast<uint8_t>(x + paeth(a, b, c));
                    break;
                default:
                    current[k] = x;
                    break;
            }
        }
        out.append(reinterpret_cast<const char*>(current.data()), n);
        previous.swap(current);
    }
    data.swap(out);
}

}  // namespace quarl_agent
