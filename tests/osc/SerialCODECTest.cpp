/*
 * Checks SerialEncode and SerialDecode against fixed byte cases. A frame opens with 0x23 and
 * closes with 0x5C, and 0x23 inside a frame marks the next byte as data. Decode returns how many
 * buffer bytes one whole frame used, or 0 while the frame is incomplete.
 */
#include "osc/SerialCODEC.h"

#include <gtest/gtest.h>

using foundation::TBytes;
using namespace osc;

// Each payload must survive a round trip. For example, 0x23 0x5C 0x41 becomes 0x23, then 0x23 0x23
// and 0x23 0x5C, then 0x41, then 0x5C.
TEST(SerialCODEC, EncodesWithMarksAndStuffing) {
    struct {
        TBytes Payload, Frame;
    } cases[] = {
        {{}, {0x23, 0x5C}},
        {{0x23, 0x5C, 0x41}, {0x23, 0x23, 0x23, 0x23, 0x5C, 0x41, 0x5C}},
        {{0x00, 0xFF, 0x2F}, {0x23, 0x00, 0xFF, 0x2F, 0x5C}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialEncode(c.Payload), c.Frame);
        TBytes payload{9};
        EXPECT_EQ(SerialDecode(c.Frame.data(), c.Frame.size(), payload), c.Frame.size());
        EXPECT_EQ(payload, c.Payload);
    }
}

TEST(SerialCODEC, DecodesOneFrameAndWaitsForTheRest) {
    struct {
        const char* Name;
        TBytes Buffer;
        size_t Consumed;
        TBytes Payload;
    } cases[] = {
        {"empty", {}, 0, {}},
        {"no start mark", {0x41, 0x23, 0x5C}, 0, {}},
        {"no end yet", {0x23, 0x41, 0x42}, 0, {}},
        {"escape at the very end", {0x23, 0x41, 0x23}, 0, {}},
        {"escaped end is data", {0x23, 0x23, 0x5C}, 0, {}},
        {"one and a half frames", {0x23, 0x41, 0x5C, 0x23, 0x42}, 3, {0x41}},
        {"any byte may be marked", {0x23, 0x23, 0x41, 0x5C}, 4, {0x41}},
        {"a start mark inside is an escape", {0x23, 0x23, 0x23, 0x5C}, 4, {0x23}},
    };
    for (const auto& c : cases) {
        // The payload starts non-empty, so each case also shows that decode leaves it empty when
        // no whole frame is found.
        TBytes payload{7};
        EXPECT_EQ(SerialDecode(c.Buffer.data(), c.Buffer.size(), payload), c.Consumed) << c.Name;
        EXPECT_EQ(payload, c.Payload) << c.Name;
    }
}
