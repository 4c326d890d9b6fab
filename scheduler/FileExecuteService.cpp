#include "scheduler/FileExecuteService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Exceptions.h"
#include "platform/Loop.h"
#include "platform/Process.h"

namespace scheduler {

foundation::TEntryPoint<IPtr<IFileExecute>()> NewFileExecute{"NewFileExecute"};

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

namespace {

using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::TBytes;

// Output nobody reads (a scheduled player's) is kept up to this much and drained beyond it, so
// that the child never stalls on a full pipe.
constexpr size_t OutputCap = 64 * 1024;

std::atomic<int> gDropped{0};

class TFileExecuteIO;

// What the watching thread shares with the main thread; FStdMutex guards everything but Owner,
// which only the main thread touches.
struct TExecuteState {
    std::mutex FStdMutex;
    TBytes FDataToStdIn;
    TBytes FDataFromStdOut;
    bool FCanWriteToStdIn = false;
    bool FTerminated = false;
    int32_t FExitCode = -1;
    bool FDropped = false;
    bool FKillRequested = false;
    bool FDataNoticePending = false;
    std::unique_ptr<platform::TChildProcess> FProcess;
    TFileExecuteIO* Owner = nullptr;
};

class TNewExecutorThread {
public:
    explicit TNewExecutorThread(std::shared_ptr<TExecuteState> AState) : FState(std::move(AState)) {}
    ~TNewExecutorThread() {
        if (FThread.joinable()) FThread.join();
    }

    // Starts the process on the caller's thread, so a missing program fails at once.
    void Start(const TCommandLine& AExeName);
    // Ends the watch of a process that still runs: the thread goes on alone until it ends.
    void Abandon() {
        if (FThread.joinable()) FThread.detach();
    }
    void Join() {
        if (FThread.joinable()) FThread.join();
    }

    TExecutionStatus FExecuted = esStopped;
    int FResult = -1; // 0 once ended normally; the system error when it could not be started
    TCommandLine FExeName;

private:
    static void Run(std::shared_ptr<TExecuteState> S);
    static void Watch(const std::shared_ptr<TExecuteState>& S);
    static void PostDataNotice(const std::shared_ptr<TExecuteState>& S);
    static void PostTerminated(const std::shared_ptr<TExecuteState>& S);
    std::shared_ptr<TExecuteState> FState;
    std::thread FThread;
};

class TFileExecuteIO : public foundation::TIaAObject,
                       public virtual IFileExecute,
                       public virtual IFileExecuteIO {
public:
    TFileExecuteIO() : FState(std::make_shared<TExecuteState>()), FThreadExecutor(FState) {
        FState->Owner = this;
    }
    ~TFileExecuteIO() override {
        bool running;
        {
            std::lock_guard lock(FState->FStdMutex);
            FState->Owner = nullptr;
            running = FThreadExecutor.FExecuted == esExecuted && !FState->FTerminated;
            FState->FDropped = true;
            FState->FDataFromStdOut.clear();
            if (running) ++gDropped;
        }
        if (running)
            FThreadExecutor.Abandon();
        else
            FThreadExecutor.Join();
    }

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IFileExecute>(this, IID, Obj) || OfferInterface<IFileExecuteIO>(this, IID, Obj))
            return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    // IFileExecute
    bool ExecuteAndWait(const TCommandLine& AExeName, int32_t& AExitCode,
                        std::vector<std::string>* AStdOut) override {
        if (!Start(AExeName)) return false;
        IPtr<IFileExecuteIO> keep(this); // a handler run meanwhile may drop the caller's reference
        // Woken at least every 10 ms; the watcher's notices wake the loop sooner.
        platform::TTimer poll(10);
        poll.OnTimer = [] {};
        poll.SetEnabled(true);
        while (!GetTerminated())
            platform::HandleMessage();
        AExitCode = GetExitCode();
        if (AStdOut) *AStdOut = SplitLines(ReadStdOut());
        return true;
    }
    bool ExecuteAndReturn(const TCommandLine& AExeName) override { return Start(AExeName); }
    IPtr<IFileExecuteIO> ExecuteAndReturnWithStdInOut(const TCommandLine& AExeName) override {
        Start(AExeName);
        return IPtr<IFileExecuteIO>(this);
    }

    // IFileExecuteIO
    foundation::TNotifyEvent GetOnDataStdOut() override { return FOnDataStdOut; }
    void SetOnDataStdOut(foundation::TNotifyEvent Value) override { FOnDataStdOut = std::move(Value); }
    foundation::TNotifyEvent GetOnTerminated() override { return FOnTerminated; }
    void SetOnTerminated(foundation::TNotifyEvent Value) override { FOnTerminated = std::move(Value); }
    int32_t GetExitCode() override {
        std::lock_guard lock(FState->FStdMutex);
        return FState->FExitCode;
    }
    bool GetTerminated() override {
        std::lock_guard lock(FState->FStdMutex);
        return FState->FTerminated;
    }
    bool GetWritingToStdIn() override {
        std::lock_guard lock(FState->FStdMutex);
        return !FState->FDataToStdIn.empty();
    }
    int32_t GetReadStdOutSize() override {
        std::lock_guard lock(FState->FStdMutex);
        return int32_t(FState->FDataFromStdOut.size());
    }
    void WriteStdIn(const std::string& AText) override { WriteStdIn(AText.data(), int32_t(AText.size())); }
    void WriteStdIn(const void* AData, int32_t ALen) override {
        if (!AData || ALen <= 0) return;
        {
            std::lock_guard lock(FState->FStdMutex);
            if (!FState->FCanWriteToStdIn) return;
            auto* p = static_cast<const uint8_t*>(AData);
            FState->FDataToStdIn.insert(FState->FDataToStdIn.end(), p, p + ALen);
        }
        FState->FProcess->Wake();
    }
    std::string ReadStdOut() override {
        std::lock_guard lock(FState->FStdMutex);
        std::string r(FState->FDataFromStdOut.begin(), FState->FDataFromStdOut.end());
        FState->FDataFromStdOut.clear();
        return r;
    }
    int32_t ReadStdOut(void* AData, int32_t ALen) override {
        if (!AData || ALen <= 0) return 0;
        std::lock_guard lock(FState->FStdMutex);
        auto& buf = FState->FDataFromStdOut;
        const size_t n = std::min(buf.size(), size_t(ALen));
        std::copy_n(buf.begin(), n, static_cast<uint8_t*>(AData));
        buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(n));
        return int32_t(n);
    }
    void ReadStdOut(foundation::TStream& AStream) override {
        TBytes taken;
        {
            std::lock_guard lock(FState->FStdMutex);
            taken.swap(FState->FDataFromStdOut);
        }
        AStream.Write(taken);
    }
    void Terminate() override {
        {
            std::lock_guard lock(FState->FStdMutex);
            if (FState->FTerminated || !FState->FProcess) return; // ended, or never started
            FState->FKillRequested = true;
        }
        FState->FProcess->Wake();
    }

    void NotifyData() {
        if (FOnDataStdOut) FOnDataStdOut(static_cast<IFileExecuteIO*>(this));
    }
    void NotifyTerminated() {
        if (FOnTerminated) FOnTerminated(static_cast<IFileExecuteIO*>(this));
    }

private:
    bool Start(const TCommandLine& AExeName) {
        if (FThreadExecutor.FExecuted != esStopped)
            throw foundation::Exception("The process was started already");
        FThreadExecutor.Start(AExeName);
        return FThreadExecutor.FExecuted == esExecuted;
    }

    std::shared_ptr<TExecuteState> FState;
    TNewExecutorThread FThreadExecutor;
    foundation::TNotifyEvent FOnDataStdOut;
    foundation::TNotifyEvent FOnTerminated;
};

void TNewExecutorThread::Start(const TCommandLine& AExeName) {
    FExeName = AExeName;
    int err = 0;
    auto process = platform::TChildProcess::Spawn(AExeName, err);
    if (!process) {
        FExecuted = esFailed;
        FResult = err;
        std::lock_guard lock(FState->FStdMutex);
        FState->FTerminated = true; // nothing runs; no notice follows
        return;
    }
    {
        std::lock_guard lock(FState->FStdMutex);
        FState->FProcess = std::move(process);
        FState->FCanWriteToStdIn = true;
    }
    FExecuted = esExecuted;
    FThread = std::thread(Run, FState);
}

// The notices hold the shared state, never the executor: the main thread may release that at any
// time. Only the main thread sets or clears Owner, so a notice finds it alive or not at all.
void TNewExecutorThread::PostDataNotice(const std::shared_ptr<TExecuteState>& S) {
    platform::Post([S] {
        {
            std::lock_guard lock(S->FStdMutex);
            S->FDataNoticePending = false;
        }
        if (TFileExecuteIO* owner = S->Owner) {
            IPtr<IFileExecuteIO> keep(owner);
            owner->NotifyData();
        }
    });
}

void TNewExecutorThread::PostTerminated(const std::shared_ptr<TExecuteState>& S) {
    platform::Post([S] {
        if (TFileExecuteIO* owner = S->Owner) {
            IPtr<IFileExecuteIO> keep(owner);
            owner->NotifyTerminated();
        }
    });
}

void TNewExecutorThread::Run(std::shared_ptr<TExecuteState> S) {
    try {
        Watch(S);
    } catch (...) {
        // Nothing escapes a thread: the error is shown on the main thread, and the process counts
        // as ended so that no one waits for it.
        bool notify;
        {
            std::lock_guard lock(S->FStdMutex);
            notify = !S->FDropped && !S->FTerminated;
            if (S->FDropped && !S->FTerminated) --gDropped;
            S->FCanWriteToStdIn = false;
            S->FTerminated = true;
        }
        platform::Post([e = std::current_exception()] { std::rethrow_exception(e); });
        if (notify) PostTerminated(S);
    }
}

void TNewExecutorThread::Watch(const std::shared_ptr<TExecuteState>& S) {
    platform::TChildProcess& p = *S->FProcess;
    uint8_t buf[16384];
    int32_t exitCode = -1;
    auto drain = [&] {
        bool got = false;
        for (;;) {
            const auto n = p.ReadStdOut(buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard lock(S->FStdMutex);
            auto& out = S->FDataFromStdOut;
            if (!S->FDropped && out.size() < OutputCap) {
                out.insert(out.end(), buf, buf + std::min(size_t(n), OutputCap - out.size()));
                got = true;
            }
        }
        if (!got) return;
        bool post = false;
        {
            std::lock_guard lock(S->FStdMutex);
            post = !S->FDropped && !S->FDataNoticePending;
            if (post) S->FDataNoticePending = true;
        }
        if (post) PostDataNotice(S);
    };

    for (;;) {
        drain();
        TBytes chunk;
        bool kill = false;
        {
            std::lock_guard lock(S->FStdMutex);
            kill = std::exchange(S->FKillRequested, false);
            chunk = S->FDataToStdIn;
        }
        if (kill) p.Kill();
        if (!chunk.empty()) {
            const auto n = p.WriteStdIn(chunk.data(), chunk.size());
            std::lock_guard lock(S->FStdMutex);
            auto& in = S->FDataToStdIn;
            if (n < 0) { // the child stopped reading: what waits can never be passed on
                in.clear();
                S->FCanWriteToStdIn = false;
            } else {
                in.erase(in.begin(), in.begin() + std::min<std::ptrdiff_t>(n, std::ptrdiff_t(in.size())));
            }
        }
        if (p.Exited(exitCode)) break;
        bool wantWrite;
        {
            std::lock_guard lock(S->FStdMutex);
            wantWrite = !S->FDataToStdIn.empty();
        }
        p.Wait(1000, wantWrite);
    }
    drain();

    bool notify;
    {
        std::lock_guard lock(S->FStdMutex);
        S->FCanWriteToStdIn = false;
        S->FDataToStdIn.clear();
        S->FExitCode = exitCode;
        S->FTerminated = true;
        notify = !S->FDropped;
        if (S->FDropped) --gDropped;
    }
    if (notify) PostTerminated(S);
}

IPtr<IFileExecute> NewFileExecuteImpl() {
    return IPtr<IFileExecute>(foundation::Make<TFileExecuteIO>());
}

} // namespace

void InstallFileExecuteService() {
    NewFileExecute = NewFileExecuteImpl;
}

void FinalizeFileExecuteService(int AWaitMs) {
    NewFileExecute = nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitMs);
    while (gDropped.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int DroppedWatchers() {
    return gDropped.load();
}

} // namespace scheduler
