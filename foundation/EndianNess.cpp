/*
 * The record encoder's out-of-line parts: the reader's error, the writer's growth, string fields,
 * stream load and save, and byte reversal. A save builds its bytes in a separate block and then
 * writes it; a load reads in place or from a copy, then leaves the stream just past the consumed
 * bytes, also on failure.
 */
#include "foundation/EndianNess.h"

#include <algorithm>
#include <cstring>

#include "foundation/Cp1252.h"

namespace foundation {

namespace endianness_detail {

void ReadError() {
    throw Exception("Stream read error");
}

} // namespace endianness_detail

void TEndianWriter::Extend(size_t Count) {
    // Doubling keeps growth cheap: with FLen 10, Count 8 and 64 bytes held, the block becomes
    // max(18, 128, 64) = 128.
    FOut.resize(std::max({FLen + Count, FOut.size() * 2, size_t(64)}));
}

void TEndianWriter::String(const std::string& Text, int32_t MaxLen) {
    std::string bytes = Utf8ToCp1252(Text);
    // Without a mark the width is one more than the text, so the untouched last byte is the
    // terminator; "Hello!!" under mark 6 keeps only six bytes.
    size_t width = MaxLen < 0 ? bytes.size() + 1 : size_t(MaxLen);
    uint8_t* at = Grow(width); // the rest of a marked field and the terminator are zero
    if (size_t n = std::min(bytes.size(), width)) std::memcpy(at, bytes.data(), n);
}

std::string TEndianReader::String(int32_t MaxLen) {
    if (MaxLen >= 0) return Cp1252FieldToUtf8(Take(size_t(MaxLen)), size_t(MaxLen));
    // Consumes the terminator too; with no zero byte left this is a read error.
    const size_t len = UntilZero();
    return Cp1252ToUtf8(Take(len + 1), len);
}

namespace {

// The outermost record names the field that failed, whatever failed inside it.
void SaveOutermost(TEndianNess& Record, TEndianWriter& W) {
    // SaveOne sets current before each field, so after a throw it names the failing field; nested
    // records use their own variable.
    const char* current = nullptr;
    try {
        Record.SaveFields(W, current);
    } catch (const std::exception&) {
        throw Exception(std::string("Error on Field: ") + (current ? current : ""));
    }
}

} // namespace

void TEndianNess::SaveToStream(TStream& S, TEndianNessType AEndian) {
    fEndian = AEndian;
    TBytes out;
    try {
        // The stream position is the origin so padding matches where the block lands; the writer
        // is gone before the handler runs, so out holds only the written bytes.
        TEndianWriter w(out, size_t(S.GetPosition()), AEndian);
        SaveOutermost(*this, w);
    } catch (...) {
        S.Write(out);
        throw;
    }
    S.Write(out);
}

void TEndianNess::SaveToStream(TBytes& ABuffer, TEndianNessType AEndian) {
    fEndian = AEndian;
    TBytes out;
    {
        TEndianWriter w(out, 0, AEndian);
        SaveOutermost(*this, w);
    }
    ABuffer = std::move(out);
}

void TEndianNess::LoadFromStream(TStream& S, TEndianNessType AEndian) {
    int64_t size = S.GetSize();
    // A position past the end leaves zero bytes to read.
    auto start = size_t(std::clamp<int64_t>(S.GetPosition(), 0, size));
    size_t left = size_t(size) - start;
    TBytes copy;
    const uint8_t* data;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&S)) {
        data = memory->Bytes().data() + start;
    } else {
        copy.resize(left);
        // A short read shrinks the data to what arrived.
        left = S.Read(copy.data(), left);
        data = copy.data();
    }
    TEndianReader r(data, left, start, AEndian);
    try {
        LoadFields(r);
    } catch (...) {
        S.SetPosition(int64_t(start + r.Position()));
        throw;
    }
    S.SetPosition(int64_t(start + r.Position()));
}

void TEndianNess::endianChange(const void* BufInput, void* BufOutput, size_t ASize) {
    auto* in = static_cast<const uint8_t*>(BufInput);
    auto* out = static_cast<uint8_t*>(BufOutput);
    auto inAt = reinterpret_cast<uintptr_t>(in), outAt = reinterpret_cast<uintptr_t>(out);
    if (ASize == 0) return;
    // Equal addresses reverse in place; 01 02 03 04 becomes 04 03 02 01.
    if (inAt == outAt) {
        std::reverse(out, out + ASize);
    } else if (inAt < outAt + ASize && outAt < inAt + ASize) {
        TBytes source(in, in + ASize); // overlapping: the source must be read before it is overwritten
        std::reverse_copy(source.begin(), source.end(), out);
    } else {
        std::reverse_copy(in, in + ASize, out);
    }
}

} // namespace foundation
