#include "scanner/scheduler.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/timeline.h"
#include "protocol/wire.h"
#include "scanner/machine_idle.h"
#include "scanner/plugin_formats.h"

namespace {

constexpr auto kIdleLookInterval = std::chrono::milliseconds(500);
constexpr double kIdleForAnotherServer = 0.25;

// A job's member: the file itself, or all it lists in one request.
constexpr int kFileItself = -1;
constexpr int kAllListed = -2;

struct Job {
    size_t record = 0;
    int member = kFileItself;  // else the index of the member it scans
    std::string request;
    std::string display;
    std::string binary;  // a bundle's binary, for explanations that read it
    // The file's own request describes a plug-in, which a check then uses
    // (a VST 2 DLL; the server leaves a shell unchecked), rather than
    // listing the plug-ins inside it, each checked in its own request.
    bool fileIsPlugin = false;
};

struct ArchState {
    std::deque<Job> queue;
    int outstanding = 0;  // queued and running
    std::wstring program;
};

double SecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER end, frequency;
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

// What the callbacks are told once the lock is released.
struct Notices {
    std::vector<std::pair<size_t, PluginRecord>> doneRecords;
    int done = 0;
    int total = 0;
};

class CScheduler {
  public:
    CScheduler(const SchedulerSettings& settings, std::vector<PluginRecord>* records,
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
            const FormatDescriptor* format =
                FormatNamed((*records_)[item.record].format.value_or(""));
            state.queue.push_back({item.record, kFileItself, path, path, WideToUtf8(item.binary),
                                   format && format->holdsShellMembers});
            ++state.outstanding;
            ++total_;
        }
        std::vector<std::thread> workers;
        int started[2] = {0, 0};
        auto start = [&](int a) { workers.emplace_back(&CScheduler::Work, this, a, ++started[a]); };
        for (int a = 0; a < 2; ++a) {
            int count =
                arch_[a].queue.empty() ? 0 : std::min(settings_.jobs, settings_.eagerServers);
            while (started[a] < count) {
                start(a);
            }
        }
        StartSparesWhileIdle(started, start);
        for (std::thread& worker : workers) {
            worker.join();
        }
    }

  private:
    // Looks at the machine every kIdleLookInterval until every scan is done,
    // and starts one more server (of an architecture with work waiting)
    // each time enough of it stood idle.
    template <typename Start>
    void StartSparesWhileIdle(int* started, Start start) {
        CMachineIdle machine;
        auto idleShare = settings_.idleShare ? settings_.idleShare : std::function<double()>([&] {
            return machine.ShareSinceLastLook();
        });
        for (;;) {
            int wanted = -1;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                auto allDone = [&] {
                    return arch_[0].outstanding == 0 && arch_[1].outstanding == 0;
                };
                if (changed_.wait_for(lock, kIdleLookInterval, allDone)) {
                    return;
                }
                for (int a = 0; a < 2 && wanted < 0; ++a) {
                    if (started[a] > 0 && started[a] < settings_.jobs && !arch_[a].queue.empty()) {
                        wanted = a;
                    }
                }
            }
            if (idleShare() >= kIdleForAnotherServer && wanted >= 0) {
                start(wanted);
            }
        }
    }

    void Work(int arch, int number) {
        ArchState& state = arch_[arch];
        // Each server has a folder of its own, so every dump in it is its own.
        SessionSettings session;
        session.program = state.program;
        session.dumpFolder = settings_.dumpFolder + L"\\" + (arch == 0 ? L"x64-" : L"x86-") +
                             std::to_wstring(number);
        session.silenceMs = static_cast<DWORD>(settings_.limits.silenceSeconds) * 1000;
        session.maxTimeMs = static_cast<DWORD>(settings_.limits.maxTimeSeconds) * 1000;
        session.dialogWaitMs = static_cast<DWORD>(settings_.limits.dialogWaitSeconds) * 1000;
        session.maxMemoryMb = ServerMemoryLimitMb(settings_.limits.maxMemoryMb, 0, arch == 1);
        session.noPrograms = settings_.limits.noPrograms;
        session.protections = settings_.protections;
        CreateDirectoryW(session.dumpFolder.c_str(), nullptr);
        Job job;
        session.dumpStarted = [&] {
            ShowCurrent(job.display + " (the server is writing a crash dump)");
        };
        CScanSession server(session);
        Job previous;
        bool hasPrevious = false;
        // The plug-ins a file lists are scanned next by the server that
        // listed them: it keeps the library loaded for them, where any
        // other server, or this one after another file, would load it again.
        std::deque<Job> listed;
        while (TakeNext(state, &listed, &job)) {
            LARGE_INTEGER start;
            QueryPerformanceCounter(&start);
            MarkTimeline("take", job.request.c_str());
            const bool check = settings_.check && (job.member >= 0 || job.fileIsPlugin);
            RequestResult result =
                server.Scan(check ? job.request + settings_.checkSuffix : job.request);
            MarkTimeline("result");
            double seconds = SecondsSince(start);
            if (!result.previousWarnings.empty() && hasPrevious) {
                Notify(AmendWarnings(previous, result.previousWarnings));
            }
            if (result.previousCrashed && hasPrevious) {
                Notify(AmendLaterCrash(previous, result.previousCrash));
            }
            Notify(job.member == kAllListed ? CompleteTogether(job, result, seconds, state, &listed)
                                            : Complete(job, result, seconds, state, &listed));
            MarkTimeline("recorded");
            previous = job;
            hasPrevious = true;
        }
        ServerCrash lastCrash;
        if (server.Finish(&lastCrash) && hasPrevious) {
            Notify(AmendLaterCrash(previous, lastCrash));
        }
    }

    // What a worker is doing now, for the progress line.
    void ShowCurrent(const std::string& display) {
        if (!callbacks_.progress) {
            return;
        }
        Notices notices;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            notices.done = done_;
            notices.total = total_;
        }
        callbacks_.progress(notices.done, notices.total, display);
    }

    // The next of the plug-ins this server listed, else the next job of
    // this architecture; false when there is none left.
    bool TakeNext(ArchState& state, std::deque<Job>* listed, Job* job) {
        if (listed->empty()) {
            return Take(state, job);
        }
        *job = listed->front();
        listed->pop_front();
        ShowCurrent(job->display);
        return true;
    }

    // The next job of this architecture; false when there is none left.
    bool Take(ArchState& state, Job* job) {
        Notices notices;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !state.queue.empty() || state.outstanding == 0; });
            if (state.queue.empty()) {
                return false;
            }
            *job = state.queue.front();
            state.queue.pop_front();
            notices.done = done_;
            notices.total = total_;
        }
        if (callbacks_.progress) {
            callbacks_.progress(notices.done, notices.total, job->display);
        }
        return true;
    }

    // The record as one finished request describes it, built without the
    // lock on a copy of what it was, and the plug-ins a file's answer lists.
    PluginRecord Describe(const Job& job, const RequestResult& result, double seconds,
                          std::vector<PluginRecord>* listed) {
        PluginRecord filled;
        std::string formatWord;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            filled = Target(job);
            formatWord = (*records_)[job.record].format.value_or("");
        }
        FillFromResult(&filled, result, settings_.limits, listed);
        const FormatDescriptor* format = FormatNamed(formatWord);
        if (!job.binary.empty() && format && format->compareWithBundle &&
            result.kind == RequestResult::Kind::kCompleted && filled.status == status::kOk) {
            size_t cut = job.request.find(wire::kMemberSeparator);
            format->compareWithBundle(&filled, *listed, Utf8ToWide(job.request.substr(0, cut)),
                                      cut == std::string::npos ? "" : job.request.substr(cut + 1));
        }
        filled.scanSeconds = double(int(seconds * 100 + 0.5)) / 100;
        return filled;
    }

    // Called with the lock held: the record a job fills, a file's or a member's.
    PluginRecord& Target(const Job& job) {
        PluginRecord& record = (*records_)[job.record];
        return job.member < 0 ? record : (*record.members)[job.member];
    }

    Notices Complete(const Job& job, const RequestResult& result, double seconds, ArchState& state,
                     std::deque<Job>* listed) {
        std::vector<PluginRecord> members;
        PluginRecord filled = Describe(job, result, seconds, &members);
        if (job.member >= 0) {
            members.clear();  // a member lists nothing of its own
        }
        Notices notices;
        std::lock_guard<std::mutex> lock(mutex_);
        PluginRecord& record = (*records_)[job.record];
        Target(job) = std::move(filled);
        if (job.member >= 0) {
            if (--pendingMembers_[job.record] == 0) {
                SettleTogether(job.record);
                ConcludeFromMembers(&record);
                notices.doneRecords.push_back({job.record, record});
            }
        } else if (!members.empty() && settings_.scanMembers) {
            record.members = members;
            const FormatDescriptor* format = FormatNamed(record.format.value_or(""));
            if (format && format->memberIdKey && members.size() > 1 && !settings_.check) {
                QueueTogether(job, state, listed);
            } else {
                QueueMembers(job, state, listed);
            }
        } else {
            if (!members.empty()) {
                record.members = members;
            }
            notices.doneRecords.push_back({job.record, record});
        }
        JobDone(state, &notices);
        return notices;
    }

    // Called with the lock held: one more job of this architecture done.
    void JobDone(ArchState& state, Notices* notices) {
        --state.outstanding;
        ++done_;
        notices->done = done_;
        notices->total = total_;
        changed_.notify_all();
    }

    // The request that described all a file lists at once. When it did not
    // describe each (a crash, a hang, a dialog, a word whose owner is
    // unknown), they are scanned one a request, on a fresh server after a
    // crash or a hang, so the verdict names the one at fault.
    Notices CompleteTogether(const Job& job, const RequestResult& result, double seconds,
                             ArchState& state, std::deque<Job>* listed) {
        std::vector<PluginRecord> members;
        std::vector<std::string> fileWarnings;
        std::string formatWord;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const PluginRecord& file = (*records_)[job.record];
            members = *file.members;
            fileWarnings = file.warnings.value_or(std::vector<std::string>());
            formatWord = file.format.value_or("");
        }
        const FormatDescriptor* format = FormatNamed(formatWord);
        const bool whole = format && FillMembersTogether(&members, result, settings_.limits,
                                                         *format, fileWarnings);
        const std::string fileRequest =
            job.request.substr(0, job.request.find(wire::kMemberSeparator));
        const Together failure = whole ? Together() : TogetherFailure(result);
        if (whole) {
            for (PluginRecord& member : members) {
                member.scanSeconds = double(int(seconds / members.size() * 100 + 0.5)) / 100;
                if (!job.binary.empty() && format->compareWithBundle &&
                    member.status == status::kOk) {
                    format->compareWithBundle(&member, {}, Utf8ToWide(fileRequest),
                                              member.memberId.value_or(""));
                }
            }
        }
        Notices notices;
        std::lock_guard<std::mutex> lock(mutex_);
        PluginRecord& record = (*records_)[job.record];
        if (whole) {
            *record.members = std::move(members);
            pendingMembers_[job.record] = 0;
            ConcludeFromMembers(&record);
            notices.doneRecords.push_back({job.record, record});
        } else {
            together_[job.record] = failure;
            Job file = job;
            file.member = kFileItself;
            file.request = fileRequest;
            QueueMembers(file, state, listed);
        }
        JobDone(state, &notices);
        return notices;
    }

    // How a request for all a file lists ended when it did not describe
    // each, and the files it left (a dump, a dialog's picture).
    struct Together {
        std::string status;
        std::string error;
        std::vector<std::wstring> evidence;
    };

    Together TogetherFailure(const RequestResult& result) {
        PluginRecord ended;
        FillFromResult(&ended, result, settings_.limits);
        Together together{ended.status.value_or(""), ended.error.value_or(""), {}};
        if (!result.crash.dumpPath.empty()) {
            together.evidence.push_back(result.crash.dumpPath);
        }
        if (!result.dialog.shotPath.empty()) {
            together.evidence.push_back(result.dialog.shotPath);
        }
        return together;
    }

    // Called with the lock held, once a file's members, scanned one a
    // request after their request together failed, are all done. When one
    // of them failed alone, its own verdict says so with its own dump, and
    // what the request together left is removed; when none did, the file
    // says what happened to them together, which a host that opens several
    // may meet.
    void SettleTogether(size_t index) {
        auto found = together_.find(index);
        if (found == together_.end()) {
            return;
        }
        const Together together = found->second;
        together_.erase(found);
        PluginRecord& record = (*records_)[index];
        bool oneFailed = false;
        for (const PluginRecord& member : *record.members) {
            oneFailed |= IsFailure(member.status.value_or(""));
        }
        if (oneFailed || together.status.empty() || together.status == status::kOk) {
            for (const std::wstring& file : together.evidence) {
                DeleteFileW(file.c_str());
            }
            return;
        }
        std::vector<std::string> warnings = record.warnings.value_or(std::vector<std::string>());
        warnings.push_back(TogetherWarning(together.status, together.error, together.evidence));
        record.warnings = warnings;
    }

    // Listed plug-ins waiting for their scan have no verdict yet.
    static void ClearVerdicts(std::vector<PluginRecord>* members) {
        for (PluginRecord& member : *members) {
            member.status = "";
            member.error = "";
        }
    }

    // Called with the lock held: one job for all the file lists, for the
    // server that listed them.
    void QueueTogether(const Job& file, ArchState& state, std::deque<Job>* listed) {
        std::vector<PluginRecord>& members = *(*records_)[file.record].members;
        ClearVerdicts(&members);
        listed->push_back({file.record, kAllListed,
                           file.request + wire::kMemberSeparator + wire::kAllMembers,
                           file.request + " > all " + std::to_string(members.size()) + " inside",
                           file.binary, false});
        ++state.outstanding;
        ++total_;
        pendingMembers_[file.record] = static_cast<int>(members.size());
    }

    // Called with the lock held: the members' jobs, for the server that
    // listed them.
    void QueueMembers(const Job& shell, ArchState& state, std::deque<Job>* listed) {
        std::vector<PluginRecord>& members = *(*records_)[shell.record].members;
        ClearVerdicts(&members);
        for (size_t i = 0; i < members.size(); ++i) {
            listed->push_back({shell.record, static_cast<int>(i),
                               shell.request + ">" + members[i].memberId.value_or(""),
                               shell.request + " > " + members[i].memberName.value_or(""),
                               shell.binary, false});
            ++state.outstanding;
            ++total_;
        }
        pendingMembers_[shell.record] = static_cast<int>(members.size());
    }

    // Changes a record after its request: what a later request found out.
    template <typename Change>
    Notices Amend(size_t index, Change change) {
        Notices notices;
        std::lock_guard<std::mutex> lock(mutex_);
        PluginRecord& record = (*records_)[index];
        change(record);
        if (pendingMembers_[index] == 0) {
            ConcludeFromMembers(&record);
            notices.doneRecords.push_back({index, record});
        }
        notices.done = done_;
        notices.total = total_;
        return notices;
    }

    Notices AmendLaterCrash(const Job& job, const ServerCrash& crash) {
        return Amend(job.record, [&](PluginRecord& record) {
            AmendWithLaterCrash(job.member < 0 ? &record : &(*record.members)[job.member], crash);
        });
    }

    // Threads belong to the library: the DLL's record, whichever of its
    // members was scanned last.
    Notices AmendWarnings(const Job& job, const std::vector<std::string>& warnings) {
        return Amend(job.record,
                     [&](PluginRecord& record) { AmendWithWarnings(&record, warnings); });
    }

    void Notify(const Notices& notices) {
        for (const auto& done : notices.doneRecords) {
            if (callbacks_.recordDone) {
                callbacks_.recordDone(done.first, done.second);
            }
        }
        if (callbacks_.progress) {
            callbacks_.progress(notices.done, notices.total, std::string());
        }
    }

    const SchedulerSettings& settings_;
    std::vector<PluginRecord>* records_;
    const SchedulerCallbacks& callbacks_;
    std::vector<int> pendingMembers_;
    std::map<size_t, Together> together_;  // files whose request together failed
    ArchState arch_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    int done_ = 0;
    int total_ = 0;
};

}  // namespace

void RunScans(const SchedulerSettings& settings, const std::vector<ScanItem>& items,
              std::vector<PluginRecord>* records, const SchedulerCallbacks& callbacks) {
    CScheduler scheduler(settings, records, callbacks);
    scheduler.Run(items);
}
