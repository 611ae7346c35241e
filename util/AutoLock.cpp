#include "util/AutoLock.h"

#include "util/CriticalSection.h"

namespace quarl_util {

AutoLock::AutoLock(CriticalSection* section) : section_(section) {
    section_->enter();
}

AutoLock::~AutoLock() {
    section_->leave();
}

}  // namespace quarl_util
