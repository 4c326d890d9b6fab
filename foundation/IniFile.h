// A small INI settings file: "[Section]" headers and "Key=Value" lines. Section and key names are
// compared ignoring letter case; a value is everything after the first "=" on its line, blanks at
// both ends aside, with nothing read as a comment or a quote inside it (only a whole line that
// starts with ";" or "#" is a comment). Writing a key keeps every other line of the file as it was.
// Files are written as UTF-8; a file that is not UTF-8 was written in Windows-1252 and is read so.
#pragma once

#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Streams.h"

namespace foundation {

class TIniFile {
public:
    // Replaces the content. Never raises: any bytes make some file.
    void LoadFromBytes(const TBytes& AData);
    // A missing file is an empty one; raises EOSError when the file is there but cannot be read.
    void LoadFromFile(const std::string& AFileName);
    TBytes SaveToBytes() const;
    // Replaces the file in one step (a failed save leaves the old one); raises EOSError.
    void SaveToFile(const std::string& AFileName) const;

    // The first such key of the first such section.
    std::string ReadString(const std::string& ASection, const std::string& AKey,
                           const std::string& ADefault) const;
    // Raises Exception when the names or the value cannot be written so that they read back the
    // same: a line break anywhere, blanks at either end, an empty or "]"-holding section name, an
    // empty or "="-holding key, or a key that would read as a comment or a section.
    void WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue);

private:
    struct TLine {
        std::string Text; // as read, or as written for a key that was set
        std::string Key;  // empty for anything that is no key line
        std::string Value;
    };
    struct TSection {
        std::string Name;   // the lines before the first header have none
        std::string Header; // the header line as read
        std::vector<TLine> Lines;
    };
    const TLine* Find(const std::string& ASection, const std::string& AKey) const;

    std::vector<TSection> FSections{TSection{}};
};

} // namespace foundation
