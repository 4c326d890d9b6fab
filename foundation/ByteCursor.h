// Reading bytes it does not own, with every read checked against the bytes left: the one reading
// under the OSC decoder, the DNS message parser and the binary records. A read that would pass the
// end calls the reader's own handler, which raises that reader's error, and moves nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/Exceptions.h"

namespace foundation {

class TByteCursor {
public:
    // Raises the reader's error for a read past the end; it never returns.
    using TShortRead = void (*)();

    TByteCursor(const uint8_t* Data, size_t Size, TShortRead OnShort)
        : FData(Data), FSize(Size), FOnShort(OnShort) {}

    size_t Position() const { return FPos; }
    size_t Remaining() const { return FSize - FPos; }
    bool AtEnd() const { return FPos == FSize; }
    void Need(size_t N) const {
        if (N > Remaining()) Short();
    }

    // Numbers in network order (most significant byte first).
    uint8_t U8() { return *Take(1); }
    uint16_t U16() {
        const uint8_t* p = Take(2);
        return uint16_t(p[0] << 8 | p[1]);
    }
    uint32_t U32() {
        const uint8_t* p = Take(4);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    uint64_t U64() {
        Need(8);
        const uint64_t hi = U32();
        return hi << 32 | U32();
    }
    // N bytes where they stand (valid as long as the data is); the position moves past them.
    const uint8_t* Take(size_t N) {
        Need(N);
        const uint8_t* at = FData + FPos;
        FPos += N;
        return at;
    }
    void Skip(size_t N) { Take(N); }
    // How many bytes stand before the next zero byte; a read past the end when none is left.
    size_t UntilZero() const {
        const void* zero = Remaining() ? std::memchr(FData + FPos, 0, Remaining()) : nullptr;
        if (!zero) Short();
        return size_t(static_cast<const uint8_t*>(zero) - (FData + FPos));
    }

protected:
    [[noreturn]] void Short() const {
        FOnShort();
        throw Exception("Read past the end of the data"); // a handler that returned after all
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;

private:
    TShortRead FOnShort;
};

} // namespace foundation
