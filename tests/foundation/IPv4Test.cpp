#include "foundation/IPv4.h"

#include <gtest/gtest.h>

using foundation::IPv4Text;
using foundation::ParseIPv4;

TEST(IPv4, ReadsDottedAddressesAndWritesThemBack) {
    for (const char* text : {"0.0.0.0", "10.99.0.1", "2.0.0.10", "255.255.255.255", "192.168.100.9"}) {
        auto a = ParseIPv4(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(IPv4Text(*a), text);
    }
    EXPECT_EQ(ParseIPv4("10.1.2.3"), 0x0A010203u);
}

// Whatever the socket layer would refuse later must be refused here.
TEST(IPv4, RefusesWhatIsNotExactlyFourDecimalOctets) {
    for (const char* bad : {"", "010.0.0.1", "1.2.3.04", "1.2.3.00", "1.2.3", "1.2.3.4.5", "1.2.3.256",
                            "1.2.3.1000", "1.2.3.-4", "1.2.3.+4", " 1.2.3.4", "1.2.3.4 ", "1..2.3", "1.2.3.",
                            ".1.2.3", "0x1.2.3.4", "1.2.3.4:6454", "node.local", "1.2.3.4\n"})
        EXPECT_FALSE(ParseIPv4(bad)) << bad;
    // A text with a zero byte inside is not the address before it.
    EXPECT_FALSE(ParseIPv4(std::string_view("1.2.3.4\0", 8)));
}
