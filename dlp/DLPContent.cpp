#include "dlp/DLPContent.h"

#include <utility>

#include "dlp/DLPException.h"
#include "dlp/HexCodec.h"
#include "dlp/PrivateFile.h"
#include "util/SecurityDescriptor.h"

namespace quarl_dlp {

DLPContent::DLPContent(std::wstring name, std::wstring path, const uint8_t* key, size_t keyLength)
    : DLPFile(std::move(name), std::move(path)), mask_(key, keyLength) {}

DLPContent::~DLPContent() = default;

void DLPContent::open() {
    DLPFile::open();
    seek(0, kSeekFromStart);
}

size_t DLPContent::read(uint8_t* buffer, size_t count) {
    const size_t got = DLPFile::read(buffer, count);
    mask_.apply(buffer, got, position_);
    position_ += got;
    return got;
}

uint64_t DLPContent::seek(int64_t offset, int method) {
    position_ = DLPFile::seek(offset, method);
    return position_;
}

std::unique_ptr<DLPFile> DLPContent::clone() const {
    const std::vector<uint8_t>& k = mask_.key();
    return std::make_unique<DLPContent>(name(), path(), k.data(), k.size());
}

quarl_util::ScopedHandle DLPContent::createHandle() {
    // A file removed since it was made is made again, as private as before
    // (an existing file keeps its own security).
    const quarl_util::SecurityDescriptor descriptor(PrivateFile::securityDescriptor());
    if (!descriptor.isValid()) {
        throw DLPException(DLPException::kFile, L"Unable to create file");
    }
    SECURITY_ATTRIBUTES attributes = descriptor.attributes();
    quarl_util::ScopedHandle handle(CreateFileW(path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ, &attributes, OPEN_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.isValid()) {
        throw DLPException(DLPException::kFile, L"Unable to create file");
    }
    return handle;
}

void DLPContent::write(const uint8_t* bytes, size_t count) {
    if (count == 0) {
        return;
    }
    if (!writer_.write(handle(), mask_, bytes, count, position_)) {
        // Back to where this write started, so file position and `position`
        // agree again; the bytes already written stay.
        LARGE_INTEGER start;
        start.QuadPart = static_cast<LONGLONG>(position_);
        SetFilePointerEx(handle(), start, nullptr, FILE_BEGIN);
        throw DLPException(DLPException::kFile, L"Write failure");
    }
    position_ += count;
}

void DLPContent::close(bool complete) {
    closeHandle();
    isComplete_ = complete;
}

void DLPContent::remove() {
    closeHandle();
    if (!DeleteFileW(path().c_str())) {
        throw DLPException(DLPException::kFile, L"Delete failure");
    }
}

std::unique_ptr<DLPContentMarshallable> DLPContent::toMarshallable() const {
    auto description = std::make_unique<DLPContentMarshallable>();
    description->setContentName(name());
    description->setContentPath(path());
    description->setKey(hexEncode(mask_.key()));
    description->setIsComplete(isComplete_);
    return description;
}

}  // namespace quarl_dlp
