/*
 * Checks how an OSC method object is built, addressed, matched, encoded, decoded and printed, and
 * how a default receiver picks the method to call. A footprint is the static description of a
 * method: an address pattern, a type-tag string with optional repeat counts, a name, argument
 * names, visibility codes, and the names and descriptions of its name parameters. `Built` fills a
 * method from a footprint plus the values that resolve its wildcards. `Received` decodes one from
 * the bytes another method encoded, so most round trips go through both helpers. The constructor
 * installs the method support before each test body, so every `CreateOSCMethod` call comes after
 * it.
 */
#include "osc/OSC.Method.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "osc/OSC.Parameter.h"

using namespace osc;
using ::testing::ElementsAre;

namespace {

class OSCMethodTest : public ::testing::Test {
protected:
    OSCMethodTest() { InstallOSCMethods(); }

    static IPtr<IOSCMethod> Built(const TOSCMethodFootprint& F, std::vector<std::string> Values = {}) {
        auto m = CreateOSCMethod();
        m->FromFootprint(F, Values);
        return m;
    }
    // A received method: decoded from the bytes of a sent one.
    static IPtr<IOSCMethod> Received(const TBytes& Bytes) {
        auto m = CreateOSCMethod();
        m->FromOSCBytes(Bytes, true);
        return m;
    }

    // The fields are in the order the tests use them: an address with one wildcard, one float tag,
    // the method name, a description, the argument name, two fields left empty, then the name
    // parameter's name and description.
    const TOSCMethodFootprint DMXCh{"/dmx/ch/*", "f", "DMX Channel Value", "Set one channel", "Value",
                                    "",          "",  "Channel",           "Channel number"};
};

// Flattens each argument into "tag:name", such as "i:n", so that a whole argument list can be
// compared with a single `ElementsAre`.
std::vector<std::string> Types(IOSCMethod* m) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < m->GetOSCParameterCount(); ++i)
        out.push_back(std::string(1, OSCTypeTag(m->getParameters(i)->GetParamType())) + ":" +
                      m->getParameters(i)->GetName());
    return out;
}

} // namespace

TEST_F(OSCMethodTest, FootprintsRepeatTagsAndShareTheirListEntries) {
    // "2i3f" expands to two ints and three floats. Names and visibility codes go by tag entry, not
    // by argument, so both ints share "n" and "m", and all three floats share "v" and "oh".
    auto m = Built({"/x", "2i3f", "", "", "n;v", "", "m;oh"});
    EXPECT_THAT(Types(m.get()), ElementsAre("i:n", "i:n", "f:v", "f:v", "f:v"));
    EXPECT_EQ(m->getParameters(0)->GetVisibility(), opvMandatory);
    EXPECT_EQ(m->getParameters(4)->GetVisibility(), opvOptionalHidden);

    // Without counts, each letter is its own entry, so "a" and "b" name only the first two ints
    // and the rest stay nameless. "ov" makes the first optional and visible, while "bogus" leaves
    // the second mandatory.
    m->FromFootprint({"/x", "iiiiiiib", "", "", "a;b", "", "ov;bogus"});
    EXPECT_THAT(Types(m.get()), ElementsAre("i:a", "i:b", "i:", "i:", "i:", "i:", "i:", "b:"));
    EXPECT_EQ(m->getParameters(0)->GetVisibility(), opvOptionalVisible);
    EXPECT_EQ(m->getParameters(1)->GetVisibility(), opvMandatory);

    // One entry with count 64 gives every argument the name "Ch". Lookup by name is case sensitive
    // and returns the first argument that carries it, which is index 0.
    m->FromFootprint({"/x", "64i", "", "", "Ch"});
    ASSERT_EQ(m->GetOSCParameterCount(), 64);
    EXPECT_EQ(m->getParameters(63)->GetName(), "Ch");
    EXPECT_EQ(m->getParametersS("Ch").get(), m->getParameters(0).get());
    EXPECT_FALSE(m->getParametersS("ch"));
    // Valid indexes run from 0 to 63, so 64 throws.
    EXPECT_THROW(m->getParameters(64), EListError);

    m->FromFootprint({"/x", "i-x0fs"}); // junk skipped, an explicit 0 creates none
    EXPECT_THAT(Types(m.get()), ElementsAre("i:", "s:"));
}

TEST_F(OSCMethodTest, AddressResolvesWithNameParameterValues) {
    auto m = Built(DMXCh);
    // The address wildcard "*" is the method's single name parameter.
    EXPECT_EQ(m->GetOSCNameParametersCountTx(), 1);
    EXPECT_EQ(m->getNameParametersNameTx(0), "Channel");
    EXPECT_EQ(m->getNameParametersDescriptionTx(0), "Channel number");
    // With no value set, the wildcard resolves to nothing and leaves the bare prefix.
    EXPECT_EQ(m->GetOSCMethodAddress(), "/dmx/ch/");
    m->setNameParametersValueTx(0, "12");
    EXPECT_EQ(m->GetOSCMethodAddress(), "/dmx/ch/12");
    EXPECT_EQ(m->GetOSCMethodAddressUnresolved(), "/dmx/ch/*");
    // Only index 0 exists.
    EXPECT_THROW(m->setNameParametersValueTx(1, "x"), EListError);

    auto two = Built({"/in?/out*/set", "", "", "", "", "", "", "In;Out"}, {"3", "7", "ignored"});
    EXPECT_EQ(two->GetOSCMethodAddress(), "/in3/out7/set");
    // An empty method name still leaves the ": " separator before the name-parameter pairs.
    EXPECT_EQ(two->ToString(), ": In=3 Out=7");
    // The decoded method has no pattern of its own. Reading the second wildcard against the given
    // pattern recovers "7" from "/in3/out7/set".
    EXPECT_EQ(Received(two->AsOSCBytes())->getNameParametersRx({"/in?/out*/set"}, 1), "7");
}

TEST_F(OSCMethodTest, NameParametersAreReadBackFromReceivedAddresses) {
    auto rx = CreateOSCMethod();
    rx->SetOSCMethodAddressUnresolved("/dmx/ch/12");
    // Index 1 has no wildcard to read, so it gives "".
    EXPECT_EQ(rx->getNameParametersRx(DMXCh, 0), "12");
    EXPECT_EQ(rx->getNameParametersRx(DMXCh, 1), "");
    rx->SetOSCMethodAddressUnresolved("/dmx/ch/12/extra");
    // The capture stops at the next "/", so trailing segments after the pattern leave "12"
    // unchanged.
    EXPECT_EQ(rx->getNameParametersRx(DMXCh, 0), "12");
    rx->SetOSCMethodAddressUnresolved("/dm"); // shorter than the pattern
    EXPECT_EQ(rx->getNameParametersRx(DMXCh, 0), "");

    // Decoding against a footprint keeps the pattern and captures the value.
    auto sent = Built(DMXCh, {"29"});
    sent->getParameters(0)->SetAsFloat(0.5f);
    auto m = CreateOSCMethod();
    // Decoding against a footprint keeps the footprint's pattern as the unresolved address, stores
    // the captured "29" as the name-parameter value, and takes the argument names from the
    // footprint.
    m->FromOSCBytes(sent->AsOSCBytes(), DMXCh);
    EXPECT_EQ(m->GetOSCMethodAddressUnresolved(), "/dmx/ch/*");
    EXPECT_EQ(m->getNameParametersValueTx(0), "29");
    EXPECT_EQ(m->GetOSCMethodAddress(), "/dmx/ch/29");
    EXPECT_EQ(m->getParameters(0)->GetName(), "Value");
    EXPECT_EQ(m->getParameters(0)->GetAsFloat(), 0.5f);
}

TEST_F(OSCMethodTest, AddressMatchingIsSymmetric) {
    struct Case {
        const char *A, *B;
        bool Match;
    };
    // Each pair is checked in both orders by the loop below, so a wildcard may sit on either side.
    const Case cases[] = {
        {"/dmx/ch/*", "/dmx/ch/12", true},
        {"/dmx/ch/*", "/dmx/ch/", true},
        {"/in*/setName", "/in3/setName", true},
        {"/*3/setName", "/in3/setName", true},
        {"/*4/setName", "/in3/setName", false},
        {"/dmx/set/ch", "/dmx/set/ch/array/4", false},
        {"*", "/dmx/set/ch/array/4", true},
        {"/a?c", "/abc", true},
        {"/a?c", "/abd", false},
        {"/a??", "/abc", false}, // a second "?" is literal
        {"/a??", "/ab?", true},
        {"/Dmx", "/dmx", false},
        {"/dmx", "/dmxx", false},
        {"/dmx/set/ch", "/dmx/set/ch", true},
        {"/dmx/set/ch", "/dmx/set/cx", false},
        {"/dmx/set/ch", "/dmx/sit/ch", false},
        {"", "", true},
        {"/**3/setName", "/in3/setName", true},
        {"/*n*/setName", "/in3/setName", true}, // what follows the first star's prefix is not read
        {"/*x*3/setName", "/in3/setName", false},
    };
    // A failing case prints both addresses in the order they were passed.
    for (const auto& c : cases) {
        EXPECT_EQ(OSCAddressesMatch(c.A, c.B), c.Match) << c.A << " " << c.B;
        EXPECT_EQ(OSCAddressesMatch(c.B, c.A), c.Match) << c.B << " " << c.A;
    }
    // A sender's address of 60 000 stars costs a loop, not a stack frame per star.
    const std::string stars = "/" + std::string(60000, '*');
    EXPECT_TRUE(OSCAddressesMatch(stars + "3", "/in3"));
    EXPECT_FALSE(OSCAddressesMatch("/in4", stars + "3"));
    // Both sides here hold a 60 000-star run, so star against star is also exercised at that
    // length.
    EXPECT_TRUE(OSCAddressesMatch("/in" + std::string(60000, '*'), stars));
}

TEST_F(OSCMethodTest, CompatibilityNeedsMatchingArguments) {
    auto rx = Built({"/dmx/ch/7", "f"});
    // The pattern matches "/dmx/ch/7" and the single float tag matches.
    EXPECT_TRUE(rx->IsCompatible(DMXCh));
    // An int tag counts as compatible with a float argument. A string tag does not, and neither
    // does a footprint with no arguments.
    EXPECT_TRUE(rx->IsCompatible({"/dmx/ch/*", "i"}));
    EXPECT_FALSE(rx->IsCompatible({"/dmx/ch/*", ""}));
    EXPECT_FALSE(rx->IsCompatible({"/dmx/ch/*", "s"}));
    EXPECT_FALSE(rx->IsCompatible({"/dmx/cx/*", "f"}));
    // A null footprint is never compatible.
    EXPECT_FALSE(rx->IsCompatible(nullptr));
}

TEST_F(OSCMethodTest, EncodesAndDecodesTheMessageLayout) {
    // The footprint has eight tags but seven visibility codes. The six "m" cover i, s, b, T, F and
    // I, "oh" hides the float, and the final int gets no code. "N" names the wildcard, which is
    // given the value "5".
    auto m = Built({"/t/*", "isbTFIfi", "", "", "", "", "m;m;m;m;m;m;oh", "N"}, {"5"});
    m->getParameters(0)->SetAsInt(-7);
    m->getParameters(1)->SetAsString("abcd");
    m->getParameters(2)->SetAsBlob({1, 2, 3, 4, 5});
    m->getParameters(3)->SetAsBool(true);
    m->getParameters(4)->SetAsBool(false);
    m->getParameters(5)->AsInfinitum();
    m->getParameters(6)->SetAsFloat(0.25f);
    // The unsigned maximum fills all 32 bits. It comes back as the signed int -1.
    m->getParameters(7)->SetAsUInt(4294967295u);
    TBytes bytes = m->AsOSCBytes();
    // The address "/t/5" plus its terminator pads to 8 bytes. The tag string ",isbTFIfi" is 9
    // characters plus a terminator, which pads to 12 bytes.
    TBytes head = {'/', 't', '/', '5', 0, 0, 0, 0, ',', 'i', 's', 'b', 'T', 'F', 'I', 'f', 'i', 0, 0, 0};
    EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + long(head.size())), head);
    EXPECT_EQ(bytes.size(), head.size() + 4 + 8 + 12 + 4 + 4);

    auto rx = Received(bytes);
    EXPECT_EQ(rx->GetOSCMethodAddressUnresolved(), "/t/5");
    // A received method has no pattern, so its resolved and unresolved addresses are the same.
    EXPECT_EQ(rx->GetOSCMethodAddress(), "/t/5");
    // Re-encoding the decoded method reproduces the original bytes exactly.
    EXPECT_EQ(rx->AsOSCBytes(), bytes);
    EXPECT_EQ(rx->getParameters(7)->GetParamType(), opInteger);
    EXPECT_EQ(rx->getParameters(7)->GetAsInt(), -1);
    EXPECT_TRUE(rx->IsCompatible(m.get()));
    EXPECT_EQ(rx->AsASCIIString('$'), "//t/5;isbTFIfi;-7;\"abcd\";\"$01$02$03$04$05\";0.25;-1;");
    // The sender's text leaves out the hidden float, in both its tag and its value, and prints the
    // unsigned value as 4294967295.
    EXPECT_EQ(m->AsASCIIString('$'), "//t/5;isbTFIi;-7;\"abcd\";\"$01$02$03$04$05\";4294967295;");

    // Re-decoding into a longer method drops the extra arguments; a missing tag string means none.
    rx->FromOSCBytes(TBytes{'/', 'q', 0, 0}, false);
    // Four address bytes with no tag string decode as a method with no arguments, replacing the
    // eight it had.
    EXPECT_EQ(rx->GetOSCParameterCount(), 0);
    EXPECT_EQ(rx->GetOSCMethodAddress(), "/q");

    auto invalid = CreateOSCMethod();
    invalid->OSCCreateParameter();
    // Encoding fails for the argument added without a type.
    EXPECT_THROW(invalid->AsOSCBytes(), foundation::Exception);
}

TEST_F(OSCMethodTest, MalformedBytesLeaveTheMethodAsItWas) {
    auto sent = Built({"/a", "is"});
    sent->getParameters(1)->SetAsAnsiString("hello");
    // The good message is 20 bytes: "/a" padded to 4, ",is" padded to 4, an int of 4, and "hello"
    // padded to 8.
    TBytes good = sent->AsOSCBytes();
    auto m = Received(good);
    // Every proper prefix is tried, from the empty one up to 19 bytes.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        TBytes part(good.begin(), good.begin() + long(cut));
        if (cut == 4) continue; // the address alone is a whole message without arguments
        EXPECT_THROW(m->FromOSCBytes(part, false), EOSCMalformed) << cut;
        // Decoding is all or nothing: after each failed attempt, the method still encodes the last
        // good message.
        EXPECT_EQ(m->AsOSCBytes(), good) << cut;
    }

    // A received p, like an unknown tag, creates an argument that holds nothing and reads nothing.
    TBytes withP = {'/', 'a', 0, 0, ',', 'p', 'i', 0, 0, 0, 0, 9};
    // The tag string ",pi" plus terminator is 4 bytes. The remaining bytes 0,0,0,9 form the
    // big-endian int 9, which shows that "p" consumed no data.
    auto rx = Received(withP);
    ASSERT_EQ(rx->GetOSCParameterCount(), 2);
    EXPECT_EQ(rx->getParameters(0)->GetParamType(), opInvalid);
    EXPECT_EQ(rx->getParameters(0)->GetAsPointer(), 0u);
    EXPECT_EQ(rx->getParameters(1)->GetAsInt(), 9);
}

TEST_F(OSCMethodTest, DecodePacketDropsBadMessagesAndKeepsTheRest) {
    TBytes a = Built({"/a", ""})->AsOSCBytes(), b = Built({"/b", ""})->AsOSCBytes();
    // "cut" declares an int but supplies only 1 of its 4 bytes. "noAddress" has an empty address.
    TBytes cut = {'/', 'c', 0, 0, ',', 'i', 0, 0, 1}, noAddress = {0, 0, 0, 0};
    // Bundle 1 holds the two bad messages between "/a" and a nested bundle 2, so decoding must
    // skip the bad messages and still descend into the nested bundle.
    TBytes packet = OSCBundleBytes(1, {a, cut, noAddress, OSCBundleBytes(2, {b})});
    std::vector<std::string> got;
    // The callback runs once for each message that decodes, in packet order.
    OSCDecodePacket(packet.data(), packet.size(),
                    [&](IOSCMethod* m) { got.push_back(m->GetOSCMethodAddress()); });
    EXPECT_THAT(got, ElementsAre("/a", "/b"));

    got.clear();
    // A null buffer of length zero yields no callback.
    OSCDecodePacket(nullptr, 0, [&](IOSCMethod* m) { got.push_back(m->GetOSCMethodAddress()); });
    EXPECT_TRUE(got.empty());
}

TEST_F(OSCMethodTest, TextForms) {
    auto m = Built(DMXCh, {"5"});
    m->getParameters(0)->SetAsFloat(0.5f);
    // The method name comes first, then the name parameters, then the arguments, as name=value
    // pairs with floats printed to two decimals.
    EXPECT_EQ(m->ToString(), "DMX Channel Value: Channel=5 Value=0.50");
    // A hidden argument appears neither in the summary nor in the text form below.
    m->OSCCreateParameter(opInteger)->SetVisibility(opvOptionalHidden);
    EXPECT_EQ(m->ToString(), "DMX Channel Value: Channel=5 Value=0.50");
    EXPECT_EQ(m->AsASCIIString('$'), "//dmx/ch/5;f;0.50;");
    m->DeleteHiddenParameters();
    // Only the hidden int is removed, leaving the float.
    EXPECT_EQ(m->GetOSCParameterCount(), 1);
    // With no name parameters and no arguments, the summary is the method name alone.
    EXPECT_EQ(Built({"/x", "", "Plain"})->ToString(), "Plain");
}

TEST_F(OSCMethodTest, ParametersTakeTheSolverAndCanBeRemoved) {
    // The int serves only as an address to compare the solver pointer against.
    int solver = 0;
    auto m = Built({"/x", "ii"});
    m->SetSolver(&solver);
    // Setting the solver on the method passes it to the arguments that already exist.
    EXPECT_EQ(m->getParameters(1)->GetSolver(), &solver);
    auto p = m->OSCCreateParameter(opFloat);
    // Arguments created afterwards inherit the same solver.
    EXPECT_EQ(p->GetSolver(), &solver);
    // A float's raw content is its 4 bytes.
    EXPECT_EQ(p->GetAsBlob().size(), 4u);
    m->OSCDestroyParameter(m->getParameters(0).get());
    m->OSCDestroyParameter(p.get());
    m->OSCDestroyParameter(p.get()); // not there any more
    // Of the two ints and the float, only the second int remains.
    EXPECT_EQ(m->GetOSCParameterCount(), 1);
    // With one argument left, index 1 is out of range.
    EXPECT_THROW(m->OSCDestroyParameter(1), EListError);
    m->OSCDestroyParameter(0);
    EXPECT_EQ(m->GetOSCParameterCount(), 0);
}

TEST_F(OSCMethodTest, ReceiversKeepTheFirstOfCompatibleMethods) {
    auto r = CreateOSCMethodReceiverDefault();
    std::vector<std::string> log;
    r->AddOSCMethod(DMXCh,
                    [&](IOSCServer*, IOSCMethod* m) { log.push_back("first " + m->GetOSCMethodAddress()); });
    // A second method whose footprint matches one already present is not added, so its callback
    // never runs.
    r->AddOSCMethod(DMXCh, [&](IOSCServer*, IOSCMethod*) { log.push_back("second"); });
    // A null callback makes calls for this method fall through to the receiver's default callback.
    r->AddOSCMethod(TOSCMethodFootprint{"/dmx/master", "i"}, nullptr);
    r->SetOnCallBack(
        [&](IOSCServer*, IOSCMethod* m) { log.push_back("default " + m->GetOSCMethodAddress()); });
    ASSERT_EQ(r->GetOSCMethodCount(), 2);
    // Methods added to a receiver start with local feedback off.
    EXPECT_FALSE(r->getOSCMethod(0)->GetLocalFeedback());

    auto ch = Built({"/dmx/ch/3", "i"}), master = Built({"/dmx/master", "f"}), other = Built({"/other", ""});
    for (auto* m : {ch.get(), master.get(), other.get()})
        OSCDispatch(nullptr, r.get(), m);
    // The float "/dmx/master" is compatible with the int entry, and because that entry has no
    // callback the default one runs. "/other" matches nothing, and nothing is logged for it.
    EXPECT_THAT(log, ElementsAre("first /dmx/ch/3", "default /dmx/master"));

    // A callback that throws does not stop dispatch; one that empties its own receiver is safe.
    log.clear();
    // "/*" is one segment: it does not catch deeper addresses.
    r->AddOSCMethod(TOSCMethodFootprint{"/*", "i"},
                    [&](IOSCServer*, IOSCMethod*) { log.push_back("catch-all"); });
    auto thrower = CreateOSCMethodReceiverDefault();
    thrower->AddOSCMethod(TOSCMethodFootprint{"/dmx/ch/*", "i"}, [&](IOSCServer*, IOSCMethod*) {
        // Deleting with "*" and "i" removes every entry compatible with it. The string entry stays
        // because "s" is not compatible with "i".
        thrower->DeleteOSCMethod(TOSCMethodFootprint{"*", "i"});
        throw std::runtime_error("boom");
    });
    thrower->AddOSCMethod(TOSCMethodFootprint{"/dmx/c?/3", "s"},
                          [&](IOSCServer*, IOSCMethod*) { log.push_back("x"); });
    // The throw does not escape `OSCDispatch`, which returns normally.
    OSCDispatch(nullptr, thrower.get(), ch.get());
    // The deletion made inside the callback took effect even though the callback then threw.
    EXPECT_EQ(thrower->GetOSCMethodCount(), 1);
    OSCDispatch(nullptr, r.get(), ch.get());
    EXPECT_THAT(log, ElementsAre("first /dmx/ch/3"));

    r->DeleteOSCMethod(TOSCMethodFootprint{"/dmx/ch/9", "f"});
    EXPECT_EQ(r->GetOSCMethodCount(), 2);
    // The remaining entries keep their order, so "/dmx/master" moves to the front.
    EXPECT_EQ(r->getOSCMethod(0)->GetOSCMethodAddressUnresolved(), "/dmx/master");
    // With two entries left, index 2 is out of range.
    EXPECT_THROW(r->getOSCMethod(2), EListError);
}
