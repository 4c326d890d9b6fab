// A process service for tests: nothing is started; each "process" records its command line and
// what it was given on standard input, and ends when the test says so (or at once, with a given
// output and exit code). Its end is announced through the loop, as the real watcher does.
#pragma once

#include <string>
#include <vector>

#include "platform/Loop.h"
#include "scheduler/FileExecuteIntf.h"

namespace schedtest {

using foundation::HRESULT;
using foundation::IPtr;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::TGUID;
using scheduler::IFileExecute;
using scheduler::IFileExecuteIO;
using scheduler::TCommandLine;

// How a fake process behaves.
struct TFakeSettings {
    bool FailToStart = false;
    bool EndAtOnce = false; // with Output and Code
    bool EndOnStop = false; // "stop" ends it with code 0
    std::string Output;
    int32_t Code = 0;
};

class TFakeProcess : public foundation::TIaAObject,
                     public TFakeSettings,
                     public virtual IFileExecute,
                     public virtual IFileExecuteIO {
public:
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IFileExecute>(this, IID, Obj) || OfferInterface<IFileExecuteIO>(this, IID, Obj))
            return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    // What the test reads.
    TCommandLine Cmd;
    std::string StdIn;
    bool Terminated = false;
    bool Killed = false;

    // Ends the process; the notice follows through the loop.
    void End(int32_t ACode) {
        if (Terminated) return;
        Terminated = true;
        ExitCode = ACode;
        IPtr<IFileExecuteIO> self(this);
        platform::Post([self, this] {
            if (OnTerminated) OnTerminated(static_cast<IFileExecuteIO*>(this));
        });
    }

    bool ExecuteAndWait(const TCommandLine&, int32_t&, std::vector<std::string>*) override { return false; }
    bool ExecuteAndReturn(const TCommandLine& A) override {
        Start(A);
        return !FailToStart;
    }
    IPtr<IFileExecuteIO> ExecuteAndReturnWithStdInOut(const TCommandLine& A) override {
        Start(A);
        return IPtr<IFileExecuteIO>(this);
    }
    foundation::TNotifyEvent GetOnDataStdOut() override { return OnDataStdOut; }
    void SetOnDataStdOut(foundation::TNotifyEvent V) override { OnDataStdOut = std::move(V); }
    foundation::TNotifyEvent GetOnTerminated() override { return OnTerminated; }
    void SetOnTerminated(foundation::TNotifyEvent V) override { OnTerminated = std::move(V); }
    int32_t GetExitCode() override { return ExitCode; }
    bool GetTerminated() override { return Terminated; }
    bool GetWritingToStdIn() override { return false; }
    int32_t GetReadStdOutSize() override { return int32_t(Output.size()); }
    void WriteStdIn(const std::string& T) override { WriteStdIn(T.data(), int32_t(T.size())); }
    void WriteStdIn(const void* D, int32_t N) override {
        if (Terminated) return;
        StdIn.append(static_cast<const char*>(D), size_t(N));
        if (EndOnStop && StdIn.find("stop") != std::string::npos) End(0);
    }
    std::string ReadStdOut() override { return std::exchange(Output, {}); }
    int32_t ReadStdOut(void*, int32_t) override { return 0; }
    void ReadStdOut(foundation::TStream&) override {}
    void Terminate() override {
        Killed = true;
        End(137);
    }

private:
    void Start(const TCommandLine& A) {
        Cmd = A;
        if (FailToStart) {
            Terminated = true; // never ran: no notice
            return;
        }
        if (EndAtOnce) End(Code);
    }
    foundation::TNotifyEvent OnDataStdOut, OnTerminated;
    int32_t ExitCode = -1;
};

// Installs itself as the service; keeps every process it handed out, in order.
class TFakeExecutor {
public:
    TFakeExecutor() {
        Current = this;
        scheduler::NewFileExecute = [] { return IPtr<IFileExecute>(Current->Next()); };
    }
    ~TFakeExecutor() {
        scheduler::NewFileExecute = nullptr;
        Current = nullptr;
    }

    // Settings for every process started from now on.
    TFakeSettings Template;
    std::vector<IPtr<TFakeProcess>> Started;

    TFakeProcess* Last() { return Started.empty() ? nullptr : Started.back().get(); }
    std::vector<std::string> Files() const { // the "-i" argument of each start
        std::vector<std::string> r;
        for (auto& p : Started)
            r.push_back(p->Cmd.size() > 2 ? p->Cmd[2] : "");
        return r;
    }

private:
    TFakeProcess* Next() {
        auto* p = foundation::Make<TFakeProcess>();
        static_cast<TFakeSettings&>(*p) = Template;
        Started.emplace_back(p);
        return p;
    }
    static inline TFakeExecutor* Current = nullptr;
};

} // namespace schedtest
