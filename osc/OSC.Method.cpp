/*
 * Implements OSC methods and the receiver that holds the methods a program expects. A TOSCMethod
 * keeps an address pattern in which each '*' or '?' marks a name parameter, the names, values and
 * descriptions of those name parameters, and an ordered list of typed parameters. It can be filled
 * from a footprint, from a received message, from XML, or from another method through an XML round
 * trip. Matching runs from IsCompatible through the per-parameter checks to OSCAddressesMatch and
 * SegmentsMatch. A receiver stores expected methods with their callbacks; OSCDispatch offers each
 * message produced by OSCDecodePacket to every compatible one, and InstallOSCMethods assigns the
 * factory entry points.
 */
#include "osc/OSC.Method.h"

#include <algorithm>
#include <clocale>
#include <string_view>
#include <typeinfo>

#include "foundation/Text.h"
#include "osc/OSC.Parameter.h"

namespace osc {

using foundation::HRESULT;
using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;

// Has no factory until InstallOSCMethods assigns one, and the same holds for the receiver entry
// point below.
foundation::TEntryPoint<IPtr<IOSCMethod>()> CreateOSCMethod{"CreateOSCMethod"};
foundation::TEntryPoint<IPtr<IOSCMethodReceiverDefault>()> CreateOSCMethodReceiverDefault{
    "CreateOSCMethodReceiverDefault"};

namespace {

using foundation::SplitList;
using foundation::SplitText;

// Passed to SplitText as the separator characters. The pieces are the fixed text of an address
// pattern, and each gap between two pieces is one name parameter.
const std::string Wildcards = "*?";

// Bounds-checked read that throws EListError carrying the index when it is negative or past the
// end. Some callers use it only as a check and discard the result before they write or erase.
template <class T> const T& At(const std::vector<T>& v, int32_t Index) {
    if (Index < 0 || size_t(Index) >= v.size()) throw EListError(Index);
    return v[size_t(Index)];
}

// Maps a footprint visibility entry: "oh" gives optional hidden and "ov" gives optional visible;
// an empty, unknown or differently cased entry gives mandatory.
TOSCParameterVisibility VisibilityOf(const std::string& s) {
    if (s == "oh") return opvOptionalHidden;
    if (s == "ov") return opvOptionalVisible;
    return opvMandatory;
}

// Builds a new method from a footprint. This lets footprints be compared, added and deleted
// through the same IOSCMethod paths as ready-made methods.
IPtr<IOSCMethod> MethodFrom(const TOSCMethodFootprint& F) {
    IPtr<IOSCMethod> m(Make<TOSCMethod>());
    m->FromFootprint(F);
    return m;
}

} // namespace

namespace {

// On views, as every received method is matched against every expected one: no copies. Each
// step takes one "*" away (a sender may put thousands in a row), so it runs as a loop, not as a
// recursion per star.
bool SegmentsMatch(std::string_view A, std::string_view B) {
    // Each pass removes one star from A. When A has no star left but B does, the sides are swapped
    // and the loop goes on; it ends once neither side has a star.
    for (;;) {
        const size_t star = A.find('*');
        // A leading star drops itself and keeps only B's tail of the same length as A's rest. For
        // example, A "*12" against B "ch12" leaves "12" and "12", and a lone "*" reduces both
        // sides to empty, so it matches anything.
        if (star == 0) {
            A.remove_prefix(1);
            if (B.size() > A.size()) B.remove_prefix(B.size() - A.size());
            continue;
        }
        // A star after some text keeps only that text, which is compared with B's start of the
        // same length; anything after the star is not compared. For example, "ab*" against "abcd"
        // becomes "ab" against "ab", while "abc*" against "ab" ends as "abc" against "ab" and
        // fails on length.
        if (star != std::string_view::npos) {
            A = A.substr(0, star);
            B = B.substr(0, std::min(star, B.size()));
            continue;
        }
        if (B.find('*') == std::string_view::npos) break;
        std::swap(A, B);
    }
    if (A.size() != B.size()) return false;
    // The first "?" of either side stands for the other side's character there.
    const size_t qa = A.find('?'), qb = B.find('?');
    // Only the first '?' on each side is a wildcard; a later '?' is compared as a plain character.
    for (size_t i = 0; i < A.size(); ++i) {
        const char a = i == qa ? B[i] : A[i];
        const char b = i == qb ? A[i] : B[i];
        if (a != b) return false;
    }
    return true;
}

} // namespace

// Converts both strings to views so the loop works on them without copying.
bool OSCSegmentsMatch(const std::string& A, const std::string& B) {
    return SegmentsMatch(A, B);
}

namespace {

// Holds what OSCAddressesMatch needs from one pass over an address: its depth, counted in slashes,
// and whether any wildcard appears.
struct TAddressShape {
    size_t Slashes = 0;
    bool Wildcards = false;
};

TAddressShape ShapeOf(const TAnsiString& S) {
    TAddressShape shape;
    for (char c : S) {
        if (c == '/')
            ++shape.Slashes;
        else if (c == '*' || c == '?')
            shape.Wildcards = true;
    }
    return shape;
}

} // namespace

bool OSCAddressesMatch(const TAnsiString& A, const TAnsiString& B) {
    const TAddressShape a = ShapeOf(A), b = ShapeOf(B);
    // Addresses of different depth match only when one of them is exactly "*". For example, "/a/b"
    // against "*" has 2 slashes against 0 and still matches.
    if (a.Slashes != b.Slashes) return A == "*" || B == "*";
    // Without a wildcard on either side every segment must be equal, so the whole addresses are.
    if (!a.Wildcards && !b.Wildcards) return A == B;
    // Both sides have the same number of slashes, so they split into the same number of segments,
    // including the empty one before a leading '/'.
    std::string_view ra(A), rb(B);
    for (;;) {
        const size_t ea = ra.find('/'), eb = rb.find('/');
        if (!SegmentsMatch(ra.substr(0, ea), rb.substr(0, eb))) return false;
        if (ea == std::string_view::npos) return true; // the other ends here too: the counts are equal
        // Steps past the slash on both sides so the next segments line up.
        ra.remove_prefix(ea + 1);
        rb.remove_prefix(eb + 1);
    }
}

// ---- TOSCMethod

HRESULT TOSCMethod::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IOSCMethod>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

TAnsiString TOSCMethod::GetOSCMethodAddress() {
    // FCanResolveAddr becomes true only through FromFootprint or LoadFromXML. Before that the
    // address is returned as stored, wildcards included.
    if (!FCanResolveAddr) return FMethodAddress;
    std::vector<std::string> pieces = SplitText(FMethodAddress, Wildcards);
    TAnsiString out = pieces[0];
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (i - 1 < FNameParametersTxValue.size()) out += UTF8ToAnsi(FNameParametersTxValue[i - 1]);
        out += pieces[i];
    }
    return out;
}

IPtr<IOSCParameter> TOSCMethod::getParameters(int32_t Index) {
    return At(FParameters, Index);
}

IPtr<IOSCParameter> TOSCMethod::getParametersS(const std::string& Name) {
    for (const auto& p : FParameters)
        if (p->GetName() == Name) return p;
    return {};
}

std::string TOSCMethod::getNameParametersDescriptionTx(int32_t Index) {
    return At(FNameParametersTxDesc, Index);
}
std::string TOSCMethod::getNameParametersNameTx(int32_t Index) {
    return At(FNameParametersTxName, Index);
}
std::string TOSCMethod::getNameParametersValueTx(int32_t Index) {
    return At(FNameParametersTxValue, Index);
}

void TOSCMethod::setNameParametersValueTx(int32_t Index, const std::string& Value) {
    // Only checks the index; it throws before the write when the index is out of range.
    At(FNameParametersTxValue, Index);
    FNameParametersTxValue[size_t(Index)] = Value;
}

// Passes the solver on to every current parameter. Parameters added later take it from
// OSCCreateParameter or LoadFromXML.
void TOSCMethod::SetSolver(void* Value) {
    FSolver = Value;
    for (auto& p : FParameters)
        p->SetSolver(Value);
}

std::string TOSCMethod::getNameParametersRx(const TOSCMethodFootprint& Footprint, int32_t Index) {
    std::vector<std::string> pieces = SplitText(UTF8ToAnsi(Footprint.Address), Wildcards);
    const TAnsiString& addr = FMethodAddress;
    size_t pos = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        pos = std::min(addr.size(), pos + pieces[i].size());
        size_t end = addr.size();
        if (!pieces[i + 1].empty()) end = std::min(addr.find(pieces[i + 1], pos), addr.size());
        TAnsiString value = addr.substr(pos, end - pos);
        value = value.substr(0, value.find('/'));
        if (int32_t(i) == Index) return AnsiToUTF8(value);
        // Moves pos to the start of the next fixed piece, so the next pass skips that piece's
        // length from there.
        pos += value.size();
    }
    return {};
}

IPtr<IOSCParameter> TOSCMethod::OSCCreateParameter() {
    // The new parameter is owned by FParameters; the returned reference shares it with the caller.
    IPtr<IOSCParameter> p(Make<TOSCParameter>());
    p->SetSolver(FSolver);
    FParameters.push_back(p);
    return p;
}

IPtr<IOSCParameter> TOSCMethod::OSCCreateParameter(TOSCParameterType AType) {
    IPtr<IOSCParameter> p = OSCCreateParameter();
    p->SetParamType(AType);
    return p;
}

// Removes only the first entry holding this exact pointer. A pointer that is not in the list is
// ignored.
void TOSCMethod::OSCDestroyParameter(IOSCParameter* AParameter) {
    auto it =
        std::find_if(FParameters.begin(), FParameters.end(), [&](auto& p) { return p.get() == AParameter; });
    if (it != FParameters.end()) FParameters.erase(it);
}

void TOSCMethod::OSCDestroyParameter(int32_t Index) {
    // Throws EListError before the erase when the index is out of range.
    At(FParameters, Index);
    FParameters.erase(FParameters.begin() + Index);
}

void TOSCMethod::OSCParametersClear() {
    // Releases the parameters from last to first.
    while (!FParameters.empty())
        FParameters.pop_back();
}

bool TOSCMethod::IsCompatible(IOSCMethod* AMethod) {
    // Every receiver compares its whole list this way on each add and delete: one of ours is read in
    // place, without a copy of its address or a counted reference per parameter. Same checks, same order.
    // Recognised by its type alone (the class is final), which costs far less than a cast through the
    // interface.
    if (AMethod && typeid(*AMethod) == typeid(TOSCMethod)) {
        // The typeid check proves the most-derived object is a TOSCMethod. dynamic_cast to void*
        // reaches that object, which a static_cast from the virtual base IOSCMethod could not do
        // directly.
        const auto* other = static_cast<const TOSCMethod*>(dynamic_cast<const void*>(AMethod));
        // Parameters are compared position by position, so the same types in a different order do
        // not match. The address is compared only after every parameter passes.
        if (other->FParameters.size() != FParameters.size()) return false;
        for (size_t i = 0; i < FParameters.size(); ++i)
            if (!FParameters[i]->IsCompatible(other->FParameters[i].get())) return false;
        return OSCAddressesMatch(FMethodAddress, other->FMethodAddress);
    }
    // A null method never matches. The comparison uses the other method's unresolved address, so
    // patterns are matched against patterns.
    if (!AMethod || AMethod->GetOSCParameterCount() != GetOSCParameterCount()) return false;
    for (int32_t i = 0; i < GetOSCParameterCount(); ++i)
        if (!FParameters[size_t(i)]->IsCompatible(AMethod->getParameters(i).get())) return false;
    return OSCAddressesMatch(FMethodAddress, AMethod->GetOSCMethodAddressUnresolved());
}

bool TOSCMethod::IsCompatible(const TOSCMethodFootprint& AFootprint) {
    // The temporary method is built from the footprint, so its address is the footprint's pattern.
    return IsCompatible(MethodFrom(AFootprint).get());
}

TBytes TOSCMethod::AsOSCBytes() {
    // The tag string starts with ',' and gets one tag per parameter. True, false and infinitum
    // parameters add a tag but no argument bytes.
    TAnsiString tags = ",";
    std::vector<TBytes> args;
    for (auto& p : FParameters) {
        // An invalid argument has no tag any receiver knows: such a method cannot be sent.
        if (p->GetParamType() == opInvalid) throw foundation::Exception("Unknown data type!");
        args.push_back(p->AsOSCBytes());
        tags += OSCTypeTag(p->GetParamType());
    }
    // The address and tag strings go in front of the argument bytes, because the tags are complete
    // only after the loop. The address used is the resolved one.
    args.insert(args.begin(), {OSCStringBytes(GetOSCMethodAddress()), OSCStringBytes(tags)});
    return OSCJoin(args);
}

// Produces "/" + resolved address + ";" + tags + ";" + value for each parameter. Hidden parameters
// are left out entirely, and parameters whose OSC size is 0 (true, false, infinitum) add a tag but
// no value.
TAnsiString TOSCMethod::AsASCIIString(char) {
    TAnsiString tags, values;
    for (auto& p : FParameters) {
        if (p->GetVisibility() == opvOptionalHidden) continue;
        tags += OSCTypeTag(p->GetParamType());
        if (p->GetOSCSize() != 0) values += ";" + UTF8ToAnsi(p->GetValue());
    }
    return "/" + GetOSCMethodAddress() + ";" + tags + values + ";";
}

std::string TOSCMethod::ToString() {
    std::string s = FMethodName;
    // The colon appears only when there is something to list after the name. Name parameters are
    // always shown, even when their value is missing, but hidden parameters are not.
    if (!FNameParametersTxName.empty() || !FParameters.empty()) s += ":";
    for (size_t i = 0; i < FNameParametersTxName.size(); ++i)
        s += " " + FNameParametersTxName[i] + "=" +
             (i < FNameParametersTxValue.size() ? FNameParametersTxValue[i] : std::string());
    for (auto& p : FParameters)
        if (p->GetVisibility() != opvOptionalHidden) s += " " + p->GetName() + "=" + p->ToString();
    return s;
}

void TOSCMethod::DeleteHiddenParameters() {
    // Walks backward so an erase never shifts an index the loop has yet to visit.
    for (size_t i = FParameters.size(); i-- > 0;)
        if (FParameters[i]->GetVisibility() == opvOptionalHidden)
            FParameters.erase(FParameters.begin() + long(i));
}

void TOSCMethod::FromOSCBytes(const TBytes& ABytes, bool APreserveFootprint) {
    // The cursor is local, so how far it advanced is not passed back to the caller.
    TOSCCursor cursor(ABytes);
    FromOSCBytes(cursor, APreserveFootprint);
}

void TOSCMethod::FromOSCBytes(TOSCCursor& ABytes, bool APreserveFootprint) {
    // Everything is read before anything changes, so a message cut short leaves the method as it was.
    TOSCCursor c = ABytes;
    TAnsiString address = c.ReadString();
    // Bytes that end after the address mean no tag string, and therefore no arguments.
    TAnsiString tags = c.AtEnd() ? TAnsiString() : c.ReadString();
    std::vector<TOSCReceivedArgument> args;
    // Starts at 1 to skip the ',' that leads the tag string.
    for (size_t i = 1; i < tags.size(); ++i)
        args.push_back(ReadOSCArgument(tags[i], c));
    // The caller's cursor moves past the message only after the whole message has been read.
    ABytes = c;

    FNameParametersTxValue.resize(FNameParametersTxName.size());
    std::vector<std::string> pieces = SplitText(FMethodAddress, Wildcards);
    size_t pos = 0;
    for (size_t i = 0; i + 1 < pieces.size() && i < FNameParametersTxValue.size(); ++i) {
        size_t start = address.find(pieces[i], pos);
        // A fixed piece that is missing from the received address stops the scan, and the values
        // after it keep what they held before.
        if (start == std::string::npos) break;
        start += pieces[i].size();
        size_t end = pieces[i + 1].empty() ? address.size()
                                           : std::min(address.find(pieces[i + 1], start), address.size());
        FNameParametersTxValue[i] = AnsiToUTF8(address.substr(start, end - start));
        pos = end;
    }
    // With APreserveFootprint and a non-empty pattern, the pattern is kept, so the method still
    // matches and resolves. Otherwise the received address replaces it.
    if (!APreserveFootprint || FMethodAddress.empty()) FMethodAddress = address;

    for (size_t i = 0; i < args.size(); ++i) {
        // Existing parameters are reused in order and keep their name, description and visibility.
        // Arguments beyond the list append new parameters.
        IPtr<IOSCParameter> p = i < FParameters.size() ? FParameters[i] : OSCCreateParameter();
        ApplyOSCArgument(p.get(), args[i]);
    }
    // Drops parameters beyond the number of received arguments.
    FParameters.resize(args.size());
}

void TOSCMethod::FromOSCBytes(const TBytes& ABytes, const TOSCMethodFootprint& AFootprint) {
    // Must come first, so the later read keeps the footprint's pattern and names.
    FromFootprint(AFootprint);
    FromOSCBytes(ABytes, true);
}

void TOSCMethod::FromFootprint(const TOSCMethodFootprint& F) {
    FCanResolveAddr = true;
    FMethodAddress = UTF8ToAnsi(F.Address);
    // One empty value for each '*' or '?' in the pattern, which matches the gaps
    // GetOSCMethodAddress fills.
    FNameParametersTxValue.assign(size_t(std::count_if(FMethodAddress.begin(), FMethodAddress.end(),
                                                       [](char c) { return c == '*' || c == '?'; })),
                                  std::string());
    FMethodName = F.MethodName;
    FMethodDescription = F.Description;
    FNameParametersTxName = SplitList(F.ArgNameNames, ';');
    FNameParametersTxDesc = SplitList(F.ArgNameDescriptions, ';');

    OSCParametersClear();
    FParameters.reserve(F.ArgTypes.size()); // one per tag unless counted: the universe array has 64
    std::vector<std::string> names = SplitList(F.ArgNames, ';'), descs = SplitList(F.ArgDescriptions, ';'),
                             vis = SplitList(F.ArgVisibility, ';');
    size_t tagIndex = 0;
    size_t count = 0;
    bool counted = false;
    for (char c : F.ArgTypes) {
        // Digits build a repeat count for the next tag. For example, "12" followed by a tag gives
        // twelve parameters of that type, all taking the same name, description and visibility
        // entry, because tagIndex counts tags, not parameters. A count of 0 creates none but still
        // uses up a slot.
        if (c >= '0' && c <= '9') {
            count = count * 10 + size_t(c - '0');
            counted = true;
            continue;
        }
        std::optional<TOSCParameterType> t = OSCTypeOfTag(c);
        // An unrecognised character is skipped without using a name slot and without clearing a
        // pending count.
        if (!t) continue;
        for (size_t k = 0; k < (counted ? count : 1); ++k) {
            IPtr<IOSCParameter> p = OSCCreateParameter(*t);
            if (tagIndex < names.size()) p->SetName(names[tagIndex]);
            if (tagIndex < descs.size()) p->SetDescription(descs[tagIndex]);
            p->SetVisibility(tagIndex < vis.size() ? VisibilityOf(vis[tagIndex]) : opvMandatory);
        }
        ++tagIndex;
        count = 0;
        counted = false;
    }
}

void TOSCMethod::FromFootprint(const TOSCMethodFootprint& AFootprint,
                               const std::vector<std::string>& Values) {
    FromFootprint(AFootprint);
    // Only as many values as there are gaps, names and given values, whichever is fewest, are
    // applied.
    for (size_t i = 0;
         i < Values.size() && i < FNameParametersTxValue.size() && i < FNameParametersTxName.size(); ++i)
        FNameParametersTxValue[i] = Values[i];
}

// Parameters and name parameters go into children numbered from 0 under a Count attribute. The
// solver, local feedback and resolve flag are not written.
void TOSCMethod::SaveToXML(IXMLNode* ANode) {
    ANode->AddAttribute("OSCMethodAddress")->SetAsStr(AnsiToUTF8(FMethodAddress));
    ANode->AddAttribute("OSCMethodName")->SetAsStr(FMethodName);
    ANode->AddAttribute("OSCMethodDesc")->SetAsStr(FMethodDescription);
    IPtr<IXMLNode> params = ANode->AddChild("OSCMethodParameters");
    params->AddAttribute("Count")->SetAsInt(int32_t(FParameters.size()));
    for (size_t i = 0; i < FParameters.size(); ++i)
        FParameters[i]->SaveToXML(params->AddChild("OSCMethodParameter" + std::to_string(i)).get());
    IPtr<IXMLNode> names = ANode->AddChild("OSCMethodNameParams");
    names->AddAttribute("Count")->SetAsInt(int32_t(FNameParametersTxName.size()));
    auto entry = [](const std::vector<std::string>& v, size_t i) {
        return i < v.size() ? v[i] : std::string();
    };
    for (size_t i = 0; i < FNameParametersTxName.size(); ++i) {
        IPtr<IXMLNode> n = names->AddChild("OSCMethodNameParam" + std::to_string(i));
        n->AddAttribute("OSCMethodNameParam_Name")->SetAsStr(FNameParametersTxName[i]);
        // Values or descriptions that have no entry are written as empty strings.
        n->AddAttribute("OSCMethodNameParam_Value")->SetAsStr(entry(FNameParametersTxValue, i));
        n->AddAttribute("OSCMethodNameParam_Desc")->SetAsStr(entry(FNameParametersTxDesc, i));
    }
}

void TOSCMethod::LoadFromXML(IXMLNode* ANode) {
    // Read into locals first: a document that lacks a part leaves the method as it was. Counts are
    // only trusted as far as the numbered children really exist.
    TAnsiString address = UTF8ToAnsi(RequiredAttribute(ANode, "OSCMethodAddress")->GetAsStr());
    std::string name = RequiredAttribute(ANode, "OSCMethodName")->GetAsStr();
    std::string desc = RequiredAttribute(ANode, "OSCMethodDesc")->GetAsStr();
    IPtr<IXMLNode> paramsNode = RequiredChild(ANode, "OSCMethodParameters");
    std::vector<IPtr<IOSCParameter>> params;
    for (int32_t i = 0, n = RequiredCount(paramsNode.get()); i < n; ++i) {
        IPtr<IOSCParameter> p(Make<TOSCParameter>());
        p->LoadFromXML(RequiredChild(paramsNode.get(), "OSCMethodParameter" + std::to_string(i)).get());
        // The solver is not stored in XML, so loaded parameters take this method's current solver.
        p->SetSolver(FSolver);
        params.push_back(p);
    }
    IPtr<IXMLNode> namesNode = RequiredChild(ANode, "OSCMethodNameParams");
    std::vector<std::string> names, values, descs;
    for (int32_t i = 0, n = RequiredCount(namesNode.get()); i < n; ++i) {
        IPtr<IXMLNode> e = RequiredChild(namesNode.get(), "OSCMethodNameParam" + std::to_string(i));
        names.push_back(RequiredAttribute(e.get(), "OSCMethodNameParam_Name")->GetAsStr());
        values.push_back(RequiredAttribute(e.get(), "OSCMethodNameParam_Value")->GetAsStr());
        descs.push_back(RequiredAttribute(e.get(), "OSCMethodNameParam_Desc")->GetAsStr());
    }
    // From here on nothing can fail, and the method takes everything that was read at once.
    // Loading also marks the address as resolvable.
    FCanResolveAddr = true;
    OSCParametersClear();
    FMethodAddress = std::move(address);
    FMethodName = std::move(name);
    FMethodDescription = std::move(desc);
    FParameters = std::move(params);
    FNameParametersTxName = std::move(names);
    FNameParametersTxValue = std::move(values);
    FNameParametersTxDesc = std::move(descs);
}

void TOSCMethod::FromMethod(IOSCMethod* AMethod) {
    // Copies through a fresh XML node, so any IOSCMethod that saves this layout can be copied. The
    // solver and local feedback are not carried over.
    IPtr<IXMLNode> node = foundation::CreateXMLNode(nullptr);
    AMethod->SaveToXML(node.get());
    LoadFromXML(node.get());
}

// ---- TOSCMethodReceiverDefault

HRESULT TOSCMethodReceiverDefault::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IOSCMethodReceiverDefault>(this, IID, Obj) ||
        OfferInterface<IOSCMethodReceiver>(this, IID, Obj) ||
        OfferInterface<IOSCMethodHandler>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

IPtr<IOSCMethod> TOSCMethodReceiverDefault::getOSCMethod(int32_t Index) {
    return At(FMethodsList, Index).Method;
}

void TOSCMethodReceiverDefault::OSCMethodCallBack(IOSCServer* AServer, IOSCMethod* AMethod,
                                                  int32_t AMethodIndex) {
    // A copy: the callback may change the list it came from.
    TOSCCallBack cb;
    // A per-method callback is used only for a valid index. The receiver-wide callback is the
    // fallback, and if neither is set nothing is called.
    if (AMethodIndex >= 0 && size_t(AMethodIndex) < FMethodsList.size())
        cb = FMethodsList[size_t(AMethodIndex)].Callback;
    if (!cb) cb = FOnCallBack;
    if (cb) cb(AServer, AMethod);
}

void TOSCMethodReceiverDefault::AddOSCMethod(IOSCMethod* AMethod, TOSCCallBack AOSCCallback) {
    // A null method is ignored. If an existing entry is already compatible, the new method and its
    // callback are dropped, so the first registration wins.
    if (!AMethod) return;
    for (auto& e : FMethodsList)
        if (e.Method->IsCompatible(AMethod)) return;
    FMethodsList.push_back({IPtr<IOSCMethod>(AMethod), std::move(AOSCCallback)});
}

void TOSCMethodReceiverDefault::AddOSCMethod(const TOSCMethodFootprint& AFootprint,
                                             TOSCCallBack AOSCCallback) {
    AddOSCMethod(MethodFrom(AFootprint).get(), std::move(AOSCCallback));
}

void TOSCMethodReceiverDefault::DeleteOSCMethod(IOSCMethod* AMethod) {
    // Removes every compatible entry, walking backward so erases do not skip any. A null method
    // matches none.
    for (size_t i = FMethodsList.size(); i-- > 0;)
        if (FMethodsList[i].Method->IsCompatible(AMethod)) FMethodsList.erase(FMethodsList.begin() + long(i));
}

void TOSCMethodReceiverDefault::DeleteOSCMethod(const TOSCMethodFootprint& AFootprint) {
    DeleteOSCMethod(MethodFrom(AFootprint).get());
}

void OSCDispatch(IOSCServer* AServer, IOSCMethodHandler* AHandler, IOSCMethod* AMethod) {
    for (int32_t i = 0; i < AHandler->GetOSCMethodCount(); ++i) {
        try {
            // getOSCMethod is inside the try as well, so an index that went out of range during
            // the loop is skipped too.
            IPtr<IOSCMethod> expected = AHandler->getOSCMethod(i);
            if (expected->IsCompatible(AMethod)) AHandler->OSCMethodCallBack(AServer, AMethod, i);
        } catch (...) {
        }
    }
}

void OSCDecodePacket(const uint8_t* Data, size_t Size,
                     const std::function<void(IOSCMethod* AMethod)>& OnMethod) {
    OSCSplitPacket(Data, Size, [&](const uint8_t* d, size_t n) {
        IPtr<IOSCMethod> m(Make<TOSCMethod>());
        try {
            TOSCCursor c(d, n);
            // The method starts with an empty address, so preserving the footprint still stores
            // the received address. Only EOSCMalformed is caught; any other error leaves the
            // packet callback.
            m->FromOSCBytes(c, true);
        } catch (const EOSCMalformed&) {
            return;
        }
        if (m->GetOSCMethodAddressUnresolved().empty()) return;
        OnMethod(m.get());
    });
}

void InstallOSCMethods() {
    // The programs install after the toolkit has set the C library to the user's locale.
    if (const std::lconv* lc = std::localeconv(); lc && lc->decimal_point && lc->decimal_point[0])
        SetOSCDecimalSeparator(lc->decimal_point[0]);
    // Until this assignment runs, the entry points declared at the top have no factory.
    CreateOSCMethod = [] { return IPtr<IOSCMethod>(Make<TOSCMethod>()); };
    CreateOSCMethodReceiverDefault = [] {
        return IPtr<IOSCMethodReceiverDefault>(Make<TOSCMethodReceiverDefault>());
    };
}

} // namespace osc
