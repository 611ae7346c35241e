#include "dlp/DLPContent.h"

#include <utility>

#include "dlp/DLPException.h"
#include "dlp/HexCodec.h"
#include "dlp/PrivateFile.h"
#include "util/SecurityDescriptor.h"
#include "util/SystemErrorText.h"

namespace quarl_dlp {

namespace {

// Why the last call failed and where, for the component's record.
std::wstring failureIn(const std::wstring& path) {
    const DWORD error = GetLastError();
    // A write call that reports success without writing ends the write too.
    const std::wstring why =
        error == ERROR_SUCCESS ? L"nothing was written" : quarl_util::systemErrorText(error);
    return why + L" (content file \"" + path + L"\")";
}

}  // namespace

DLPContent::DLPContent(std::wstring name, std::wstring path, const uint8_t* key, size_t keyLength)
    : DLPFile(std::move(name), std::move(path)), mask_(key, keyLength) {}

DLPContent::DLPContent(std::wstring name, ScopedContentFile file, quarl_util::ScopedHandle handle,
                       const uint8_t* key, size_t keyLength)
    : DLPFile(std::move(name), file.path()),
      file_(std::move(file)),
      id_(file_.id()),
      mask_(key, keyLength) {
    adoptHandle(std::move(handle));
}

DLPContent::~DLPContent() {
    // Through the open handle, if any: it is this item's own and would stand
    // in the way of a deletion by name.
    file_.remove(takeHandle());
}

void DLPContent::open() {
    if (!isOpen()) {
        DLPFile::open();
    }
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
    auto copy = std::make_unique<DLPContent>(name(), path(), k.data(), k.size());
    copy->id_ = id_;
    return copy;
}

quarl_util::ScopedHandle DLPContent::createHandle() {
    return id_ ? openExisting() : createNew();
}

quarl_util::ScopedHandle DLPContent::openExisting() {
    quarl_util::ScopedHandle handle(
        CreateFileW(path().c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.isValid()) {
        throw DLPException(DLPException::kFile,
                           L"Unable to open the content file: " + failureIn(path()));
    }
    if (ScopedContentFile::Id::of(handle.get()) != id_) {
        throw DLPException(DLPException::kFile,
                           L"Unable to open the content file: another file has taken its name "
                           L"(content file \"" +
                               path() + L"\")");
    }
    return handle;
}

quarl_util::ScopedHandle DLPContent::createNew() {
    const quarl_util::SecurityDescriptor descriptor(PrivateFile::securityDescriptor());
    if (!descriptor.isValid()) {
        throw DLPException(DLPException::kFile, L"Unable to create file");
    }
    SECURITY_ATTRIBUTES attributes = descriptor.attributes();
    quarl_util::ScopedHandle handle(
        CreateFileW(path().c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                    &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.isValid()) {
        throw DLPException(DLPException::kFile, L"Unable to create file");
    }
    id_ = ScopedContentFile::Id::of(handle.get());
    file_ = ScopedContentFile(path(), id_);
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
        const std::wstring why = failureIn(path());
        SetFilePointerEx(handle(), start, nullptr, FILE_BEGIN);
        throw DLPException(DLPException::kFile, L"Write failure: " + why);
    }
    position_ += count;
}

void DLPContent::close(bool complete) {
    closeHandle();
    isComplete_ = complete;
}

void DLPContent::remove() {
    quarl_util::ScopedHandle open = takeHandle();
    const bool owned = file_.owns();
    const ScopedContentFile::Removal removal = file_.remove(std::move(open));
    id_.reset();
    if (!owned || removal == ScopedContentFile::Removal::Failed) {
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
