/*
 * Holds an INI file as sections of raw lines, so saving writes every line back as read, except key
 * lines that were set. Section 0 holds the lines before the first header and has no name. Find and
 * WriteString start at section 1, so a key in section 0 is never read or replaced, and SaveToBytes
 * writes headers only from section 1 on. Loading parses each line's key and value once; writing
 * checks the names, then updates the found line or inserts a new one.
 */
#include "foundation/IniFile.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "foundation/Cp1252.h"
#include "foundation/SafeFile.h"
#include "foundation/Utf8.h"
#include "foundation/XML.Impl.h"

namespace foundation {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& S) {
    size_t b = 0, e = S.size();
    while (b < e && IsBlank(S[b]))
        ++b;
    while (e > b && IsBlank(S[e - 1]))
        --e;
    return S.substr(b, e - b);
}

// A UTF-8 byte-order mark is dropped. Bytes that are not valid UTF-8 are read as Windows-1252 and
// converted, so the text is UTF-8 from here on.
std::string DecodeText(const TBytes& B) {
    const uint8_t* p = B.data();
    size_t n = B.size();
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    }
    if (IsUtf8(p, n)) return std::string(reinterpret_cast<const char*>(p), n);
    return Cp1252ToUtf8(p, n);
}

bool IsHeader(const std::string& T) {
    return T.size() >= 2 && T[0] == '[' && T.find(']') != std::string::npos;
}

void Refuse(const std::string& What, const std::string& Text) {
    throw Exception("Cannot write the " + What + " \"" + Text + "\" to a settings file");
}

bool HasLineBreak(const std::string& S) {
    return S.find_first_of("\r\n") != std::string::npos;
}

bool Padded(const std::string& S) {
    return !S.empty() && (IsBlank(S.front()) || IsBlank(S.back()));
}

} // namespace

void TIniFile::LoadFromBytes(const TBytes& AData) {
    // Resets the content to the single unnamed section before parsing.
    FSections.assign(1, TSection{});
    std::string text = DecodeText(AData);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        TLine line{text.substr(start, end - start), "", ""};
        // A "\r\n" pair counts as one break, and a lone "\r" or "\n" as one each. A final break
        // adds no empty line.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);

        std::string t = Trim(line.Text);
        if (IsHeader(t)) {
            // The name lies between "[" and the last "]", trimmed: "[ Main ] ;x" is named "Main",
            // and the text after "]" is kept only in Header.
            FSections.push_back(TSection{Trim(t.substr(1, t.rfind(']') - 1)), line.Text, {}});
            continue;
        }
        if (!t.empty() && t[0] != ';' && t[0] != '#') {
            // A line that starts with "=" has no key and stays a plain line.
            if (size_t eq = t.find('='); eq != std::string::npos && eq > 0) {
                line.Key = Trim(t.substr(0, eq));
                line.Value = Trim(t.substr(eq + 1));
            }
        }
        FSections.back().Lines.push_back(std::move(line));
    }
}

void TIniFile::LoadFromFile(const std::string& AFileName) {
    std::ifstream in(AFileName, std::ios::binary);
    if (!in) {
        // errno is read at once, before anything else can change it. Only a missing file is
        // treated as empty.
        int err = errno;
        if (err == ENOENT) {
            FSections.assign(1, TSection{});
            return;
        }
        throw EOSError("Cannot open file \"" + AFileName + "\"", err);
    }
    TBytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EOSError("Cannot read file \"" + AFileName + "\"", EIO);
    LoadFromBytes(data);
}

TBytes TIniFile::SaveToBytes() const {
    std::string text;
    for (size_t i = 0; i < FSections.size(); ++i) {
        // Lines are joined with "\n", whatever break the file used.
        if (i > 0) text += FSections[i].Header + "\n";
        for (const TLine& line : FSections[i].Lines)
            text += line.Text + "\n";
    }
    return TBytes(text.begin(), text.end());
}

void TIniFile::SaveToFile(const std::string& AFileName) const {
    WriteFileSafely(AFileName, SaveToBytes());
}

const TIniFile::TLine* TIniFile::Find(const std::string& ASection, const std::string& AKey) const {
    for (size_t i = 1; i < FSections.size(); ++i) {
        if (!SameText(FSections[i].Name, ASection)) continue;
        for (const TLine& line : FSections[i].Lines)
            if (!line.Key.empty() && SameText(line.Key, AKey)) return &line;
        // Only the first section of that name is searched, so a key in a later section with the
        // same name is not found.
        return nullptr;
    }
    return nullptr;
}

std::string TIniFile::ReadString(const std::string& ASection, const std::string& AKey,
                                 const std::string& ADefault) const {
    const TLine* line = Find(ASection, AKey);
    return line ? line->Value : ADefault;
}

void TIniFile::WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
    if (ASection.empty() || HasLineBreak(ASection) || Padded(ASection) ||
        ASection.find(']') != std::string::npos)
        Refuse("section", ASection);
    if (AKey.empty() || HasLineBreak(AKey) || Padded(AKey) || AKey.find('=') != std::string::npos ||
        AKey[0] == '[' || AKey[0] == ';' || AKey[0] == '#')
        Refuse("key", AKey);
    if (HasLineBreak(AValue) || Padded(AValue)) Refuse("value", AValue);

    // The rewritten line keeps the key's stored spelling but loses any spacing around "=" that it
    // was read with.
    if (auto* line = const_cast<TLine*>(Find(ASection, AKey))) {
        line->Text = line->Key + "=" + AValue;
        line->Value = AValue;
        return;
    }
    TSection* section = nullptr;
    for (size_t i = 1; i < FSections.size() && !section; ++i)
        if (SameText(FSections[i].Name, ASection)) section = &FSections[i];
    if (!section) {
        // A blank line between the previous section and the new one, as people write them.
        auto& last = FSections.back().Lines;
        bool empty = FSections.size() == 1 && last.empty();
        // No blank line goes before the first section of an empty file, nor after a section that
        // already ends in a blank line.
        if (!empty && (last.empty() || !Trim(last.back().Text).empty())) last.push_back(TLine{});
        FSections.push_back(TSection{ASection, "[" + ASection + "]", {}});
        section = &FSections.back();
    }
    // After the section's last key, so that blank lines and the comments of whatever follows stay
    // where they were.
    auto& lines = section->Lines;
    size_t at = lines.size();
    // For example, lines ["a=1", "", "; next"] give at = 1, so the new key follows a=1 and the
    // blank line and comment stay last.
    while (at > 0 && lines[at - 1].Key.empty())
        --at;
    lines.insert(lines.begin() + at, TLine{AKey + "=" + AValue, AKey, AValue});
}

} // namespace foundation
