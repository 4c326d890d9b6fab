// The process-execution service the media events start their player with: a program run from an
// argument vector with its standard input and output passed through, watched on a thread of its own.
#pragma once

#include "foundation/EntryPoint.h"
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Events.h"
#include "foundation/IntfClasses.h"
#include "foundation/Streams.h"
#include "foundation/Text.h"

namespace scheduler {

using foundation::IPtr;
using foundation::TGUID;
using namespace foundation::literals;

// The program and its arguments; never parsed by a shell.
using TCommandLine = std::vector<std::string>;

enum TExecutionStatus { esStopped, esExecuted, esFailed };

struct IFileExecuteIO : virtual foundation::IInterface {
    static constexpr TGUID IID = "{6A0C8A7E-2F4B-4D6B-9D0E-3C1E5B7F2A41}"_guid;
    // Both notices come on the main thread with the IO as Sender; OnTerminated once the process
    // has ended and its last output was taken (never for a program that could not be started).
    virtual foundation::TNotifyEvent GetOnDataStdOut() = 0;
    virtual void SetOnDataStdOut(foundation::TNotifyEvent Value) = 0;
    virtual foundation::TNotifyEvent GetOnTerminated() = 0;
    virtual void SetOnTerminated(foundation::TNotifyEvent Value) = 0;
    // -1 until the process has ended; then its exit status, or 128 + the signal that ended it.
    virtual int32_t GetExitCode() = 0;
    // True once the process has ended, and for one that could not be started.
    virtual bool GetTerminated() = 0;
    // True while written data waits to be passed on.
    virtual bool GetWritingToStdIn() = 0;
    virtual int32_t GetReadStdOutSize() = 0;
    // Appended while the process runs, dropped otherwise. Text goes as its bytes (UTF-8).
    virtual void WriteStdIn(const std::string& AText) = 0;
    virtual void WriteStdIn(const void* AData, int32_t ALen) = 0;
    // Take output from the front of what has arrived.
    virtual std::string ReadStdOut() = 0;
    virtual int32_t ReadStdOut(void* AData, int32_t ALen) = 0;
    virtual void ReadStdOut(foundation::TStream& AStream) = 0;
    // Ends the process and what it started (a probe that does not answer in time).
    virtual void Terminate() = 0;
};

struct IFileExecute : virtual foundation::IInterface {
    static constexpr TGUID IID = "{0E5D7C92-8B31-4F0A-A6C4-1D9B2E7F5C38}"_guid;
    // Runs the loop in place until the process has ended; AStdOut (if given) receives its output
    // as lines. True when the process ran and ended.
    virtual bool ExecuteAndWait(const TCommandLine& AExeName, int32_t& AExitCode,
                                std::vector<std::string>* AStdOut) = 0;
    virtual bool ExecuteAndReturn(const TCommandLine& AExeName) = 0;
    virtual IPtr<IFileExecuteIO> ExecuteAndReturnWithStdInOut(const TCommandLine& AExeName) = 0;
};

// Entry point: each call yields a new executor. Set by InstallFileExecuteService() (tests set fakes).
extern foundation::TEntryPoint<IPtr<IFileExecute>()> NewFileExecute;

// Output is read as lines at CR LF, CR or LF.
using foundation::SplitLines;

} // namespace scheduler
