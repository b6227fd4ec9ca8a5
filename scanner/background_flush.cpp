/*
 * Runs a flush loop on its own thread. Written marks data as pending under the lock. Each period,
 * and once more at destruction, the thread flushes the file only if something is pending, and
 * keeps the first failure's code for Error.
 */
#include "scanner/background_flush.h"

#include <chrono>

CBackgroundFlush::CBackgroundFlush(HANDLE file, DWORD periodMs)
    : file_(file), periodMs_(periodMs), thread_(&CBackgroundFlush::Run, this) {}

CBackgroundFlush::~CBackgroundFlush() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CBackgroundFlush::Written() {
    std::lock_guard<std::mutex> lock(lock_);
    pending_ = true;
}

DWORD CBackgroundFlush::Error() {
    std::lock_guard<std::mutex> lock(lock_);
    return error_;
}

void CBackgroundFlush::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (bool last = false; !last;) {
        // wait_for returns the predicate's value, so the round woken by stop_ is the last one, yet
        // it still flushes anything pending.
        last = wake_.wait_for(lock, std::chrono::milliseconds(periodMs_), [this] { return stop_; });
        if (!pending_) {
            continue;
        }
        pending_ = false;
        lock.unlock();
        // Written while this runs: pending again, flushed next round.
        DWORD code = FlushFileBuffers(file_) ? 0 : GetLastError();
        lock.lock();
        if (code != 0 && error_ == 0) {
            error_ = code;
        }
    }
}
