// The command line, parsed in one place: what each option sets, and the reasons a line is refused.
#include <gtest/gtest.h>

#include "tools/pxsim/Options.h"

using namespace pxsim;

// Arguments start with the first option, with no program name in front.
TEST(PxsimOptions, EachOptionSetsItsPart) {
    // --clamp and --delay take two numbers split by a colon, the clamp's low and high ends and the
    // delay's milliseconds and percentage.
    const TOptions o = ParseOptions({"--listen", "10.1.2.3:0", "--report", "arrays", "--clamp", "5:250",
                                     "--drop", "12.5", "--delay", "40:30", "--duplicate", "100", "--seed",
                                     "99", "--seed-memory", "4", "--save-memory", "out.bin", "--verbose"});
    const auto& ep = o.Simulator.Endpoint;
    EXPECT_EQ(ep.Address, "10.1.2.3");
    EXPECT_EQ(ep.Port, 0);
    EXPECT_EQ(o.Simulator.Controller.Report, TReportMode::Arrays);
    EXPECT_EQ(o.Simulator.Controller.ClampLo, 5);
    EXPECT_EQ(o.Simulator.Controller.ClampHi, 250);
    EXPECT_EQ(ep.Faults.DropPct, 12.5);
    EXPECT_EQ(ep.Faults.DelayMs, 40);
    EXPECT_EQ(ep.Faults.DelayPct, 30);
    EXPECT_EQ(ep.Faults.DuplicatePct, 100);
    EXPECT_EQ(ep.Faults.Seed, 99u);
    EXPECT_EQ(o.SeedMemory, 4);
    EXPECT_EQ(o.SaveMemoryFile, "out.bin");
    EXPECT_TRUE(o.Verbose);

    const TOptions d = ParseOptions({"--listen", "127.0.0.2", "--delay", "7"});
    EXPECT_EQ(d.Simulator.Endpoint.Port, 9000); // the address alone keeps the default port
    // A delay given without a percentage applies to every packet.
    EXPECT_EQ(d.Simulator.Endpoint.Faults.DelayPct, 100);
    // -1 means no --seed-memory was given.
    EXPECT_EQ(d.SeedMemory, -1);
}

TEST(PxsimOptions, RefusedLinesSayWhy) {
    // Each line is refused for its own reason: a host name instead of a numeric address, a port
    // past 65535, a missing value, an unknown report form, a clamp with no high end, one reversed,
    // or one past 255, percentages outside 0 to 100 or not a number, a fractional or too large
    // memory seed, --seed-memory together with --memory, an empty or over-long device field, 2^32
    // for a 32-bit option, and negative times.
    const std::vector<std::vector<std::string>> bad = {
        {"--listen", "localhost:9000"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen", "127.0.0.1:x"},
        {"--listen"},
        {"--report", "bytes"},
        {"--clamp", "10"},
        {"--clamp", "9:3"},
        {"--clamp", "0:256"},
        {"--drop", "101"},
        {"--drop", "-1"},
        {"--drop", "nan"},
        {"--delay", "5:200"},
        {"--seed-memory", "101"},
        {"--seed-memory", "1.5"},
        {"--seed", "x"},
        {"--frobnicate"},
        {"--seed-memory", "1", "--memory", "m.bin"},
        {"--name", "a;b"}, // would split the "/osc/info" answer
        {"--devtype", ""},
        {"--ip1", std::string(201, 'x')},
        {"--mem-state", "256"},
        {"--options", "4294967296"},
        {"--mute-after", "-1"},
        {"--reboot-ms", "-5"},
    };
    // Every refusal must come as EUsage with a message longer than ten characters. Any other
    // exception type escapes the catch, and gtest reports it as a failure.
    for (const auto& args : bad) {
        std::string line;
        // The joined line only labels the failure message.
        for (const auto& a : args)
            line += a + " ";
        try {
            ParseOptions(args);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const EUsage& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u) << line;
        }
    }
}

TEST(PxsimOptions, DeviceOptionsSetTheDeviceSide) {
    // The device strings are kept exactly as given, and the numeric fields are parsed.
    const TOptions o = ParseOptions({"--devtype",
                                     "274",
                                     "--hard-addr",
                                     "AB",
                                     "--dev-ver",
                                     "1.9.30",
                                     "--app-ver",
                                     "4.0.0",
                                     "--mem-state",
                                     "3",
                                     "--name",
                                     "Booth",
                                     "--options",
                                     "4294967295",
                                     "--pass-flags",
                                     "33",
                                     "--ip0",
                                     "1.2.3.4|255.0.0.0|1",
                                     "--ip1",
                                     "x",
                                     "--renegotiate-ignore",
                                     "2",
                                     "--mute-after",
                                     "7",
                                     "--no-return",
                                     "--reboot-ms",
                                     "150",
                                     "--update-app-ver",
                                     "4.2.1",
                                     "--firmware-out",
                                     "fw",
                                     "--no-mdns"});
    const auto& d = o.Simulator.Device;
    EXPECT_EQ(d.DevType, "274");
    EXPECT_EQ(d.HardAddr, "AB");
    EXPECT_EQ(d.DevVer, "1.9.30");
    EXPECT_EQ(d.AppVer, "4.0.0");
    EXPECT_EQ(d.MemState, 3);
    EXPECT_EQ(d.Name, "Booth");
    // 4294967295 is the largest 32-bit value and is accepted, while one more is refused above.
    EXPECT_EQ(d.Options, 4294967295u);
    EXPECT_EQ(d.PassFlags, 33u);
    EXPECT_EQ(d.Ip0, "1.2.3.4|255.0.0.0|1");
    EXPECT_EQ(d.Ip1, "x");
    EXPECT_EQ(d.RenegotiateIgnore, 2);
    EXPECT_EQ(d.MuteAfter, 7);
    EXPECT_LT(d.RebootMs, 0); // --no-return wins, whatever the order
    EXPECT_EQ(d.UpdateAppVer, "4.2.1");
    EXPECT_EQ(d.FirmwareOut, "fw");
    EXPECT_TRUE(o.NoMdns);
    // With no arguments the reboot delay is 2000 ms.
    EXPECT_EQ(ParseOptions({}).Simulator.Device.RebootMs, 2000);
}
