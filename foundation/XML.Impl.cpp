/*
 * Implements the XML tree behind IXMLNode and IXMLAttribute. Documents are written with one tag or
 * text per line and saved as UTF-16LE with a byte-order mark. To read them back, the code decodes
 * by whatever mark is present, splits the result into lines and lets each node consume its own
 * lines from the front of a shared deque. Parent and child links are kept in step through
 * SetParentNode, which adds the node to its parent's list or removes it, so AddChild, DeleteChild
 * and Clear all end up there. Attribute and Child by name compare without regard to case, through
 * SameText.
 */
#include "foundation/XML.Impl.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "foundation/ByteHelpers.h"
#include "foundation/Cp1252.h"
#include "foundation/Exceptions.h"
#include "foundation/SafeFile.h"
#include "foundation/Text.h"
#include "foundation/Utf8.h"
#include "platform/Clipboard.h"

namespace foundation {

namespace {

// ---- text

// Decodes one code point at i (advancing it); malformed input gives U+FFFD and moves on by one byte.
uint32_t NextUtf8(const std::string& s, size_t& i) {
    // Reads each byte as unsigned so the comparisons against 0x80 and the shifts work where char
    // is signed.
    auto b = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t c = b(i);
    // The lead byte's high bits give the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a
    // stray continuation byte or 0xF8 and above gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string is treated like a bad lead byte.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return c < 0x80 ? c : 0xFFFD;
    }
    // The mask keeps the lead byte's payload: for len 2, 0x7F >> 2 = 0x1F keeps five bits.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        // A byte that is not a continuation ends the sequence early; advancing by only one lets
        // that byte be read again as a lead.
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    i += len;
    return cp;
}

void AppendUtf16LE(TBytes& out, const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        uint32_t c = NextUtf8(s, i);
        // NextUtf8 can still yield surrogates or values up to 0x1FFFFF, which UTF-16 cannot hold.
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
        auto unit = [&](uint32_t u) {
            out.push_back(uint8_t(u));
            out.push_back(uint8_t(u >> 8));
        };
        // For 0x10000 itself, c becomes 0 and the pair written is D800 DC00.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
}

std::string DecodeUtf16(const uint8_t* p, size_t n, bool bigEndian) {
    std::string out;
    // Unit k comes from bytes 2k and 2k+1, in the order bigEndian selects.
    auto unit = [&](size_t k) {
        return bigEndian ? uint32_t(p[2 * k] << 8 | p[2 * k + 1]) : uint32_t(p[2 * k] | p[2 * k + 1] << 8);
    };
    // An odd trailing byte is dropped by the integer division.
    size_t units = n / 2;
    for (size_t k = 0; k < units; ++k) {
        uint32_t u = unit(k);
        // A high surrogate followed by a low one makes one code point; a lone one reaches
        // AppendUtf8 and becomes U+FFFD.
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
            ++k;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// The mark decides the decoding: FF FE is little-endian UTF-16, FE FF big-endian, EF BB BF UTF-8
// copied as is; the mark itself is dropped.
std::string DecodeDocument(const TBytes& b) {
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return DecodeUtf16(b.data() + 2, b.size() - 2, false);
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return DecodeUtf16(b.data() + 2, b.size() - 2, true);
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return std::string(b.begin() + 3, b.end());
    // Text without any mark goes through Cp1252ToUtf8 rather than being taken as UTF-8.
    return Cp1252ToUtf8(b.data(), b.size()); // no byte-order mark
}

// White space and control characters off both ends.
std::string Trim(const std::string& s) {
    size_t a = 0, e = s.size();
    // Every byte up to and including space counts, so tabs, CR and LF go too; bytes of multi-byte
    // UTF-8 are all above 0x7F and stay.
    while (a < e && uint8_t(s[a]) <= ' ')
        ++a;
    while (e > a && uint8_t(s[e - 1]) <= ' ')
        --e;
    return s.substr(a, e - a);
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    std::string out;
    size_t pos = 0;
    // The search resumes after each match in the source, so inserted text is never searched again
    // and "&" to "&amp;" cannot loop.
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
        out.append(s, pos, hit - pos).append(to);
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// The ampersand goes first on the way out and comes back last, so a value that itself contains
// an entity's text survives.
std::string Escape(std::string s) {
    ReplaceAll(s, "&", "&amp;");
    ReplaceAll(s, "\"", "&quot;");
    ReplaceAll(s, "'", "&apos;");
    ReplaceAll(s, "<", "&lt;");
    ReplaceAll(s, ">", "&gt;");
    return s;
}

std::string Unescape(std::string s) {
    // Only these five named entities are decoded; numeric character references stay as written.
    ReplaceAll(s, "&quot;", "\"");
    ReplaceAll(s, "&apos;", "'");
    ReplaceAll(s, "&lt;", "<");
    ReplaceAll(s, "&gt;", ">");
    ReplaceAll(s, "&amp;", "&");
    return s;
}

uint32_t FoldCase(uint32_t c) {
    // 'A' (0x41) becomes 'a' (0x61); the same shift of 32 serves the Latin-1 capitals, except
    // 0xD7.
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32; // Latin-1
    // Capitals and small letters alternate here; most pairs start on an even code point (0x100 to
    // 0x101), but in 0x139 to 0x148 and 0x179 to 0x17E the capital is odd (0x139 to 0x13A). The
    // excluded values fold to themselves.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        return oddLower ? (c % 2 == 1 ? c + 1 : c) : (c % 2 == 0 ? c + 1 : c); // Latin Extended-A pairs
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32; // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;               // Cyrillic
    // 0x400 to 0x40F move up by 80 to 0x450 to 0x45F, just past the 0x430 to 0x44F that 0x410 to
    // 0x42F reach with +32.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// ---- the tag tokenizer

class TTagTokens {
public:
    // Keeps a reference to Text, which must outlive the tokenizer; FPos walks it once, from front
    // to back.
    explicit TTagTokens(const std::string& Text) : FText(Text) {}
    // Names stop at space, quote, slash, angle brackets, equals sign or NUL; values stop only at a
    // quote, so they may hold spaces and '='.
    std::string Name() { return Next(" \"/<=>", true); }
    std::string Value() { return Next("\"", false); }

private:
    std::string Next(const char* delims, bool withNul) {
        auto isDelim = [&](char c) {
            return (withNul && c == '\0') || (c != '\0' && std::strchr(delims, c) != nullptr);
        };
        // Leading delimiters are skipped, but the skip stops just past a quote, so a value keeps
        // its first character. For the tag <a b="x y"/>, Name gives a and then b (consuming the
        // '='), and Value skips the opening quote and returns x y.
        while (FPos < FText.size() && isDelim(FText[FPos])) {
            if (FText[FPos++] == '"') break;
        }
        // Only delimiters were left; the empty name this returns ends the attribute loop in
        // ReadFromStrings.
        if (FPos >= FText.size()) return {};
        size_t start = FPos;
        while (FPos < FText.size() && !isDelim(FText[FPos]))
            ++FPos;
        std::string token = FText.substr(start, FPos - start);
        // Consumes exactly one delimiter after the token, such as the '=' after a name or the
        // closing quote of a value.
        if (FPos < FText.size()) ++FPos; // past the delimiter
        return token;
    }

    const std::string& FText;
    size_t FPos = 0;
};

[[noreturn]] void InvalidTags() {
    throw Exception("Invalid tags");
}

[[noreturn]] void IndexError(int32_t Index) {
    throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
}

void CheckName(const std::string& Value) {
    if (Value.find(' ') != std::string::npos) throw Exception("NodeNames cannot have spaces");
    if (Value.empty()) throw Exception("NodeNames cannot be blank");
}

// Nesting depth of ReadFromStrings on this thread; each thread that reads documents keeps its own
// count.
thread_local int ReadDepth = 0;

// Counts one level per ReadFromStrings call and throws past TXMLNode::MaxReadDepth, so deep
// nesting ends in an exception rather than deep recursion; the count is undone before throwing
// because no destructor runs for a constructor that throws.
struct TDepthGuard {
    TDepthGuard() {
        if (++ReadDepth > TXMLNode::MaxReadDepth) {
            --ReadDepth;
            InvalidTags();
        }
    }
    ~TDepthGuard() { --ReadDepth; }
};

// The new node joins AParent's children from inside its own constructor, through SetParentNode.
IPtr<IXMLNode> DoCreateXMLNode(IXMLNode* AParent) {
    return IPtr<IXMLNode>(Make<TXMLNode>(AParent));
}

} // namespace

// Walks both strings one code point at a time through NextUtf8 and FoldCase and is equal only if
// both run out together, so "Ab" matches "aB" but not "ab ".
bool SameText(const std::string& A, const std::string& B) {
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size())
        if (FoldCase(NextUtf8(A, i)) != FoldCase(NextUtf8(B, j))) return false;
    return i == A.size() && j == B.size();
}

// ---- TXMLNode

TXMLNode::TXMLNode(IXMLNode* AParent) {
    SetParentNode(AParent);
}

HRESULT TXMLNode::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IXMLNode>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TXMLNode::BeforeDestruction() {
    if (FParent) SetParentNode(nullptr);
    Clear();
}

void TXMLNode::SetNodeName(const std::string& Value) {
    // Setting the current name again does nothing, so the node is never found as its own duplicate
    // in the parent check below.
    if (Value == FNodeName) return;
    CheckName(Value);
    // Names among siblings must differ ignoring case: 'item' is refused when 'Item' exists.
    if (FParent && FParent->Child(Value)) throw Exception("Name already in use");
    FNodeName = Value;
}

void TXMLNode::SetParentNode(IXMLNode* Value) {
    if (Value == FParent) return;
    IPtr<IXMLNode> keep(Self()); // leaving the old parent may drop the last reference
    // The old parent's DeleteChild calls back into this method with nullptr while the child still
    // reports that parent; the inner call finds the node already gone from that list and only
    // clears FParent.
    if (IXMLNode* old = FParent) {
        old->DeleteChild(Self());
        FParent = nullptr;
    }
    FParent = Value;
    // AddChild ignores a node that is already listed, so the call coming back from the new parent
    // adds no duplicate.
    if (Value) Value->AddChild(Self());
}

void TXMLNode::Clear() {
    for (auto& a : FAttributes)
        a->Detach();
    FAttributes.clear();
    while (!FChildNodes.empty()) {
        // The child is held in a local before the pop so it is still alive for SetParentNode; the
        // parent test skips children that have moved elsewhere.
        IPtr<IXMLNode> child = FChildNodes.back();
        FChildNodes.pop_back();
        if (child->GetParentNode().get() == Self()) child->SetParentNode(nullptr);
    }
}

void TXMLNode::CopyToNode(IXMLNode* ADestNode) {
    // Copies by writing to lines and reading them back, so the destination gets the same tree in
    // its own node objects, and this node's name as well.
    TXMLLines lines;
    WriteToStrings(lines);
    ADestNode->Clear();
    ADestNode->ReadFromStrings(lines);
}

void TXMLNode::SaveToStream(TStream& AStream) {
    // The declaration names UTF-16 to match the FF FE mark and the little-endian units below;
    // loading drops the first line when it starts with <?xml.
    TXMLLines lines{"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"};
    WriteToStrings(lines);
    TBytes out{0xFF, 0xFE};
    for (const auto& line : lines) {
        AppendUtf16LE(out, line);
        // Every line, the last one included, ends in CR LF; SplitLines adds no empty line for the
        // final break.
        AppendUtf16LE(out, "\r\n");
    }
    AStream.Write(out);
}

void TXMLNode::SaveToFile(const std::string& AFileName) {
    TMemoryStream s;
    SaveToStream(s);
    SaveStreamToFile(s, AFileName);
}

void TXMLNode::SaveStreamToFile(TMemoryStream& AStream, const std::string& AFileName) {
    WriteFileSafely(AFileName, AStream.Bytes());
}

void TXMLNode::LoadStreamFromFile(TMemoryStream& AStream, const std::string& AFileName) {
    TFileStream f(AFileName, TFileMode::fmOpenRead);
    // A negative size from the stream gives an empty buffer.
    TBytes data(static_cast<size_t>(std::max<int64_t>(f.GetSize(), 0)));
    f.ReadBuffer(data.data(), data.size());
    AStream = TMemoryStream(std::move(data));
}

void TXMLNode::LoadFromFile(const std::string& AFileName) {
    TMemoryStream s;
    LoadStreamFromFile(s, AFileName);
    LoadFromStream(s);
}

void TXMLNode::LoadFromStream(TStream& AStream) {
    TBytes bytes;
    uint8_t buf[65536];
    // Reads 64 KiB at a time into one byte vector until a read returns nothing.
    for (size_t n; (n = AStream.Read(buf, sizeof buf)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    const auto split = SplitLines(DecodeDocument(bytes));
    TXMLLines lines(std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
    // The declaration is recognised by its prefix in any letter case, whatever encoding it names;
    // the byte-order mark has already decided the decoding.
    if (!lines.empty() && StartsWithNoCase(lines.front(), "<?xml")) lines.pop_front();
    ReadFromStrings(lines);
}

void TXMLNode::SaveToClipboard(uint32_t AClipboardFormat) {
    TMemoryStream s;
    SaveToStream(s);
    platform::Clipboard().SetData(AClipboardFormat, s.Bytes());
}

void TXMLNode::LoadFromClipboard(uint32_t AClipboardFormat) {
    platform::IClipboard& clipboard = platform::Clipboard();
    // If the clipboard lacks the format, the node is left unchanged.
    if (!clipboard.HasFormat(AClipboardFormat)) return;
    TMemoryStream s(clipboard.GetData(AClipboardFormat));
    LoadFromStream(s);
}

void TXMLNode::WriteToStrings(TXMLLines& Lines) {
    std::string tag = "<" + FNodeName;
    for (auto& a : FAttributes)
        tag += " " + a->GetName() + "=\"" + Escape(a->GetAsStr()) + "\"";
    // A node with no value and no children is written as a self-closing tag, which ReadFromStrings
    // recognises by the '/' before the '>'.
    const bool hasBody = !FNodeValue.empty() || !FChildNodes.empty();
    tag += hasBody ? ">" : "/>";
    Lines.push_back(std::move(tag));
    // The value gets a line of its own; line breaks inside it make it span several lines, which
    // ReadFromStrings joins again with CR LF.
    if (!FNodeValue.empty()) Lines.push_back(Escape(FNodeValue));
    for (auto& c : FChildNodes)
        c->WriteToStrings(Lines);
    if (hasBody) Lines.push_back("</" + FNodeName + ">");
}

void TXMLNode::ReadFromStrings(TXMLLines& Lines) {
    TDepthGuard depth;
    // An empty deque means the document ended where a tag was expected.
    if (Lines.empty()) InvalidTags();
    std::string tag = Trim(Lines[0]);
    if (tag.empty() || tag[0] != '<') InvalidTags();
    // Gathers a tag that spans several lines, such as one with line breaks inside an attribute
    // value. Escape turns '>' inside values into &gt;, so only the tag's own end can end a line
    // with '>'.
    while (tag.back() != '>' && Lines.size() > 1) {
        tag += "\r\n" + Lines[1];
        Lines.erase(Lines.begin() + 1);
    }
    if (tag.back() != '>') InvalidTags();

    TTagTokens tokens(tag);
    FNodeName = tokens.Name();
    // Each name is followed by its quoted value; values are unescaped only after tokenising, so an
    // escaped quote cannot end one early.
    for (std::string name; !(name = tokens.Name()).empty();) {
        std::string value = Unescape(tokens.Value());
        AddAttribute(name)->SetAsStr(value);
    }

    std::string text;
    // Lines up to the next one that starts with '<' (after trimming) are this node's text; Escape
    // ensures no text line starts with '<'.
    for (bool first = true; Lines.size() >= 2; first = false) {
        std::string t = Trim(Lines[1]);
        if (!t.empty() && t[0] == '<') break;
        if (!first) text += "\r\n";
        text += Lines[1];
        Lines.erase(Lines.begin() + 1);
    }
    FNodeValue = Unescape(text);
    // Only now is the tag's own line removed; the text lines were erased from index 1.
    Lines.pop_front();

    // A self-closing tag has neither children nor a closing line.
    if (tag.size() >= 2 && tag[tag.size() - 2] == '/') return;
    const std::string closing = "</" + FNodeName + ">";
    // Each child consumes its own lines, and ReadFromStrings replaces the placeholder name NodeX
    // with the name from the file.
    while (Lines.size() >= 2 && Trim(Lines[0]) != closing)
        AddChild("NodeX")->ReadFromStrings(Lines);
    // The closing tag is compared even when it is the last line: a truncated file must not pass
    // with its last element silently lost.
    if (Lines.empty() || Trim(Lines[0]) != closing) InvalidTags();
    Lines.pop_front();
}

IPtr<IXMLAttribute> TXMLNode::Attribute(const std::string& AName) {
    for (auto& a : FAttributes)
        if (SameText(a->GetName(), AName)) return IPtr<IXMLAttribute>(a.get());
    return {};
}

IPtr<IXMLAttribute> TXMLNode::Attribute(int32_t AIndex) {
    // A negative or out-of-range index throws, with the index in the message.
    if (AIndex < 0 || size_t(AIndex) >= FAttributes.size()) IndexError(AIndex);
    return IPtr<IXMLAttribute>(FAttributes[size_t(AIndex)].get());
}

IPtr<IXMLAttribute> TXMLNode::AddAttribute(const std::string& AName) {
    // A name already used here, ignoring case, throws, so reading a tag with two such attributes
    // fails.
    if (Attribute(AName)) throw Exception("Name already in use: " + AName);
    IPtr<TXMLAttribute> a(Make<TXMLAttribute>(Self()));
    // SetName runs before push_back, so its own duplicate check does not find the new attribute
    // itself.
    a->SetName(AName);
    FAttributes.push_back(a);
    return IPtr<IXMLAttribute>(a.get());
}

void TXMLNode::DeleteAttribute(const std::string& AName) {
    // Stops at the first attribute with exactly this name, letter case included.
    for (auto it = FAttributes.begin(); it != FAttributes.end(); ++it)
        if ((*it)->GetName() == AName) {
            (*it)->Detach();
            FAttributes.erase(it);
            return;
        }
}

IPtr<IXMLNode> TXMLNode::Child(const std::string& AName) {
    for (auto& c : FChildNodes)
        if (SameText(c->GetNodeName(), AName)) return c;
    return {};
}

IPtr<IXMLNode> TXMLNode::Child(int32_t AIndex) {
    if (AIndex < 0 || size_t(AIndex) >= FChildNodes.size()) IndexError(AIndex);
    return FChildNodes[size_t(AIndex)];
}

int32_t TXMLNode::ChildIndex(IXMLNode* AChild) {
    for (size_t i = 0; i < FChildNodes.size(); ++i)
        if (FChildNodes[i].get() == AChild) return int32_t(i);
    return -1;
}

int32_t TXMLNode::ChildIndex(const std::string& AChildName) {
    for (size_t i = 0; i < FChildNodes.size(); ++i)
        if (FChildNodes[i]->GetNodeName() == AChildName) return int32_t(i);
    return -1;
}

IPtr<IXMLNode> TXMLNode::AddChild(const std::string& AName) {
    // The name is checked here because CreateXMLNode already lists the new node, still unnamed,
    // among the children before SetNodeName runs.
    if (Child(AName)) throw Exception("Name already in use: " + AName);
    IPtr<IXMLNode> child = CreateXMLNode(Self());
    child->SetNodeName(AName);
    return child;
}

IPtr<IXMLNode> TXMLNode::AddChild(IXMLNode* AChild) {
    // A node that is already listed is not added again, so the call back from SetParentNode
    // changes nothing.
    if (AChild && ChildIndex(AChild) < 0) FChildNodes.emplace_back(AChild);
    return IPtr<IXMLNode>(AChild);
}

void TXMLNode::DeleteChild(const std::string& AName) {
    int32_t i = ChildIndex(AName);
    // Looks up the pointer by name and hands it to the pointer form, which also detaches the
    // child.
    if (i >= 0) DeleteChild(FChildNodes[size_t(i)].get());
}

void TXMLNode::DeleteChild(IXMLNode* AChild) {
    int32_t i = ChildIndex(AChild);
    if (i < 0) return;
    // The local reference keeps the child alive once the list lets go; it is detached only if it
    // still names this node as its parent.
    IPtr<IXMLNode> child = FChildNodes[size_t(i)];
    FChildNodes.erase(FChildNodes.begin() + i);
    if (child->GetParentNode().get() == Self()) child->SetParentNode(nullptr);
}

IPtr<IXMLNode> TXMLNode::FirstChild() {
    return FChildNodes.empty() ? IPtr<IXMLNode>() : FChildNodes.front();
}
IPtr<IXMLNode> TXMLNode::LastChild() {
    return FChildNodes.empty() ? IPtr<IXMLNode>() : FChildNodes.back();
}

IPtr<IXMLNode> TXMLNode::Sibling(int Step) {
    if (!FParent) return {};
    // The position is looked up in the parent on each call, so it follows inserts and deletions.
    int32_t i = FParent->ChildIndex(Self());
    if (i < 0) return {};
    int32_t j = i + Step;
    // Stepping past either end gives an empty pointer.
    if (j < 0 || j >= FParent->ChildCount()) return {};
    return FParent->Child(j);
}

IPtr<IXMLNode> TXMLNode::NextSibling() {
    return Sibling(1);
}
IPtr<IXMLNode> TXMLNode::PrevSibling() {
    return Sibling(-1);
}

// ---- TXMLAttribute

HRESULT TXMLAttribute::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IXMLAttribute>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TXMLAttribute::SetName(const std::string& Value) {
    if (Value == FName) return;
    CheckName(Value);
    if (FNode && FNode->Attribute(Value)) throw Exception("Name already in use");
    FName = Value;
}

void TXMLAttribute::SetAsBytes(const TBytes& Value) {
    // BinToStr turns the bytes into text; GetAsBytes reads it back.
    FValue = BinToStr(Value.data(), int32_t(Value.size()));
}

TBytes TXMLAttribute::GetAsBytes() {
    // Room for half as many bytes as there are characters: 6 characters give 3 bytes.
    TBytes b(FValue.size() / 2);
    StrToBin(b.data(), FValue, int32_t(b.size()));
    return b;
}

void TXMLAttribute::SetAsFloat(double Value) {
    uint8_t b[8];
    // The double's eight bytes in machine order, stored as text through BinToStr.
    std::memcpy(b, &Value, 8);
    FValue = BinToStr(b, 8);
}

// Anything but 16 hexadecimal digits reads as 0.
double TXMLAttribute::GetAsFloat() {
    uint8_t b[8] = {};
    if (FValue.size() != 16 || StrToBin(b, FValue, 8) != 8) return 0.0;
    double v;
    std::memcpy(&v, b, 8);
    return v;
}

double TXMLAttribute::GetAsFloatDirect() {
    auto parse = [](std::string s, double& v) {
        s = Trim(s);
        // Trimmed, with one leading '+' removed, because from_chars accepts neither leading white
        // space nor '+'.
        if (!s.empty() && s[0] == '+') s.erase(0, 1);
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    double v = 0;
    if (parse(FValue, v)) return v;
    // With no '.' present, a decimal comma is tried: "2,5" reads as 2.5, while "1.234,5" contains
    // a '.' and is refused.
    if (FValue.find('.') == std::string::npos) {
        std::string comma = FValue;
        std::replace(comma.begin(), comma.end(), ',', '.');
        if (parse(comma, v)) return v;
    }
    throw Exception("'" + FValue + "' is not a valid floating point value");
}

int32_t TXMLAttribute::GetAsInt() {
    int32_t v = 0;
    // White space is trimmed and a leading '+' accepted; any failure, overflow of int32 included,
    // gives 0.
    return WholeNumber(Trim(FValue), v, TPlusSign::Allowed) ? v : 0;
}

bool TXMLAttribute::GetAsBool() {
    // True and False match in any letter case; otherwise the text is read as a number and is true
    // only when it is non-zero.
    if (SameText(FValue, "True")) return true;
    if (SameText(FValue, "False")) return false;
    std::string s = Trim(FValue);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && v != 0;
}

// ---- entry point

foundation::TEntryPoint<IPtr<IXMLNode>(IXMLNode* AParent)> CreateXMLNode{"CreateXMLNode"};

void InstallXMLNodes() {
    // AddChild by name calls CreateXMLNode, so it needs this to have run first.
    CreateXMLNode = DoCreateXMLNode;
}

} // namespace foundation
