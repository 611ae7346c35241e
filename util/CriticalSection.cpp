#include "util/CriticalSection.h"

namespace quarl_util {

CriticalSection::CriticalSection() {
    InitializeCriticalSection(&section_);
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(&section_);
}

void CriticalSection::enter() {
    EnterCriticalSection(&section_);
}

void CriticalSection::leave() {
    LeaveCriticalSection(&section_);
}

}  // namespace quarl_util
