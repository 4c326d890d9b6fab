/*
 * Splits text into parts at separator characters, or into lines at CR, LF or CR LF; the
 * single-separator and list forms both reduce to the character-set splitter.
 */
#include "foundation/Text.h"

namespace foundation {

std::vector<std::string> SplitText(std::string_view Text, std::string_view Seps) {
    // One empty part to start with, so each separator opens the next part: "a,,b" gives a, an
    // empty part, then b.
    std::vector<std::string> parts(1);
    for (char c : Text)
        if (Seps.find(c) != std::string_view::npos)
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

std::vector<std::string> SplitText(std::string_view Text, char Sep) {
    return SplitText(Text, std::string_view(&Sep, 1));
}

std::vector<std::string> SplitList(std::string_view Text, char Sep) {
    return Text.empty() ? std::vector<std::string>() : SplitText(Text, Sep);
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\r' && Text[i] != '\n') continue;
        lines.emplace_back(Text.substr(start, i - start));
        // CR followed by LF is one break, so "x", CR, LF, "y" gives two lines rather than three.
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < Text.size()) lines.emplace_back(Text.substr(start));
    return lines;
}

} // namespace foundation
