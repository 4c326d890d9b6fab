#include "foundation/EndianNess.h"

#include <algorithm>
#include <cstring>

#include "foundation/Cp1252.h"

namespace foundation {

namespace {

// A plain value of N bytes sits at a multiple of 4 when N is one, else of 2 when N is even.
size_t PaddingBefore(size_t At, size_t N) {
    size_t align = N % 4 == 0 ? 4 : N % 2 == 0 ? 2 : 1;
    return (align - At % align) % align;
}

[[noreturn]] void ReadError() {
    throw Exception("Stream read error");
}

} // namespace

void TEndianWriter::Plain(const void* Value, size_t N) {
    size_t at = FOut.size();
    size_t pad = PaddingBefore(FOrigin + at, N);
    FOut.resize(at + pad + N); // the padding bytes are zero
    auto* src = static_cast<const uint8_t*>(Value);
    uint8_t* dst = FOut.data() + at + pad;
    if (FOrder == enBigEndian)
        std::reverse_copy(src, src + N, dst);
    else
        std::memcpy(dst, src, N);
}

void TEndianWriter::String(const std::string& Text, int32_t MaxLen) {
    std::string bytes = Utf8ToCp1252(Text);
    if (MaxLen < 0) {
        FOut.insert(FOut.end(), bytes.begin(), bytes.end());
        FOut.push_back(0);
        return;
    }
    size_t n = std::min(bytes.size(), size_t(MaxLen));
    FOut.insert(FOut.end(), bytes.begin(), bytes.begin() + ptrdiff_t(n));
    FOut.resize(FOut.size() + (size_t(MaxLen) - n), 0);
}

void TEndianReader::Plain(void* Value, size_t N) {
    size_t pad = PaddingBefore(FOrigin + FPos, N);
    if (pad > FSize - FPos || N > FSize - FPos - pad) ReadError();
    const uint8_t* src = FData + FPos + pad;
    auto* dst = static_cast<uint8_t*>(Value);
    if (FOrder == enBigEndian)
        std::reverse_copy(src, src + N, dst);
    else
        std::memcpy(dst, src, N);
    FPos += pad + N;
}

std::string TEndianReader::String(int32_t MaxLen) {
    const uint8_t* at = FData + FPos;
    size_t left = FSize - FPos;
    if (MaxLen >= 0) {
        if (size_t(MaxLen) > left) ReadError();
        FPos += size_t(MaxLen);
        return Cp1252FieldToUtf8(at, size_t(MaxLen));
    }
    auto* zero = left ? static_cast<const uint8_t*>(std::memchr(at, 0, left)) : nullptr;
    if (!zero) ReadError();
    FPos += size_t(zero - at) + 1;
    return Cp1252ToUtf8(at, size_t(zero - at));
}

TFieldList::TFieldList(const TFieldList& Base, std::initializer_list<TFieldDesc> Own) : FItems(Base.FItems) {
    for (const auto& f : Own)
        if (!f.NotIncluded) FItems.push_back(f);
}

const TFieldList& TEndianNess::ClassFields() {
    static const TFieldList none;
    return none;
}

void TEndianNess::SaveFields(TEndianWriter& W) {
    fEndian = W.Order();
    for (const auto& f : Fields().Items())
        f.Save(*this, W, f.MaxLen);
}

void TEndianNess::LoadFields(TEndianReader& R) {
    fEndian = R.Order();
    for (const auto& f : Fields().Items())
        f.Load(*this, R, f.MaxLen);
}

namespace {

// The outermost record names the field that failed, whatever failed inside it.
void SaveOutermost(TEndianNess& Record, TEndianWriter& W) {
    const TFieldDesc* current = nullptr;
    try {
        for (const auto& f : Record.Fields().Items()) {
            current = &f;
            f.Save(Record, W, f.MaxLen);
        }
    } catch (const std::exception&) {
        throw Exception(std::string("Error on Field: ") + (current ? current->Name : ""));
    }
}

} // namespace

void TEndianNess::SaveToStream(TStream& S, TEndianNessType AEndian) {
    fEndian = AEndian;
    TBytes out;
    TEndianWriter w(out, size_t(S.GetPosition()), AEndian);
    try {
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
    out.reserve(ABuffer.capacity());
    TEndianWriter w(out, 0, AEndian);
    SaveOutermost(*this, w);
    ABuffer = std::move(out);
}

void TEndianNess::LoadFromStream(const uint8_t* ABuffer, size_t ASize, TEndianNessType AEndian) {
    TEndianReader r(ABuffer, ASize, 0, AEndian);
    LoadFields(r);
}

void TEndianNess::LoadFromStream(TStream& S, TEndianNessType AEndian) {
    int64_t size = S.GetSize();
    auto start = size_t(std::clamp<int64_t>(S.GetPosition(), 0, size));
    size_t left = size_t(size) - start;
    TBytes copy;
    const uint8_t* data;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&S)) {
        data = memory->Bytes().data() + start;
    } else {
        copy.resize(left);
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
