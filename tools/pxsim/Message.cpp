/*
 * Renders a message as one readable line by appending each argument's tag and value to its path.
 * Numbers and blob lengths go through a fixed 48-byte buffer, while string text is appended
 * directly.
 */
#include "tools/pxsim/Message.h"

#include <cstdio>

namespace pxsim {

std::string Describe(const TMsg& m) {
    std::string s = m.Path;
    char buf[48];
    for (const auto& a : m.Args) {
        switch (a.Type) {
        case 'i':
            std::snprintf(buf, sizeof buf, " i %d", a.I);
            break;
        case 'f':
            std::snprintf(buf, sizeof buf, " f %g", double(a.F));
            break;
        case 'b':
            std::snprintf(buf, sizeof buf, " b[%zu]", a.B.size());
            break;
        case 's':
            // Strings bypass the buffer so text of any length stays whole. The continue skips the
            // append of buf below, which still holds the previous argument.
            s += " s \"" + a.S + "\"";
            continue;
        default:
            // T, F and any other tag show only the tag letter, with no value.
            std::snprintf(buf, sizeof buf, " %c", a.Type);
            break;
        }
        s += buf;
    }
    return s;
}

} // namespace pxsim
