/*
 * Lends byte buffers by exact size and gets them back through the deleter that each Buffer
 * carries. take() and keep() share the kept list under one mutex, while a new buffer is allocated
 * after it is released.
 */
#include "engine/detect/WindowBufferPool.h"

namespace quarl_agent {

void WindowBufferPool::GiveBack::operator()(uint8_t* bytes) const {
    if (pool_ != nullptr) {
        pool_->keep(bytes, size_);
    } else {
        delete[] bytes;
    }
}

WindowBufferPool::Buffer WindowBufferPool::take(WindowBufferPool* pool, size_t size) {
    if (pool != nullptr) {
        std::lock_guard<std::mutex> lock(pool->lock_);
        for (auto it = pool->kept_.begin(); it != pool->kept_.end(); ++it) {
            if (it->first == size) {
                Buffer buffer(it->second.release(), GiveBack(pool, size));
                pool->kept_.erase(it);
                return buffer;
            }
        }
    }
    std::unique_ptr<uint8_t[]> fresh(new uint8_t[size]);
    return Buffer(fresh.release(), GiveBack(pool, size));
}

void WindowBufferPool::keep(uint8_t* bytes, size_t size) {
    // Declared before the lock, so bytes that a full list does not take are freed only after the
    // mutex is released.
    std::unique_ptr<uint8_t[]> owned(bytes);
    std::lock_guard<std::mutex> lock(lock_);
    if (kept_.size() < kKeptBuffers) {
        kept_.emplace_back(size, std::move(owned));
    }
}

size_t WindowBufferPool::keptForTesting() const {
    std::lock_guard<std::mutex> lock(lock_);
    return kept_.size();
}

}  // namespace quarl_agent
