#include "dlp/DLPException.h"

#include <utility>

namespace quarl_dlp {

DLPException::DLPException(int code, std::wstring message)
    : Exception(std::move(message)), code_(code) {}

DLPException::~DLPException() = default;

}  // namespace quarl_dlp
