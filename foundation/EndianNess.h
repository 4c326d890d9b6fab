// Records that encode to a flat block of bytes in either byte order: the packets of the older
// controllers' binary protocol. A record class lists its fields once, in a table of descriptors;
// encoding, decoding and the record's fixed size follow from that table alone.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "foundation/ByteCursor.h"
#include "foundation/Exceptions.h"
#include "foundation/Streams.h"

namespace foundation {

// Plain values are copied from memory as they stand and reversed for big-endian order.
static_assert(std::endian::native == std::endian::little, "the record layout assumes a little-endian host");

enum TEndianNessType : uint8_t { enLittleEndian = 0, enBigEndian = 1 };

// The marks a field descriptor may carry.
class EndianNessAttribute {};

// On an array, the element count (it must match the std::array); on a string, the exact bytes.
class ENMaxLenAttribute : public EndianNessAttribute {
public:
    constexpr explicit ENMaxLenAttribute(int32_t AMaxLen) : FMaxLen(AMaxLen) {}
    int32_t FMaxLen;
};

// Data kept beside the record (a packet's payload) that load, save and size pass by.
class ENNotIncludePropAttribute : public EndianNessAttribute {};

namespace endianness_detail {

// A plain value of N bytes sits at a multiple of 4 when N is one, else of 2 when N is even.
template <size_t N> constexpr size_t PaddingBefore(size_t At) {
    constexpr size_t align = N % 4 == 0 ? 4 : N % 2 == 0 ? 2 : 1;
    return (align - At % align) % align;
}

template <size_t N> void CopyInOrder(const uint8_t* From, uint8_t* To, TEndianNessType Order) {
    if (Order != enBigEndian || N == 1) {
        std::memcpy(To, From, N);
    } else if constexpr (N == 2 || N == 4 || N == 8) {
        using W = std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>;
        W v;
        std::memcpy(&v, From, N);
        if constexpr (N == 2) v = __builtin_bswap16(v);
        if constexpr (N == 4) v = __builtin_bswap32(v);
        if constexpr (N == 8) v = __builtin_bswap64(v);
        std::memcpy(To, &v, N);
    } else {
        for (size_t i = 0; i < N; ++i)
            To[i] = From[N - 1 - i];
    }
}

[[noreturn]] void ReadError();

} // namespace endianness_detail

// Appends fields to a byte block; alignment counts from Origin, the block's position in its stream.
// The block grows in steps and is cut to what was written when the writer goes; the plain values
// are templates so that every field's copy is sized at compile time.
class TEndianWriter {
public:
    TEndianWriter(TBytes& Out, size_t Origin, TEndianNessType Order)
        : FOut(Out), FOrigin(Origin), FOrder(Order), FLen(Out.size()) {}
    ~TEndianWriter() { FOut.resize(FLen); }
    TEndianWriter(const TEndianWriter&) = delete;
    TEndianWriter& operator=(const TEndianWriter&) = delete;
    TEndianNessType Order() const { return FOrder; }

    template <size_t N> void Plain(const void* Value) {
        size_t pad = endianness_detail::PaddingBefore<N>(FOrigin + FLen);
        uint8_t* at = Grow(pad + N); // the padding bytes are zero
        endianness_detail::CopyInOrder<N>(static_cast<const uint8_t*>(Value), at + pad, FOrder);
    }
    // Single bytes: never padded, never reordered.
    void Bytes(const uint8_t* Data, size_t Count) {
        if (Count) std::memcpy(Grow(Count), Data, Count);
    }
    // Windows-1252 bytes, cut to and zero-filled up to MaxLen, or followed by one zero without a mark.
    void String(const std::string& Text, int32_t MaxLen);

private:
    // Count more bytes at the end, zero until written.
    uint8_t* Grow(size_t Count) {
        if (Count > FOut.size() - FLen) Extend(Count);
        uint8_t* at = FOut.data() + FLen;
        FLen += Count;
        return at;
    }
    void Extend(size_t Count);

    TBytes& FOut;
    size_t FOrigin;
    TEndianNessType FOrder;
    size_t FLen;
};

// Reads fields from bytes it does not own. Every read checks the bytes left and raises "Stream
// read error" before touching anything past the end.
class TEndianReader : public TByteCursor {
public:
    TEndianReader(const uint8_t* Data, size_t Size, size_t Origin, TEndianNessType Order)
        : TByteCursor(Data, Size, endianness_detail::ReadError), FOrigin(Origin), FOrder(Order) {}
    TEndianNessType Order() const { return FOrder; }

    template <size_t N> void Plain(void* Value) {
        size_t pad = endianness_detail::PaddingBefore<N>(FOrigin + Position());
        endianness_detail::CopyInOrder<N>(Take(pad + N) + pad, static_cast<uint8_t*>(Value), FOrder);
    }
    void Bytes(uint8_t* Data, size_t Count) {
        const uint8_t* at = Take(Count);
        if (Count) std::memcpy(Data, at, Count);
    }
    std::string String(int32_t MaxLen);

private:
    size_t FOrigin;
    TEndianNessType FOrder;
};

// A nested record field. It holds a record of its own class from the start, as the record's
// default construction asks; it may be emptied, and an empty one fails load and save.
template <class T> class TNested : public std::unique_ptr<T> {
public:
    TNested() : std::unique_ptr<T>(std::make_unique<T>()) {}
    TNested(std::nullptr_t) {}
};

// The base of every record.
class TEndianNess {
public:
    virtual ~TEndianNess() = default;

    // The byte order of the most recent load or save.
    TEndianNessType Endian() const { return fEndian; }

    // Loads from the stream's current position; a memory stream is read in place.
    void LoadFromStream(TStream& S, TEndianNessType AEndian);
    void LoadFromStream(const uint8_t* ABuffer, size_t ASize, TEndianNessType AEndian) {
        TEndianReader r(ABuffer, ASize, 0, AEndian);
        LoadFields(r);
    }
    void LoadFromStream(const TBytes& ABuffer, TEndianNessType AEndian) {
        LoadFromStream(ABuffer.data(), ABuffer.size(), AEndian);
    }
    // Appends to the stream; on failure what was written before the failing field stays there.
    void SaveToStream(TStream& S, TEndianNessType AEndian);
    // Replaces ABuffer with the record's bytes.
    void SaveToStream(TBytes& ABuffer, TEndianNessType AEndian);

    // The walk itself: every field, the base class's first. Current names the field being saved,
    // for the error text; a nested record keeps it to itself.
    virtual void SaveFields(TEndianWriter& W, const char*& Current) {
        (void)Current;
        fEndian = W.Order();
    }
    virtual void LoadFields(TEndianReader& R) { fEndian = R.Order(); }

    // The encoded size of a default-built T; measured once per class.
    template <class T> static int32_t SizeOf() {
        static const int32_t size = [] {
            T record;
            TBytes out;
            record.SaveToStream(out, enBigEndian);
            return int32_t(out.size());
        }();
        return size;
    }

    // Default construction, then a load; a load that fails discards the object.
    template <class T> static std::unique_ptr<T> Create(TStream& S, TEndianNessType AEndian) {
        auto record = std::make_unique<T>();
        record->LoadFromStream(S, AEndian);
        return record;
    }
    template <class T>
    static std::unique_ptr<T> Create(const uint8_t* ABuffer, size_t ASize, TEndianNessType AEndian) {
        auto record = std::make_unique<T>();
        record->LoadFromStream(ABuffer, ASize, AEndian);
        return record;
    }

    // ASize bytes of BufInput into BufOutput in reverse order; the two may be the same buffer or
    // overlap.
    static void endianChange(const void* BufInput, void* BufOutput, size_t ASize);

protected:
    TEndianNess() = default;
    TEndianNess(const TEndianNess&) = default;
    TEndianNess& operator=(const TEndianNess&) = default;
    TEndianNess(TEndianNess&&) = default;
    TEndianNess& operator=(TEndianNess&&) = default;

private:
    TEndianNessType fEndian = enLittleEndian;
};

inline constexpr const char* NotNestedMessage = "Nested objects MUST be TNewEndianNess";

namespace endianness_detail {

template <class T> struct TIsStdArray : std::false_type {};
template <class E, size_t N> struct TIsStdArray<std::array<E, N>> : std::true_type {
    static constexpr size_t Count = N;
};
template <class T> struct TIsVector : std::false_type {};
template <class E, class A> struct TIsVector<std::vector<E, A>> : std::true_type {};
template <class T> struct TIsNested : std::false_type {};
template <class T> struct TIsNested<TNested<T>> : std::true_type {};

// Arrays of single bytes go to the wire as they stand, in one copy.
template <class E>
constexpr bool TIsByte = std::is_same_v<E, uint8_t> || std::is_same_v<E, int8_t> || std::is_same_v<E, char>;
template <class T> struct TIsByteArray : std::false_type {};
template <class E, size_t N> struct TIsByteArray<std::array<E, N>> : std::bool_constant<TIsByte<E>> {};
template <class E, class A> struct TIsByteArray<std::vector<E, A>> : std::bool_constant<TIsByte<E>> {};

template <class T> void SaveValue(T& V, TEndianWriter& W, int32_t MaxLen) {
    if constexpr (TIsNested<T>::value) {
        if (!V) throw Exception(NotNestedMessage);
        const char* inner = nullptr;
        V->SaveFields(W, inner);
    } else if constexpr (std::is_base_of_v<TEndianNess, T>) {
        const char* inner = nullptr;
        V.SaveFields(W, inner);
    } else if constexpr (TIsByteArray<T>::value) {
        W.Bytes(reinterpret_cast<const uint8_t*>(V.data()), V.size());
    } else if constexpr (TIsStdArray<T>::value || TIsVector<T>::value) {
        for (auto& e : V)
            SaveValue(e, W, -1);
    } else if constexpr (std::is_same_v<T, std::string>) {
        W.String(V, MaxLen);
    } else {
        static_assert(!std::is_same_v<T, bool>, "a flag travels as a byte: declare it uint8_t");
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                      "not a field kind of a record");
        W.template Plain<sizeof(T)>(&V);
    }
}

template <class T> void LoadValue(T& V, TEndianReader& R, int32_t MaxLen) {
    if constexpr (TIsNested<T>::value) {
        if (!V) throw Exception(NotNestedMessage);
        V->LoadFields(R);
    } else if constexpr (std::is_base_of_v<TEndianNess, T>) {
        V.LoadFields(R);
    } else if constexpr (TIsByteArray<T>::value) {
        R.Bytes(reinterpret_cast<uint8_t*>(V.data()), V.size());
    } else if constexpr (TIsStdArray<T>::value || TIsVector<T>::value) {
        for (auto& e : V)
            LoadValue(e, R, -1);
    } else if constexpr (std::is_same_v<T, std::string>) {
        V = R.String(MaxLen);
    } else {
        static_assert(!std::is_same_v<T, bool>, "a flag travels as a byte: declare it uint8_t");
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                      "not a field kind of a record");
        R.template Plain<sizeof(T)>(&V);
    }
}

template <auto M> struct TMemberType;
template <class C, class T, T C::*M> struct TMemberType<M> { using Type = T; };

struct TMarks {
    int32_t MaxLen = -1;
    bool NotIncluded = false;
    consteval void Add(ENMaxLenAttribute A) { MaxLen = A.FMaxLen; }
    consteval void Add(ENNotIncludePropAttribute) { NotIncluded = true; }
};

} // namespace endianness_detail

// One entry of a record's field table: the member (in the type), its name for error texts, its
// length mark and whether it is left out. The member's type gives the field's kind.
template <auto M> struct TField {
    static constexpr auto Member = M;
    const char* Name;
    int32_t MaxLen;
    bool NotIncluded;
};

// `Field<&TMyRecord::Count>("Count", ENMaxLenAttribute(6))`. A length mark fits only a string or
// a std::array of exactly that many elements; anything else does not compile.
template <auto M, class... Marks> consteval TField<M> Field(const char* Name, Marks... AMarks) {
    using namespace endianness_detail;
    using T = typename TMemberType<M>::Type;
    TMarks marks;
    (marks.Add(AMarks), ...);
    if (marks.MaxLen >= 0) {
        if constexpr (TIsStdArray<T>::value) {
            if (size_t(marks.MaxLen) != TIsStdArray<T>::Count)
                throw "the length mark of an array must equal its element count";
        } else if constexpr (!std::is_same_v<T, std::string>) {
            throw "a length mark needs a string or a std::array";
        }
    }
    return TField<M>{Name, marks.MaxLen, marks.NotIncluded};
}

// The base a record class names: Self is the class itself, Base the record it extends. Self
// declares its own fields, in order, as `static constexpr auto Fields = std::tuple{Field<...>(...),
// ...};`; the walk is generated from that table at compile time, so a packet encodes as fast as
// hand-written code would.
template <class Self, class Base = TEndianNess> class TEndianNessRecord : public Base {
public:
    // A class that declares no table adds no fields.
    static constexpr std::tuple<> Fields{};

    static int32_t Size() { return TEndianNess::SizeOf<Self>(); }

    void SaveFields(TEndianWriter& W, const char*& Current) override {
        Base::SaveFields(W, Current);
        SaveOwn(W, Current, std::make_index_sequence<FieldCount>());
    }
    void LoadFields(TEndianReader& R) override {
        Base::LoadFields(R);
        LoadOwn(R, std::make_index_sequence<FieldCount>());
    }

private:
    static constexpr size_t FieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(Self::Fields)>>;

    template <size_t... I> void SaveOwn(TEndianWriter& W, const char*& Current, std::index_sequence<I...>) {
        (SaveOne<I>(W, Current), ...);
    }
    template <size_t... I> void LoadOwn(TEndianReader& R, std::index_sequence<I...>) { (LoadOne<I>(R), ...); }

    template <size_t I> void SaveOne(TEndianWriter& W, const char*& Current) {
        constexpr const auto& f = std::get<I>(Self::Fields);
        if constexpr (!f.NotIncluded) {
            Current = f.Name;
            endianness_detail::SaveValue(static_cast<Self&>(*this).*(f.Member), W, f.MaxLen);
        }
    }
    template <size_t I> void LoadOne(TEndianReader& R) {
        constexpr const auto& f = std::get<I>(Self::Fields);
        if constexpr (!f.NotIncluded)
            endianness_detail::LoadValue(static_cast<Self&>(*this).*(f.Member), R, f.MaxLen);
    }
};

} // namespace foundation
