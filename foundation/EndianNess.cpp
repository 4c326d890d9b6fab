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

std::string TEndianReader::String(int32_t MaxLen) {
    const uint8_t* at = FData + FPos;
    size_t left = FSize - FPos;
    if (MaxLen >= 0) {
        if (size_t(MaxLen) > left) endianness_detail::ReadError();
        FPos += size_t(MaxLen);
        return Cp1252FieldToUtf8(at, size_t(MaxLen));
    }
    auto* zero = left ? static_cast<const uint8_t*>(std::memchr(at, 0, left)) : nullptr;
    if (!zero) endianness_detail::ReadError();
    FPos += size_t(zero - at) + 1;
    return Cp1252ToUtf8(at, size_t(zero - at));
}

TFieldList::TFieldList(const TFieldList& Base, std::initializer_list<TFieldDesc> Own) : FItems(Base.FItems) {
    for (auto f : Own) {
        if (f.NotIncluded) continue;
        if (f.Kind != fkOther) f.Offset = f.Locate();
        FItems.push_back(f);
    }
}

const TFieldList& TEndianNess::ClassFields() {
    static const TFieldList none;
    return none;
}

namespace {

// Plain values and byte arrays are the bulk of every packet; they are copied here without a call.
inline void SaveField(TEndianNess& Record, const TFieldDesc& F, TEndianWriter& W) {
    auto* at = reinterpret_cast<const uint8_t*>(&Record) + F.Offset;
    if (F.Kind == fkPlain) {
        switch (F.Width) {
        case 1:
            return W.Plain<1>(at);
        case 2:
            return W.Plain<2>(at);
        case 4:
            return W.Plain<4>(at);
        case 8:
            return W.Plain<8>(at);
        }
    } else if (F.Kind == fkBytes) {
        return W.Bytes(at, F.Width);
    }
    F.Save(Record, W, F.MaxLen);
}

inline void LoadField(TEndianNess& Record, const TFieldDesc& F, TEndianReader& R) {
    auto* at = reinterpret_cast<uint8_t*>(&Record) + F.Offset;
    if (F.Kind == fkPlain) {
        switch (F.Width) {
        case 1:
            return R.Plain<1>(at);
        case 2:
            return R.Plain<2>(at);
        case 4:
            return R.Plain<4>(at);
        case 8:
            return R.Plain<8>(at);
        }
    } else if (F.Kind == fkBytes) {
        return R.Bytes(at, F.Width);
    }
    F.Load(Record, R, F.MaxLen);
}

} // namespace

void TEndianNess::SaveFields(TEndianWriter& W) {
    fEndian = W.Order();
    for (const auto& f : Fields().Items())
        SaveField(*this, f, W);
}

void TEndianNess::LoadFields(TEndianReader& R) {
    fEndian = R.Order();
    for (const auto& f : Fields().Items())
        LoadField(*this, f, R);
}

namespace {

// The outermost record names the field that failed, whatever failed inside it.
void SaveOutermost(TEndianNess& Record, TEndianWriter& W) {
    const TFieldDesc* current = nullptr;
    try {
        for (const auto& f : Record.Fields().Items()) {
            current = &f;
            SaveField(Record, f, W);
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
