#include "engine/decode/MultipartDecoder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/decode/BodyDecoder.h"
#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

// The value of parameter `name` in a Content-Disposition value.
std::string dispositionParameter(std::string_view value, std::string_view name) {
    size_t at = 0;
    while ((at = value.find(name, at)) != std::string_view::npos) {
        const bool startsWord = at == 0 || value[at - 1] == ';' || value[at - 1] == ' ';
        const size_t eq = at + name.size();
        if (startsWord && eq < value.size() && value[eq] == '=') {
            std::string_view v = value.substr(eq + 1);
            if (!v.empty() && v.front() == '"') {
                const size_t close = v.find('"', 1);
                return std::string(
                    v.substr(1, close == std::string_view::npos ? v.npos : close - 1));
            }
            return std::string(v.substr(0, v.find(';')));
        }
        at = eq;
    }
    return std::string();
}

bool headerNameIs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    for (size_t k = 0; k < name.size(); ++k) {
        if (TextClass::lower(static_cast<uint8_t>(line[k])) != static_cast<uint8_t>(name[k])) {
            return false;
        }
    }
    return true;
}

std::string_view headerValue(std::string_view line, size_t nameLength) {
    std::string_view v = line.substr(nameLength + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) {
        v.remove_suffix(1);
    }
    return v;
}

// Where a delimiter may start in data[0, size): the first CR followed by an
// LF, or a CR that is the last byte (its LF may be in the next chunk); size
// if there is none. A CR followed by anything else cannot start one, since
// every delimiter begins with CR LF.
size_t nextLineBreak(const uint8_t* data, size_t size) {
    size_t i = 0;
#if defined(__SSE2__)
    // Thirty-two positions at a time, each byte compared with CR and the
    // byte after it with LF: random binary content, where a CR comes every
    // few hundred bytes, rarely stops here.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 33 <= size; i += 32) {
        const uint8_t* p = data + i;
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17));
        const unsigned low = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a0, cr), _mm_cmpeq_epi8(b0, lf))));
        const unsigned high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a1, cr), _mm_cmpeq_epi8(b1, lf))));
        const unsigned hits = low | (high << 16);
        if (hits != 0) {
            return i + static_cast<size_t>(__builtin_ctz(hits));
        }
    }
#endif
    for (;;) {
        const void* found = std::memchr(data + i, '\r', size - i);
        if (found == nullptr) {
            return size;
        }
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
        if (at + 1 == size || data[at + 1] == '\n') {
            return at;
        }
        i = at + 1;
    }
}

}  // namespace

MultipartDecoder::MultipartDecoder(const std::string& boundary, ByteSink& next,
                                   DecodeBudget& budget, int depth, VectorPath path,
                                   SourceRange range)
    : next_(next),
      shared_(next),
      budget_(budget),
      depth_(depth),
      path_(path),
      range_(range),
      delimiter_("\r\n--" + boundary),
      searchable_(delimiter_.find('\r', 1) == std::string::npos) {}

MultipartDecoder::~MultipartDecoder() = default;

ByteSink& MultipartDecoder::target() {
    if (part_) {
        return *part_;
    }
    return shared_;
}

void MultipartDecoder::emitHeldDelimiter() {
    if (matched_ > phantom_) {
        target().write(reinterpret_cast<const uint8_t*>(delimiter_.data()) + phantom_,
                       matched_ - phantom_);
    }
    matched_ = 0;
    phantom_ = 0;
}

void MultipartDecoder::onDelimiter() {
    matched_ = 0;
    phantom_ = 0;
    if (inPart_) {
        if (part_) {
            part_->finish();
            part_.reset();
        }
        inPart_ = false;
        const uint8_t lineBreak = '\n';
        shared_.write(&lineBreak, 1);
    }
    state_ = State::kBoundaryLine;
    lineBytes_ = 0;
    closing_ = false;
}

void MultipartDecoder::startPart(uint64_t at) {
    std::string type;
    std::string name;
    std::string fileName;
    std::string_view all(headers_);
    while (!all.empty()) {
        const size_t eol = all.find('\n');
        std::string_view line = all.substr(0, eol);
        all = eol == std::string_view::npos ? std::string_view() : all.substr(eol + 1);
        if (headerNameIs(line, "content-type")) {
            type = std::string(headerValue(line, 12));
        } else if (headerNameIs(line, "content-disposition")) {
            const std::string_view v = headerValue(line, 19);
            name = dispositionParameter(v, "name");
            fileName = dispositionParameter(v, "filename");
        }
    }
    std::string label = name;
    if (!fileName.empty()) {
        label += label.empty() ? "" : " ";
        label += fileName;
    }
    label += '\n';
    shared_.write(reinterpret_cast<const uint8_t*>(label.data()), label.size());
    headers_.clear();
    // The file name starts the container path of what the part holds,
    // unless it holds a secret itself.
    if (!fileName.empty() && shared_.scanAside(AsideScope::kFilename, fileName, fileName)) {
        fileName = kRedactedName;
    }
    // Every part is read by what it holds: a file part without a type may
    // still be a zip.
    // Its content is written to it as it lies in the body, from `at` on.
    const SourceRange range =
        range_.source != nullptr ? SourceRange{range_.source, range_.offset + at} : SourceRange();
    part_ = std::make_unique<BodyDecoder>(type, std::string_view(), shared_, budget_, depth_ + 1,
                                          fileName, path_, range);
    inPart_ = true;
    state_ = State::kContent;
}

size_t MultipartDecoder::content(const uint8_t* data, size_t i, size_t size) {
    // The delimiter has no CR but its first: a match can only start at a
    // CR (followed by an LF, or the chunk's last byte), and one that fails
    // leaves no other to try before the next such CR. So the content runs
    // unbroken up to the delimiter, and is written in one piece.
    const uint8_t* delimiter = reinterpret_cast<const uint8_t*>(delimiter_.data());
    const size_t length = delimiter_.size();
    size_t from = i;
    for (;;) {
        const size_t at = from + nextLineBreak(data + from, size - from);
        if (at == size) {
            target().write(data + i, size - i);
            return size;
        }
        const size_t have = std::min(length, size - at);
        if (std::memcmp(data + at, delimiter, have) == 0) {
            if (at > i) {
                target().write(data + i, at - i);
            }
            if (have == length) {
                onDelimiter();
                return at + length;
            }
            matched_ = have;  // the rest may come in the next chunk
            phantom_ = 0;
            return size;
        }
        from = at + 1;
    }
}

void MultipartDecoder::write(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        switch (state_) {
            case State::kContent: {
                if (matched_ == 0 && searchable_) {
                    i = content(data, i, size);
                    break;
                }
                if (matched_ == 0) {
                    const void* cr = std::memchr(data + i, '\r', size - i);
                    const size_t stop =
                        cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - data) : size;
                    if (stop > i) {
                        target().write(data + i, stop - i);
                    }
                    i = stop;
                    if (i < size) {
                        matched_ = 1;
                        ++i;
                    }
                    break;
                }
                if (data[i] == static_cast<uint8_t>(delimiter_[matched_])) {
                    ++i;
                    if (++matched_ == delimiter_.size()) {
                        onDelimiter();
                    }
                } else {
                    emitHeldDelimiter();  // and read this byte again
                }
                break;
            }
            case State::kBoundaryLine: {
                // The rest of the delimiter's line: "--" closes the body,
                // anything else up to the line break is padding.
                const uint8_t c = data[i++];
                if (lineBytes_ == 0) {
                    closing_ = c == '-';
                } else if (lineBytes_ == 1 && closing_) {
                    if (c == '-') {
                        state_ = State::kEpilogue;
                        break;
                    }
                    closing_ = false;
                }
                ++lineBytes_;
                if (c == '\n') {
                    state_ = State::kHeaders;
                } else if (lineBytes_ > kMaxBoundaryLineBytes) {
                    budget_.note("multipart: malformed, scanned raw");
                    state_ = State::kEpilogue;
                }
                break;
            }
            case State::kHeaders: {
                // Up to the next line break, or to one byte past the cap.
                const void* lf = std::memchr(data + i, '\n', size - i);
                const size_t line =
                    (lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - data) + 1 : size) -
                    i;
                const size_t take = std::min(line, kMaxPartHeaderBytes + 1 - headers_.size());
                headers_.append(reinterpret_cast<const char*>(data + i), take);
                i += take;
                const uint8_t c = static_cast<uint8_t>(headers_.back());
                const size_t n = headers_.size();
                if (c == '\n' && (n == 1 || (n == 2 && headers_[0] == '\r') ||
                                  (n >= 2 && headers_[n - 2] == '\n') ||
                                  (n >= 3 && headers_[n - 2] == '\r' && headers_[n - 3] == '\n'))) {
                    startPart(written_ + i);
                } else if (n > kMaxPartHeaderBytes) {
                    budget_.note("multipart: part headers too long, scanned raw");
                    std::string raw;
                    raw.swap(headers_);
                    inPart_ = true;
                    shared_.write(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
                    state_ = State::kContent;
                }
                break;
            }
            case State::kEpilogue:
                shared_.write(data + i, size - i);
                i = size;
                break;
        }
    }
    written_ += size;
}

void MultipartDecoder::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (state_ == State::kContent) {
        emitHeldDelimiter();
    }
    if (state_ == State::kHeaders && !headers_.empty()) {
        shared_.write(reinterpret_cast<const uint8_t*>(headers_.data()), headers_.size());
    }
    if (inPart_) {
        budget_.note("multipart: unterminated part");
        if (part_) {
            part_->finish();
            part_.reset();
        }
        inPart_ = false;
    }
    next_.finish();
}

}  // namespace quarl_agent
