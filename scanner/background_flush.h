// Makes the disk catch up with a file that is being appended to, at most
// once a period, on a thread of its own: whoever appends never waits for the
// disk (an fsync under Wine, which can take longer than a scan).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

class CBackgroundFlush {
  public:
    // The file must stay open until this is destroyed.
    CBackgroundFlush(HANDLE file, DWORD periodMs);
    // Flushes what was written since the last flush, then ends the thread.
    ~CBackgroundFlush();
    CBackgroundFlush(const CBackgroundFlush&) = delete;
    CBackgroundFlush& operator=(const CBackgroundFlush&) = delete;

    // Something was written since: the next round flushes.
    void Written();
    // The system error of the first flush that failed; 0 while none has.
    DWORD Error();

  private:
    void Run();

    HANDLE file_;
    DWORD periodMs_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pending_ = false;
    DWORD error_ = 0;
    std::thread thread_;  // last: started once the rest is set
};
