/*
 * Turns outgoing TMsg lists into datagrams and reads incoming arguments that liblo decoded. Encode
 * builds a liblo message per TMsg with ToLo. A single message goes out bare; two or more are
 * packed greedily into "immediate" bundles. The running size of each bundle is tracked so it stays
 * within maxDatagram. Each TDatagram records which messages it carries. TArgs reads arguments by
 * copying them out of liblo's buffer, accepting several numeric type tags for a number.
 */
#include "tools/pxsim/Wire.h"

#include <cstring>

namespace pxsim {

namespace {

lo_message ToLo(const TMsg& m) {
    lo_message lm = lo_message_new();
    for (const auto& a : m.Args) {
        switch (a.Type) {
        case 'i':
            lo_message_add_int32(lm, a.I);
            break;
        case 'f':
            lo_message_add_float(lm, a.F);
            break;
        case 's':
            lo_message_add_string(lm, a.S.c_str());
            break;
        case 'T':
            lo_message_add_true(lm);
            break;
        case 'F':
            lo_message_add_false(lm);
            break;
        default: {
            // Every type tag other than i, f, s, T and F is sent as a blob built from B.
            lo_blob b = lo_blob_new(int32_t(a.B.size()), a.B.data());
            lo_message_add_blob(lm, b);
            lo_blob_free(b); // the message keeps its own copy
            break;
        }
        }
    }
    return lm;
}

std::vector<uint8_t> Serialise(lo_message m, const char* path) {
    // The buffer is sized from lo_message_length, then trimmed to the size the serialiser reports.
    std::vector<uint8_t> out(lo_message_length(m, path));
    size_t size = out.size();
    lo_message_serialise(m, path, out.data(), &size);
    out.resize(size);
    return out;
}

std::vector<uint8_t> Serialise(lo_bundle b) {
    std::vector<uint8_t> out(lo_bundle_length(b));
    size_t size = out.size();
    lo_bundle_serialise(b, out.data(), &size);
    out.resize(size);
    return out;
}

} // namespace

std::vector<TDatagram> Encode(const std::vector<TMsg>& msgs, size_t maxDatagram) {
    std::vector<TDatagram> out;
    // A single message travels without a bundle; an empty list skips the loop below and yields no
    // datagrams.
    if (msgs.size() == 1) {
        lo_message m = ToLo(msgs[0]);
        out.push_back({Serialise(m, msgs[0].Path.c_str()), 0, 1});
        lo_message_free(m);
        return out;
    }
    constexpr size_t header = 16; // "#bundle", NUL and the time tag
    size_t k = 0;
    while (k < msgs.size()) {
        lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
        size_t size = header;
        size_t count = 0;
        while (k < msgs.size()) {
            lo_message m = ToLo(msgs[k]);
            // An element is a 4-byte size prefix plus the message: with 1400 bytes and 400-byte
            // messages, sizes grow 420, 824, 1228, and the fourth (1632) opens a new bundle.
            const size_t element = 4 + lo_message_length(m, msgs[k].Path.c_str());
            // The count test puts at least one message in each bundle, so an oversized message
            // goes alone and k always advances.
            if (count > 0 && size + element > maxDatagram) {
                // The refused message never joined the bundle, so it is freed here and rebuilt for
                // the next bundle.
                lo_message_free(m);
                break;
            }
            lo_bundle_add_message(b, msgs[k].Path.c_str(), m);
            size += element;
            ++count;
            ++k;
        }
        // The messages just added run from k - count up to k - 1.
        out.push_back({Serialise(b), k - count, count});
        // Freeing recursively also frees the messages added to the bundle.
        lo_bundle_free_recursive(b);
    }
    return out;
}

// liblo leaves its arguments where they lie in the datagram, 4-byte aligned, while lo_arg is a
// union with 8-byte members: read them by copying, never through the union.
template <class T> static T Read(const lo_arg* a) {
    T v;
    std::memcpy(&v, a, sizeof v);
    return v;
}

bool TArgs::Number(int i, double& out) const {
    if (i < 0 || i >= Argc) return false;
    switch (Types[i]) {
    case 'i':
        out = Read<int32_t>(Argv[i]);
        return true;
    case 'h':
        // A 64-bit integer above 2^53 loses precision as a double.
        out = double(Read<int64_t>(Argv[i]));
        return true;
    case 'f':
        out = Read<float>(Argv[i]);
        return true;
    case 'd':
        out = Read<double>(Argv[i]);
        return true;
    // True and false read as 1 and 0, so a boolean works wherever a number is expected.
    case 'T':
        out = 1;
        return true;
    case 'F':
        out = 0;
        return true;
    default:
        return false;
    }
}

bool TArgs::String(int i, std::string& out) const {
    if (i < 0 || i >= Argc || (Types[i] != 's' && Types[i] != 'S')) return false;
    // The text starts where the argument does (never through the union, see Read); liblo checked
    // its terminating NUL when it took the message apart.
    out = reinterpret_cast<const char*>(Argv[i]);
    return true;
}

bool TArgs::Blob(int i, const uint8_t*& data, size_t& size) const {
    if (i < 0 || i >= Argc || Types[i] != 'b') return false;
    auto blob = reinterpret_cast<lo_blob>(Argv[i]);
    const int32_t n = lo_blob_datasize(blob);
    // A negative data size is refused rather than turned into a huge size_t.
    if (n < 0) return false;
    size = size_t(n);
    data = static_cast<const uint8_t*>(lo_blob_dataptr(blob));
    return true;
}

} // namespace pxsim
