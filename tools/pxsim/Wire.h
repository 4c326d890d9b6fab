// OSC on the wire, through liblo: what pxsim sends is encoded here, and the conversations read the
// arguments liblo decoded with TArgs, which accepts any numeric type where a number is expected.
#pragma once

#include <lo/lo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pxsim/Message.h"

namespace pxsim {

struct TDatagram {
    std::vector<uint8_t> Bytes;
    size_t First = 0; // the messages it carries: msgs[First] to msgs[First + Count - 1]
    size_t Count = 0;
};

// One datagram per message when there is one, else bundles (time tag "immediately") of at most
// maxDatagram bytes each; a message that alone exceeds the limit travels on its own.
std::vector<TDatagram> Encode(const std::vector<TMsg>& msgs, size_t maxDatagram = 1400);

struct TArgs {
    const char* Types;
    lo_arg** Argv;
    int Argc;

    // i, h, f, d, T and F read as numbers; false for a missing or other argument.
    bool Number(int i, double& out) const;
    bool Blob(int i, const uint8_t*& data, size_t& size) const;
    bool String(int i, std::string& out) const; // s or S
};

} // namespace pxsim
