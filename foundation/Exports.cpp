/*
 * Exposes the foundation CRC, double-splitting and hex conversion routines with C linkage, for
 * callers that pass raw pointers and wide-character file names. StreamOf copies each caller buffer
 * into a memory stream before a stream routine reads it. Guarded turns any std::exception into a
 * fixed failure result of 0 or false, so errors reach those callers as plain values.
 */
#include "foundation/Exports.h"

#include <algorithm>
#include <exception>
#include <string>

#include "foundation/ByteHelpers.h"
#include "foundation/CRC.h"
#include "foundation/WideText.h"

namespace {

using foundation::TBytes;
using foundation::TMemoryStream;

using foundation::WideToUtf8;

TMemoryStream StreamOf(const uint8_t* Data, int64_t Size) {
    // A null pointer or a size of zero or less gives an empty stream, and the buffer is not read.
    if (!Data || Size <= 0) return TMemoryStream();
    return TMemoryStream(TBytes(Data, Data + Size));
}

// Fn is called once. Any error derived from std::exception becomes Failure, whose type also sets
// the return type.
template <class F, class R> R Guarded(R Failure, F&& Fn) {
    try {
        return Fn();
    } catch (const std::exception&) {
        return Failure;
    }
}

} // namespace

extern "C" {

uint8_t genCRC8(const uint8_t* Data, int32_t Count) {
    return foundation::genCRC8(Data, Count);
}

uint8_t getCRC8array(const uint8_t* Arr, int32_t ArrLength, int32_t Count) {
    // Without an array the result is the CRC of no bytes. Otherwise Count is clamped to the array
    // length, so ArrLength 4 with Count 10 covers 4 bytes.
    if (!Arr || ArrLength <= 0) return foundation::genCRC8(nullptr, 0);
    return foundation::genCRC8(Arr, Count < ArrLength ? Count : ArrLength);
}

uint32_t FileCRC32(const wchar_t* FileName) {
    // The wide name is converted inside the guard, so a conversion that raises also yields 0.
    return Guarded(0u, [&] { return foundation::FileCRC32(WideToUtf8(FileName)); });
}

uint32_t FileCRC32Stream(const uint8_t* Data, int64_t Size) {
    return Guarded(0u, [&] {
        auto s = StreamOf(Data, Size);
        return foundation::FileCRC32Stream(s);
    });
}

uint32_t FileCRC32PBP(const wchar_t* FileName, int32_t PageSize) {
    return Guarded(0u, [&] { return foundation::FileCRC32PBP(WideToUtf8(FileName), PageSize); });
}

uint32_t FileCRC32PBPStream(const uint8_t* Data, int64_t Size, int32_t PageSize) {
    return Guarded(0u, [&] {
        auto s = StreamOf(Data, Size);
        return foundation::FileCRC32PBPStream(s, PageSize);
    });
}

uint8_t FileCRC8PBP(const wchar_t* FileName, int32_t PageSize) {
    return Guarded(uint8_t(0), [&] { return foundation::FileCRC8PBP(WideToUtf8(FileName), PageSize); });
}

uint8_t FileCRC8PBPStream(const uint8_t* Data, int64_t Size, int32_t PageSize) {
    return Guarded(uint8_t(0), [&] {
        auto s = StreamOf(Data, Size);
        return foundation::FileCRC8PBPStream(s, PageSize);
    });
}

uint8_t FileCRC8PBPStreamBounds(const uint8_t* Data, int64_t Size, int32_t PageSize, int64_t First,
                                int64_t Last) {
    return Guarded(uint8_t(0), [&] {
        auto s = StreamOf(Data, Size);
        return foundation::FileCRC8PBPStreamBounds(s, PageSize, First, Last);
    });
}

bool checkCRC(const wchar_t* FileName, int64_t Position, bool PerPage, int32_t PageSize) {
    return Guarded(false,
                   [&] { return foundation::checkCRC(WideToUtf8(FileName), Position, PerPage, PageSize); });
}

// Works on a copy, so the caller's bytes are never touched, not even for a moment.
bool checkCRCStream(const uint8_t* Data, int64_t Size, int64_t Position, bool PerPage, int32_t PageSize) {
    return Guarded(false, [&] {
        auto s = StreamOf(Data, Size);
        return foundation::checkCRCStream(s, Position, PerPage, PageSize);
    });
}

void DoubleWordToLongWord(const double* Value, uint32_t* High, uint32_t* Low) {
    // Nothing is written unless all three pointers are given.
    if (!Value || !High || !Low) return;
    foundation::DoubleWordToLongWord(*Value, *High, *Low);
}

void LongWordToDoubleWord(double* Value, uint32_t High, uint32_t Low) {
    if (Value) foundation::LongWordToDoubleWord(*Value, High, Low);
}

int32_t StrToBin(uint8_t* Buffer, const wchar_t* Text, int32_t BufSize) {
    if (!Buffer || !Text || BufSize <= 0) return 0;
    // Only ASCII can be a hex digit; anything else ends the conversion like any other non-digit.
    std::string narrow;
    for (const wchar_t* p = Text; *p && uint32_t(*p) < 0x80; ++p)
        narrow += char(*p);
    return Guarded(0, [&] { return foundation::StrToBin(Buffer, narrow, BufSize); });
}

int32_t BinToStr(const uint8_t* Buffer, int32_t BufSize, wchar_t* Text, int32_t TextCapacity) {
    // A failed conversion leaves the text empty, and that empty text is still passed to
    // CopyToCaller. Widening byte by byte keeps the hex digits intact because they are ASCII.
    std::string hex = Guarded(std::string(), [&] { return foundation::BinToStr(Buffer, BufSize); });
    return foundation::CopyToCaller(std::wstring(hex.begin(), hex.end()), Text, TextCapacity);
}
}
