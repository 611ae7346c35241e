#include "engine/decode/PdfContentText.h"

#include <vector>

#include "engine/decode/PdfParser.h"
#include "engine/decode/TextEncoding.h"

namespace quarl_agent {

namespace {

constexpr size_t kMaxOperands = 64;

double numberAt(const std::vector<PdfObject>& operands, size_t fromEnd) {
    if (operands.size() < fromEnd) {
        return 0;
    }
    const PdfObject& o = operands[operands.size() - fromEnd];
    return o.is(PdfObject::Type::kNumber) ? o.number : 0;
}

}  // namespace

void PdfContentText::separate(char c) {
    if (out_.empty() || out_.back() == '\n' || (c == ' ' && out_.back() == ' ')) {
        return;
    }
    if (c == '\n' && out_.back() == ' ') {
        out_.back() = '\n';
        return;
    }
    out_ += c;
}

void PdfContentText::show(const std::string& codes) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(codes.data());
    if (font_ != nullptr && font_->twoByte) {
        if (font_->toUnicode == nullptr) {
            missedText_ = missedText_ || !codes.empty();
            return;
        }
        for (size_t k = 0; k + 1 < codes.size(); k += 2) {
            font_->toUnicode->append(static_cast<uint32_t>(bytes[k] << 8 | bytes[k + 1]), out_);
        }
        return;
    }
    for (size_t k = 0; k < codes.size(); ++k) {
        if (font_ == nullptr || font_->toUnicode == nullptr ||
            !font_->toUnicode->append(bytes[k], out_)) {
            TextEncoding::appendUtf8(out_, TextEncoding::windows1252(bytes[k]));
        }
    }
}

void PdfContentText::read(std::string_view content) {
    PdfParser parser(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    std::vector<PdfObject> operands;
    PdfObject o;
    while (parser.nextObject(o)) {
        if (!o.is(PdfObject::Type::kKeyword)) {
            if (operands.size() < kMaxOperands) {
                operands.push_back(std::move(o));
            }
            continue;
        }
        const std::string& op = o.text;
        const PdfObject* last = operands.empty() ? nullptr : &operands.back();
        if (op == "Tf" && operands.size() >= 2 &&
            operands[operands.size() - 2].is(PdfObject::Type::kName)) {
            font_ = fonts_(operands[operands.size() - 2].text);
        } else if (op == "Tj" && last != nullptr && last->is(PdfObject::Type::kString)) {
            show(last->text);
        } else if ((op == "'" || op == "\"") && last != nullptr &&
                   last->is(PdfObject::Type::kString)) {
            separate('\n');
            show(last->text);
        } else if (op == "TJ" && last != nullptr && last->is(PdfObject::Type::kArray)) {
            for (const PdfObject& item : last->values) {
                if (item.is(PdfObject::Type::kString)) {
                    show(item.text);
                } else if (item.is(PdfObject::Type::kNumber) && item.number < -kSpaceGap) {
                    separate(' ');
                }
            }
        } else if (op == "T*") {
            separate('\n');
        } else if (op == "Td" || op == "TD") {
            separate(numberAt(operands, 1) != 0 ? '\n' : ' ');
        } else if (op == "Tm") {
            const double y = numberAt(operands, 1);
            separate(haveLineY_ && y == lineY_ ? ' ' : '\n');
            haveLineY_ = true;
            lineY_ = y;
        } else if (op == "ET") {
            separate('\n');
        }
        operands.clear();
    }
}

}  // namespace quarl_agent
