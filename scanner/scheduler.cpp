#include "scanner/scheduler.h"

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct Job {
    size_t record;
    int member;  // -1 for the DLL itself
    std::string request;
    std::string display;
};

struct ArchState {
    std::deque<Job> queue;
    int outstanding = 0;  // queued and running
    std::wstring program;
};

class CScheduler {
  public:
    CScheduler(const SchedulerSettings& settings, std::vector<Json>* records,
               const SchedulerCallbacks& callbacks)
        : settings_(settings),
          records_(records),
          callbacks_(callbacks),
          pendingMembers_(records->size(), 0) {
        arch_[0].program = settings.serverX64;
        arch_[1].program = settings.serverX86;
    }

    void Run(const std::vector<ScanItem>& items) {
        for (const ScanItem& item : items) {
            ArchState& state = arch_[item.arch == PeArch::kX64 ? 0 : 1];
            std::string path = WideToUtf8(item.path);
            state.queue.push_back({item.record, -1, path, path});
            ++state.outstanding;
            ++total_;
        }
        std::vector<std::thread> workers;
        for (int a = 0; a < 2; ++a) {
            int count = arch_[a].queue.empty() ? 0 : settings_.jobs;
            for (int i = 0; i < count; ++i) {
                workers.emplace_back(&CScheduler::Work, this, a, i + 1);
            }
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }

  private:
    void Work(int arch, int number) {
        ArchState& state = arch_[arch];
        // Dump names only carry the second: two servers crashing in the same
        // second would write the same file, so each server gets a folder.
        std::wstring dumps = settings_.dumpFolder + L"\\" + (arch == 0 ? L"x64-" : L"x86-") +
                             std::to_wstring(number);
        CreateDirectoryW(dumps.c_str(), nullptr);
        CScanSession session(state.program, dumps,
                             static_cast<DWORD>(settings_.timeoutSeconds) * 1000);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return !state.queue.empty() || state.outstanding == 0; });
                if (state.queue.empty()) {
                    return;
                }
                job = state.queue.front();
                state.queue.pop_front();
                if (callbacks_.progress) {
                    callbacks_.progress(done_, total_, job.display);
                }
            }
            LARGE_INTEGER start, end, frequency;
            QueryPerformanceCounter(&start);
            RequestResult result = session.Scan(job.request);
            QueryPerformanceCounter(&end);
            QueryPerformanceFrequency(&frequency);
            double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);

            std::lock_guard<std::mutex> lock(mutex_);
            Finish(job, result, seconds, state);
            --state.outstanding;
            ++done_;
            if (callbacks_.progress) {
                callbacks_.progress(done_, total_, std::string());
            }
            changed_.notify_all();
        }
    }

    // Called with the lock held.
    void Finish(const Job& job, const RequestResult& result, double seconds, ArchState& state) {
        Json& record = (*records_)[job.record];
        Json& target = job.member < 0 ? record : record["members"][job.member];
        FillFromResult(&target, result, settings_.timeoutSeconds);
        target["scanSeconds"] = double(int(seconds * 100 + 0.5)) / 100;
        if (job.member >= 0) {
            if (--pendingMembers_[job.record] == 0) {
                callbacks_.recordDone(job.record);
            }
            return;
        }
        Json members = MembersFromReport(result);
        if (!members.empty()) {
            record["members"] = members;
        }
        if (!settings_.scanMembers || members.empty()) {
            callbacks_.recordDone(job.record);
            return;
        }
        for (size_t i = 0; i < members.size(); ++i) {
            std::string id = members[i]["memberId"];
            record["members"][i]["status"] = "";
            record["members"][i]["error"] = "";
            state.queue.push_back(
                {job.record, static_cast<int>(i), job.request + ">" + id,
                 job.request + " > " + members[i]["memberName"].get<std::string>()});
            ++state.outstanding;
            ++total_;
        }
        pendingMembers_[job.record] = static_cast<int>(members.size());
    }

    const SchedulerSettings& settings_;
    std::vector<Json>* records_;
    const SchedulerCallbacks& callbacks_;
    std::vector<int> pendingMembers_;
    ArchState arch_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    int done_ = 0;
    int total_ = 0;
};

}  // namespace

void RunScans(const SchedulerSettings& settings, const std::vector<ScanItem>& items,
              std::vector<Json>* records, const SchedulerCallbacks& callbacks) {
    CScheduler scheduler(settings, records, callbacks);
    scheduler.Run(items);
}
