// Reading the parts of a command-line option's value ("ADDRESS:PORT", "ADDRESS:SUBNET:UNIVERSE").
#pragma once

#include <charconv>
#include <string>
#include <vector>

namespace foundation {

// Every part between separators, empty ones included, so that "a::b" has three parts.
inline std::vector<std::string> SplitText(const std::string& Text, char Sep) {
    std::vector<std::string> parts(1);
    for (char c : Text)
        if (c == Sep)
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

// The whole text as a decimal number of T's range; nothing before or after it.
template <class T> bool WholeNumber(const std::string& Text, T& Value) {
    const char* end = Text.data() + Text.size();
    auto [p, ec] = std::from_chars(Text.data(), end, Value);
    return !Text.empty() && ec == std::errc() && p == end;
}

} // namespace foundation
