/*
 * Tests apps::TModuleSet: parts install in order and finalize in reverse across several starts, a
 * start that fails unwinds only what it installed, and a finalize that raises goes to the error
 * boundary while the rest still run. TLog gives each part install and finalize steps that write to
 * one shared list. TRecordedErrors captures error-boundary reports. Entry points are also tested:
 * an empty one raises "<name> is not installed" and converts to false, and one can be installed,
 * called and removed again.
 */
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apps/common/Modules.h"
#include "dmx/Intf.DMX.h"
#include "foundation/Exceptions.h"
#include "foundation/Intf.Messages.h"
#include "foundation/XML.Intf.h"
#include "osc/Intf.OSC.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/Udp.h"

namespace {

// Parts that write what they do to one log, so the test reads the order back.
struct TLog {
    std::vector<std::string> Lines;
    // The install step raises before logging, so a failed install leaves no "install" line. The
    // finalize step logs before raising.
    apps::TModule Part(const std::string& AName, bool AInstallRaises = false, bool AFinalizeRaises = false) {
        return {AName,
                [this, AName, AInstallRaises] {
                    if (AInstallRaises) throw foundation::Exception("port taken by " + AName);
                    Lines.push_back("install " + AName);
                },
                [this, AName, AFinalizeRaises] {
                    Lines.push_back("finalize " + AName);
                    if (AFinalizeRaises) throw foundation::Exception(AName + " would not go");
                }};
    }
};

// Records what reaches the error boundary while it lives.
struct TRecordedErrors {
    std::vector<std::string> Texts;
    TRecordedErrors() {
        // Routes every error-boundary report into Texts. The destructor removes the handler again.
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Texts.push_back(platform::ExceptionText(e)); });
    }
    ~TRecordedErrors() { platform::SetExceptionHandler(nullptr); }
};

using Lines = std::vector<std::string>;

TEST(ModuleSet, InstallsInOrderAndFinalizesInExactReverseAcrossStarts) {
    TLog log;
    {
        // The constructor installs a and b, and Start adds c and stop-only. Destroying the set
        // finalizes all four in reverse.
        apps::TModuleSet set({log.Part("a"), log.Part("b")});
        // A part with nothing to install still takes its place in the shut-down.
        set.Start({log.Part("c"), {"stop-only", nullptr, [&log] { log.Lines.push_back("stop-only"); }}});
        EXPECT_EQ(set.Names(), (Lines{"a", "b", "c", "stop-only"}));
        EXPECT_EQ(log.Lines, (Lines{"install a", "install b", "install c"}));
        // Cleared so that only the shut-down lines remain for the check after the scope.
        log.Lines.clear();
    }
    EXPECT_EQ(log.Lines, (Lines{"stop-only", "finalize c", "finalize b", "finalize a"}));
}

TEST(ModuleSet, FinalizeRunsOnceAndLeavesTheSetEmpty) {
    TLog log;
    apps::TModuleSet set({log.Part("a")});
    set.Finalize();
    // The second Finalize finds the set empty and logs nothing.
    set.Finalize();
    EXPECT_TRUE(set.Names().empty());
    EXPECT_EQ(log.Lines, (Lines{"install a", "finalize a"}));
}

TEST(ModuleSet, AStartThatFailsHalfWayUnwindsWhatItInstalledAndRethrows) {
    TLog log;
    try {
        // The constructor throws, so the set is never constructed and only its own unwinding runs.
        apps::TModuleSet set({log.Part("a"), log.Part("b"), log.Part("c", true), log.Part("d")});
        FAIL() << "the start should have raised";
    } catch (const foundation::Exception& e) {
        EXPECT_STREQ(e.what(), "port taken by c");
    }
    // The part that raised is not finalized, the later one never installed.
    EXPECT_EQ(log.Lines, (Lines{"install a", "install b", "finalize b", "finalize a"}));
}

TEST(ModuleSet, AFailedLaterStartKeepsTheEarlierParts) {
    TLog log;
    apps::TModuleSet set({log.Part("a")});
    // The failed Start unwinds only b and leaves a in place.
    EXPECT_THROW(set.Start({log.Part("b"), log.Part("c", true)}), foundation::Exception);
    EXPECT_EQ(set.Names(), (Lines{"a"}));
    EXPECT_EQ(log.Lines, (Lines{"install a", "install b", "finalize b"}));
    log.Lines.clear();
    set.Finalize();
    EXPECT_EQ(log.Lines, (Lines{"finalize a"}));
}

TEST(ModuleSet, AFinalizeThatRaisesIsReportedAndTheRestStillGo) {
    TRecordedErrors errors;
    TLog log;
    {
        // Finalizing b raises; the error is reported once and a is still finalized.
        apps::TModuleSet set({log.Part("a"), log.Part("b", false, true), log.Part("c")});
        // Cleared so the check sees only the finalize order.
        log.Lines.clear();
    }
    EXPECT_EQ(log.Lines, (Lines{"finalize c", "finalize b", "finalize a"}));
    EXPECT_EQ(errors.Texts, (Lines{"b would not go"}));
}

// Entry points of several modules, none installed in this program.
TEST(EntryPoint, OneThatNothingInstalledRaisesNotInstalled) {
    // Each call must raise the message "<name> is not installed" for the entry point it names.
    const std::vector<std::pair<std::string, std::function<void()>>> table = {
        {"CreateXMLNode", [] { foundation::CreateXMLNode(nullptr); }},
        {"NewMsgServer", [] { foundation::NewMsgServer(); }},
        {"NewUdpSocket", [] { platform::NewUdpSocket(); }},
        {"CreateOSCServer_UDP", [] { osc::CreateOSCServer_UDP(nullptr); }},
        {"NewDMXInterface", [] { dmx::NewDMXInterface(nullptr); }},
    };
    for (const auto& [name, call] : table) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const foundation::Exception& e) {
            EXPECT_EQ(std::string(e.what()), name + " is not installed");
        }
    }
    // An empty entry point converts to false and still reports the name it was declared with.
    EXPECT_FALSE(foundation::NewMsgServer);
    EXPECT_STREQ(osc::CreateOSCServer_UDP.Name(), "CreateOSCServer_UDP");
}

TEST(EntryPoint, InstallCallAndUninstall) {
    // The global is saved and restored so later tests see it unchanged.
    const auto saved = platform::ShowMessage;
    std::string shown;
    platform::ShowMessage = [&shown](const std::string& text) { shown = text; };
    ASSERT_TRUE(platform::ShowMessage);
    platform::ShowMessage("hello");
    EXPECT_EQ(shown, "hello");

    platform::ShowMessage = nullptr;
    EXPECT_FALSE(platform::ShowMessage);
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try {
                platform::ShowMessage("lost");
            } catch (const foundation::Exception& e) {
                EXPECT_STREQ(e.what(), "ShowMessage is not installed");
                throw;
            }
        },
        foundation::Exception);
    platform::ShowMessage = saved;
    EXPECT_STREQ(platform::ShowMessage.Name(), "ShowMessage");
    EXPECT_TRUE(platform::ShowMessage);

    // A function-pointer entry point takes a plain function and a captureless lambda alike.
    const auto savedSocket = platform::NewUdpSocket;
    // A captureless lambda converts to the function pointer the entry point holds.
    platform::NewUdpSocket = []() -> std::unique_ptr<platform::IUdpSocket> { return nullptr; };
    EXPECT_EQ(platform::NewUdpSocket(), nullptr);
    platform::NewUdpSocket = savedSocket;
    // The saved value was empty in this program, so calling it raises again.
    EXPECT_THROW(platform::NewUdpSocket(), foundation::Exception);
}

} // namespace
