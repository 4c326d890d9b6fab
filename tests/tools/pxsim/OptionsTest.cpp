// The command line, parsed in one place: what each option sets, and the reasons a line is refused.
#include <gtest/gtest.h>

#include "tools/pxsim/Options.h"

using namespace pxsim;

TEST(PxsimOptions, EachOptionSetsItsPart) {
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
    EXPECT_EQ(d.Simulator.Endpoint.Faults.DelayPct, 100);
    EXPECT_EQ(d.SeedMemory, -1);
}

TEST(PxsimOptions, RefusedLinesSayWhy) {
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
    };
    for (const auto& args : bad) {
        std::string line;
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
