#include "scheduler/FileExecuteService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Exceptions.h"
#include "platform/HandOver.h"
#include "platform/Loop.h"
#include "platform/Process.h"

namespace scheduler {

foundation::TEntryPoint<IPtr<IFileExecute>()> NewFileExecute{"NewFileExecute"};

namespace {

using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::TBytes;

// Output nobody reads (a scheduled player's) is kept up to this much and dropped beyond it, so
// that the child never stalls on a full pipe.
constexpr size_t OutputCap = 64 * 1024;
// Reads of output waiting for the main thread while it is held up.
constexpr size_t MaxNews = 1024;

std::atomic<int> gDropped{0};

// What the watching thread hands to the main thread: output, or the end of the process.
struct TWatchNews {
    TBytes Output;
    bool Ended = false;
    int32_t ExitCode = -1;
};
using TNewsSender = platform::THandOver<TWatchNews>::TSender;

// What the main thread hands to the watching thread, under FStdMutex.
struct TExecuteState {
    std::mutex FStdMutex;
    TBytes FDataToStdIn;
    bool FCanWriteToStdIn = false;
    bool FKillRequested = false;
    bool FEnded = false;                               // the watch is over
    bool FDropped = false;                             // nobody takes the news any more
    std::unique_ptr<platform::TChildProcess> FProcess; // set before the thread starts
};

class TNewExecutorThread {
public:
    explicit TNewExecutorThread(std::shared_ptr<TExecuteState> AState) : FState(std::move(AState)) {}
    ~TNewExecutorThread() {
        if (FThread.joinable()) FThread.join();
    }

    // Starts the process on the caller's thread, so a missing program fails at once.
    void Start(const TCommandLine& AExeName, TNewsSender ANews);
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
    static void Run(std::shared_ptr<TExecuteState> S, TNewsSender News);
    static int32_t Watch(TExecuteState& S, const TNewsSender& News);
    static void End(TExecuteState& S, const TNewsSender& News, int32_t ExitCode);
    std::shared_ptr<TExecuteState> FState;
    std::thread FThread;
};

class TFileExecuteIO : public foundation::TIaAObject,
                       public virtual IFileExecute,
                       public virtual IFileExecuteIO {
public:
    TFileExecuteIO()
        : FState(std::make_shared<TExecuteState>()), FThreadExecutor(FState),
          FNews(MaxNews, [this](TWatchNews& n) { Arrived(n); }) {}
    ~TFileExecuteIO() override {
        bool running;
        {
            std::lock_guard lock(FState->FStdMutex);
            running = FThreadExecutor.FExecuted == esExecuted && !FState->FEnded;
            FState->FDropped = true;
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
        // Woken at least every 10 ms; the watcher's news wakes the loop sooner.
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
    int32_t GetExitCode() override { return FExitCode; }
    bool GetTerminated() override { return FTerminated; }
    bool GetWritingToStdIn() override {
        std::lock_guard lock(FState->FStdMutex);
        return !FState->FDataToStdIn.empty();
    }
    int32_t GetReadStdOutSize() override { return int32_t(FDataFromStdOut.size()); }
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
        std::string r(FDataFromStdOut.begin(), FDataFromStdOut.end());
        FDataFromStdOut.clear();
        return r;
    }
    int32_t ReadStdOut(void* AData, int32_t ALen) override {
        if (!AData || ALen <= 0) return 0;
        auto& buf = FDataFromStdOut;
        const size_t n = std::min(buf.size(), size_t(ALen));
        std::copy_n(buf.begin(), n, static_cast<uint8_t*>(AData));
        buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(n));
        return int32_t(n);
    }
    void ReadStdOut(foundation::TStream& AStream) override {
        TBytes taken;
        taken.swap(FDataFromStdOut);
        AStream.Write(taken);
    }
    void Terminate() override {
        if (FTerminated || !FState->FProcess) return; // ended, or never started
        {
            std::lock_guard lock(FState->FStdMutex);
            FState->FKillRequested = true;
        }
        FState->FProcess->Wake();
    }

private:
    bool Start(const TCommandLine& AExeName) {
        if (FThreadExecutor.FExecuted != esStopped)
            throw foundation::Exception("The process was started already");
        FThreadExecutor.Start(AExeName, FNews.Sender());
        // Nothing runs and no news follows for a program that could not be started.
        if (FThreadExecutor.FExecuted != esExecuted) FTerminated = true;
        return FThreadExecutor.FExecuted == esExecuted;
    }

    // Main thread: the watcher's news, in the order it sent them.
    void Arrived(TWatchNews& ANews) {
        IPtr<IFileExecuteIO> keep(this); // a handler may drop the last reference
        if (!ANews.Output.empty() && FDataFromStdOut.size() < OutputCap) {
            const size_t n = std::min(ANews.Output.size(), OutputCap - FDataFromStdOut.size());
            FDataFromStdOut.insert(FDataFromStdOut.end(), ANews.Output.begin(), ANews.Output.begin() + n);
            if (FOnDataStdOut) FOnDataStdOut(static_cast<IFileExecuteIO*>(this));
        }
        if (ANews.Ended) {
            FExitCode = ANews.ExitCode;
            FTerminated = true;
            if (FOnTerminated) FOnTerminated(static_cast<IFileExecuteIO*>(this));
        }
    }

    std::shared_ptr<TExecuteState> FState;
    TNewExecutorThread FThreadExecutor;
    // The main thread's side of the process.
    TBytes FDataFromStdOut;
    bool FTerminated = false;
    int32_t FExitCode = -1;
    foundation::TNotifyEvent FOnDataStdOut;
    foundation::TNotifyEvent FOnTerminated;
    platform::THandOver<TWatchNews> FNews; // last: no news arrives once the rest has gone
};

void TNewExecutorThread::Start(const TCommandLine& AExeName, TNewsSender ANews) {
    FExeName = AExeName;
    int err = 0;
    auto process = platform::TChildProcess::Spawn(AExeName, err);
    if (!process) {
        FExecuted = esFailed;
        FResult = err;
        return;
    }
    {
        std::lock_guard lock(FState->FStdMutex);
        FState->FProcess = std::move(process);
        FState->FCanWriteToStdIn = true;
    }
    FExecuted = esExecuted;
    FThread = std::thread(Run, FState, std::move(ANews));
}

// The thread holds the shared state and a sender, never the executor: the main thread may
// release that at any time, and the news then has nobody to go to.
void TNewExecutorThread::Run(std::shared_ptr<TExecuteState> S, TNewsSender News) {
    int32_t exitCode = -1;
    try {
        exitCode = Watch(*S, News);
    } catch (...) {
        // Nothing escapes a thread: the error is shown on the main thread, and the process counts
        // as ended so that no one waits for it.
        platform::Post([e = std::current_exception()] { std::rethrow_exception(e); });
    }
    End(*S, News, exitCode);
}

void TNewExecutorThread::End(TExecuteState& S, const TNewsSender& News, int32_t ExitCode) {
    {
        std::lock_guard lock(S.FStdMutex);
        S.FCanWriteToStdIn = false;
        S.FDataToStdIn.clear();
        S.FEnded = true;
        if (S.FDropped) {
            --gDropped;
            return;
        }
    }
    // The end must arrive, or a wait for it would never return: a full queue is waited out.
    for (;;) {
        if (News.Put({{}, true, ExitCode})) return;
        {
            std::lock_guard lock(S.FStdMutex);
            if (S.FDropped) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int32_t TNewExecutorThread::Watch(TExecuteState& S, const TNewsSender& News) {
    platform::TChildProcess& p = *S.FProcess;
    uint8_t buf[16384];
    int32_t exitCode = -1;
    // Output refused while the main thread is held up is lost, as output beyond the cap is.
    auto drain = [&] {
        for (;;) {
            const auto n = p.ReadStdOut(buf, sizeof buf);
            if (n <= 0) break;
            News.Put({TBytes(buf, buf + n), false, -1});
        }
    };

    for (;;) {
        drain();
        TBytes chunk;
        bool kill = false;
        {
            std::lock_guard lock(S.FStdMutex);
            kill = std::exchange(S.FKillRequested, false);
            chunk = S.FDataToStdIn;
        }
        if (kill) p.Kill();
        if (!chunk.empty()) {
            const auto n = p.WriteStdIn(chunk.data(), chunk.size());
            std::lock_guard lock(S.FStdMutex);
            auto& in = S.FDataToStdIn;
            if (n < 0) { // the child stopped reading: what waits can never be passed on
                in.clear();
                S.FCanWriteToStdIn = false;
            } else {
                in.erase(in.begin(), in.begin() + std::min<std::ptrdiff_t>(n, std::ptrdiff_t(in.size())));
            }
        }
        if (p.Exited(exitCode)) break;
        bool wantWrite;
        {
            std::lock_guard lock(S.FStdMutex);
            wantWrite = !S.FDataToStdIn.empty();
        }
        p.Wait(1000, wantWrite);
    }
    drain();
    return exitCode;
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
