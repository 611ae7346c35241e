#include "engine/decode/PdfReader.h"

#include <cstring>

#include "engine/decode/PdfParser.h"
#include "engine/decode/PdfStreamDecoder.h"
#include "engine/decode/TextEncoding.h"
#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr int kMaxReferenceHops = 16;
constexpr size_t kMaxObjectStreamObjects = 100000;
constexpr size_t kMaxTrailers = 64;
constexpr const char* kInfoKeys[] = {"Title",    "Author",  "Subject",
                                     "Keywords", "Creator", "Producer"};

using Type = PdfObject::Type;

// A text string of the document (an information value): UTF-16BE after its
// byte order mark, else PDFDocEncoding, which is windows-1252 for the
// characters text has.
std::string textString(const std::string& bytes) {
    std::string out;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        TextEncoding::appendUtf16(out, b + 2, bytes.size() - 2, true);
        return out;
    }
    for (size_t k = 0; k < bytes.size(); ++k) {
        TextEncoding::appendUtf8(out, TextEncoding::windows1252(b[k]));
    }
    return out;
}

// Whether data[at, at + 3) is an "obj" keyword after "N G": returns the
// index of N's first digit, or npos.
size_t objectHeaderStart(const uint8_t* data, size_t size, size_t at) {
    if (at + 3 < size && !PdfParser::isWhite(data[at + 3]) &&
        !PdfParser::isDelimiter(data[at + 3])) {
        return std::string::npos;
    }
    size_t k = at;
    for (int field = 0; field < 2; ++field) {
        if (k == 0 || !PdfParser::isWhite(data[k - 1])) {
            return std::string::npos;
        }
        while (k > 0 && PdfParser::isWhite(data[k - 1])) {
            --k;
        }
        const size_t end = k;
        while (k > 0 && TextClass::isDigit(data[k - 1]) && end - k < 10) {
            --k;
        }
        if (k == end) {
            return std::string::npos;
        }
    }
    return k == 0 || !TextClass::isDigit(data[k - 1]) ? k : std::string::npos;
}

}  // namespace

PdfReader::PdfReader(ByteSink& out, DecodeBudget& budget, int /*depth*/)
    : out_(out), budget_(budget) {}

PdfReader::~PdfReader() = default;

void PdfReader::write(const uint8_t* data, size_t size) {
    if (raw_) {
        out_.write(data, size);
        return;
    }
    if (document_.size() + size > kMaxDocumentBytes) {
        budget_.markUnreadable("pdf: larger than " + std::to_string(kMaxDocumentBytes >> 20) +
                               " MiB, scanned raw");
        raw_ = true;
        out_.write(document_.data(), document_.size());
        std::vector<uint8_t>().swap(document_);
        out_.write(data, size);
        return;
    }
    document_.insert(document_.end(), data, data + size);
}

void PdfReader::finish() {
    if (!raw_) {
        read();
    }
    out_.finish();
}

void PdfReader::emit(const std::string& text) {
    if (!text.empty()) {
        out_.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
}

void PdfReader::read() {
    index();
    if (objects_.empty()) {
        budget_.note("pdf: no objects found, scanned raw");
        out_.write(document_.data(), document_.size());
        return;
    }
    findTrailers();
    if (encrypted_) {
        budget_.markUnreadable("pdf: encrypted");
        return;
    }
    emitInfo();
    for (const PdfObject* page : pages()) {
        emitPage(*page);
    }
    if (unsupportedFilter_) {
        budget_.markUnreadable("pdf: a page in a filter the reader lacks");
    }
    if (missedText_) {
        budget_.markUnreadable("pdf: text in a font without a ToUnicode map");
    }
}

void PdfReader::index() {
    const uint8_t* data = document_.data();
    const size_t size = document_.size();
    PdfParser parser(data, size);
    std::vector<const PdfObject*> objectStreams;
    size_t at = 0;
    while ((at = PdfParser::find(data, at, size, "obj")) < size) {
        const size_t start = objectHeaderStart(data, size, at);
        if (start == std::string::npos) {
            at += 3;
            continue;
        }
        parser.seek(start);
        uint32_t number = 0;
        auto object = std::make_unique<PdfObject>();
        if (!parser.indirect(number, *object)) {
            at += 3;
            continue;
        }
        at = parser.pos() > at + 3 ? parser.pos() : at + 3;
        if (objects_.size() >= kMaxObjects && objects_.count(number) == 0) {
            budget_.reachLimit("pdf objects");
            break;
        }
        objects_[number] = std::move(object);  // a later update replaces the object
    }
    for (const auto& entry : objects_) {
        const PdfObject* type = entry.second->get("Type");
        if (entry.second->is(Type::kStream) && type != nullptr && type->isName("ObjStm")) {
            objectStreams.push_back(entry.second.get());
        }
    }
    for (const PdfObject* stream : objectStreams) {
        readObjectStream(*stream);
    }
}

void PdfReader::readObjectStream(const PdfObject& stream) {
    auto bytes = std::make_unique<std::string>();
    std::string why;
    if (PdfStreamDecoder::decode(stream, budget_, *bytes, why) !=
        PdfStreamDecoder::Result::kDecoded) {
        return;
    }
    const PdfObject* n = stream.get("N");
    const PdfObject* first = stream.get("First");
    if (n == nullptr || first == nullptr || !n->is(Type::kNumber) || !first->is(Type::kNumber) ||
        n->number < 0 || first->number < 0 || first->number > static_cast<double>(bytes->size())) {
        return;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
    const size_t count = n->number > static_cast<double>(kMaxObjectStreamObjects)
                             ? kMaxObjectStreamObjects
                             : static_cast<size_t>(n->number);
    const size_t firstOffset = static_cast<size_t>(first->number);
    // The header: pairs of object number and offset from First.
    std::map<size_t, uint32_t> byOffset;  // each offset read once
    PdfParser header(data, firstOffset);
    for (size_t k = 0; k < count; ++k) {
        PdfObject number;
        PdfObject offset;
        if (!header.next(number) || !header.next(offset) || !number.is(Type::kNumber) ||
            !offset.is(Type::kNumber) || number.number < 0 || number.number >= 4294967296.0 ||
            offset.number < 0 || offset.number > static_cast<double>(bytes->size() - firstOffset)) {
            break;
        }
        byOffset.emplace(firstOffset + static_cast<size_t>(offset.number),
                         static_cast<uint32_t>(number.number));
    }
    // Each object is read up to where the next one starts, so that the
    // stream is read once however its header lies.
    for (auto at = byOffset.begin(); at != byOffset.end(); ++at) {
        const auto following = std::next(at);
        const size_t end = following == byOffset.end() ? bytes->size() : following->first;
        if (objects_.count(at->second) != 0 || objects_.size() >= kMaxObjects) {
            continue;  // an object written directly takes precedence
        }
        PdfParser body(data, end, at->first);
        auto object = std::make_unique<PdfObject>();
        if (body.next(*object)) {
            objects_[at->second] = std::move(object);
        }
    }
    decoded_.push_back(std::move(bytes));
}

void PdfReader::takeTrailer(const PdfObject& dict) {
    if (dict.get("Encrypt") != nullptr) {
        encrypted_ = true;
    }
    if (const PdfObject* root = resolve(dict.get("Root"))) {
        root_ = root;
    }
    if (const PdfObject* info = resolve(dict.get("Info"))) {
        info_ = info;
    }
}

void PdfReader::findTrailers() {
    // Cross-reference streams, in object order, then trailer dictionaries
    // in file order (the last update's comes last).
    for (const auto& entry : objects_) {
        const PdfObject* type = entry.second->get("Type");
        if (type != nullptr && type->isName("XRef")) {
            takeTrailer(*entry.second);
        }
    }
    const uint8_t* data = document_.data();
    const size_t size = document_.size();
    std::vector<size_t> found;
    for (size_t at = 0; (at = PdfParser::find(data, at, size, "trailer")) < size; at += 7) {
        found.push_back(at);
    }
    // The last updates' trailers: those are the ones that count.
    const size_t from = found.size() > kMaxTrailers ? found.size() - kMaxTrailers : 0;
    for (size_t k = from; k < found.size(); ++k) {
        const size_t at = found[k];
        PdfParser parser(data, size, at + 7);
        auto dict = std::make_unique<PdfObject>();
        if (parser.next(*dict) && dict->is(Type::kDict)) {
            // Kept: the root or information may be written in it directly.
            takeTrailer(*dict);
            trailers_.push_back(std::move(dict));
        }
    }
}

const PdfObject* PdfReader::object(uint32_t number) const {
    const auto found = objects_.find(number);
    return found == objects_.end() ? nullptr : found->second.get();
}

const PdfObject* PdfReader::resolve(const PdfObject* o) const {
    for (int hops = 0; o != nullptr && o->is(Type::kRef); ++hops) {
        if (hops == kMaxReferenceHops) {
            return nullptr;
        }
        o = object(o->refNumber);
    }
    return o;
}

void PdfReader::emitInfo() {
    if (info_ == nullptr || !info_->is(Type::kDict)) {
        return;
    }
    std::string text;
    for (const char* key : kInfoKeys) {
        const PdfObject* value = resolve(info_->get(key));
        if (value != nullptr && value->is(Type::kString) && !value->text.empty()) {
            text += textString(value->text);
            text += '\n';
        }
    }
    emit(text);
}

void PdfReader::collectPages(const PdfObject* node, int depth, std::set<const PdfObject*>& seen,
                             std::vector<const PdfObject*>& out) {
    if (node == nullptr || depth > kMaxTreeDepth || out.size() >= kMaxPages ||
        !seen.insert(node).second) {
        return;
    }
    const PdfObject* kids = resolve(node->get("Kids"));
    if (kids != nullptr && kids->is(Type::kArray)) {
        for (const PdfObject& kid : kids->values) {
            collectPages(resolve(&kid), depth + 1, seen, out);
        }
        return;
    }
    const PdfObject* type = node->get("Type");
    if (type != nullptr && type->isName("Page")) {
        out.push_back(node);
    }
}

std::vector<const PdfObject*> PdfReader::pages() {
    std::vector<const PdfObject*> out;
    std::set<const PdfObject*> seen;
    if (root_ != nullptr) {
        collectPages(resolve(root_->get("Pages")), 0, seen, out);
    }
    if (out.empty()) {
        // No page tree to follow: every page object, in object order.
        for (const auto& entry : objects_) {
            const PdfObject* type = entry.second->get("Type");
            if (type != nullptr && type->isName("Page") && out.size() < kMaxPages) {
                out.push_back(entry.second.get());
            }
        }
    }
    return out;
}

const PdfObject* PdfReader::inherited(const PdfObject& page, const char* key) const {
    const PdfObject* node = &page;
    for (int depth = 0; node != nullptr && depth < kMaxTreeDepth; ++depth) {
        if (const PdfObject* value = resolve(node->get(key))) {
            return value;
        }
        node = resolve(node->get("Parent"));
    }
    return nullptr;
}

const PdfContentText::Font* PdfReader::fontOf(const PdfObject* fonts, const std::string& name) {
    const PdfObject* font = fonts == nullptr ? nullptr : resolve(fonts->get(name));
    if (font == nullptr || !font->is(Type::kDict)) {
        return nullptr;
    }
    const auto known = fonts_.find(font);
    if (known != fonts_.end()) {
        return &known->second;
    }
    PdfContentText::Font f;
    const PdfObject* subtype = font->get("Subtype");
    f.twoByte = subtype != nullptr && subtype->isName("Type0");
    const PdfObject* map = resolve(font->get("ToUnicode"));
    if (map != nullptr && map->is(Type::kStream)) {
        // One map may serve many fonts: it is read once.
        auto& cmap = cmaps_[map];
        std::string text;
        std::string why;
        if (cmap == nullptr && PdfStreamDecoder::decode(*map, budget_, text, why) ==
                                   PdfStreamDecoder::Result::kDecoded) {
            cmap = std::make_unique<PdfCMap>();
            cmap->parse(text);
        }
        if (cmap != nullptr && !cmap->empty()) {
            f.toUnicode = cmap.get();
        }
    }
    return &(fonts_[font] = f);
}

void PdfReader::emitPage(const PdfObject& page) {
    const PdfObject* resources = inherited(page, "Resources");
    const PdfObject* fonts = resources == nullptr ? nullptr : resolve(resources->get("Font"));
    std::string text;
    PdfContentText content([this, fonts](const std::string& name) { return fontOf(fonts, name); },
                           text);
    const PdfObject* contents = resolve(page.get("Contents"));
    std::vector<const PdfObject*> streams;
    if (contents != nullptr && contents->is(Type::kArray)) {
        for (const PdfObject& part : contents->values) {
            streams.push_back(resolve(&part));
        }
    } else {
        streams.push_back(contents);
    }
    for (const PdfObject* stream : streams) {
        // A stream that pages share is read once.
        if (stream == nullptr || !stream->is(Type::kStream) ||
            !contentsRead_.insert(stream).second) {
            continue;
        }
        std::string decoded;
        std::string why;
        const auto result = PdfStreamDecoder::decode(*stream, budget_, decoded, why);
        if (result == PdfStreamDecoder::Result::kUnsupported) {
            unsupportedFilter_ = true;
            continue;
        }
        content.read(decoded);  // a capped stream is read as far as it was inflated
    }
    missedText_ = missedText_ || content.missedText();
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    emit(text);
}

}  // namespace quarl_agent
