// The settings file: what a hand-written file reads as, what a save keeps, the two encodings, the
// atomic replacement, and Python's configparser as an independent reader and writer.
#include "foundation/IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/RunCommand.h"
#include "tests/support/ScopedEnv.h"

using namespace foundation;

namespace {

// Loads the text as the raw bytes of a file, so the tests exercise the same decoding and line
// splitting that a file on disk would get.
TIniFile Parse(const std::string& Text) {
    TIniFile ini;
    ini.LoadFromBytes(TBytes(Text.begin(), Text.end()));
    return ini;
}

// Turns the saved bytes back into a string, so an expectation can be written as the exact file
// text, line ends included.
std::string Saved(const TIniFile& Ini) {
    TBytes b = Ini.SaveToBytes();
    return std::string(b.begin(), b.end());
}

// Reads in binary mode, so line ends and every other byte come back exactly as SaveToFile wrote
// them.
std::string ReadAll(const std::filesystem::path& P) {
    std::ifstream in(P, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a Python script and returns what it printed; empty optional when python3 is missing.
std::optional<std::string> RunPython(const std::string& Script, int& ExitCode) {
    // Probing first lets the caller skip when python3 or configparser is absent, instead of
    // failing on a command that could not run.
    if (std::system("python3 -c 'import configparser' >/dev/null 2>&1") != 0) return std::nullopt;
    // RunPython adds only the opening and closing single quotes. A caller can close the script's
    // quote itself and append quoted arguments before the final quote.
    return testsupport::RunCommand("python3 -c '" + Script + "'", ExitCode);
}

} // namespace

TEST(IniFile, ReadsSectionsKeysAndValuesAsWritten) {
    // Line ends are mixed on purpose: CR LF, a lone LF, and a lone CR after "[ other ]" each end a
    // line.
    const std::string text = "; written by hand\r\n"
                             "Orphan=before any section\r\n"
                             "[Global]\r\n"
                             "ShowsNames=A;B;C # not a comment\r\n"
                             "  Spaced Key  =  padded value  \r\n"
                             "Equation=x=1;y=2\r\n"
                             "# a comment line\r\n"
                             "Dup=first\r\n"
                             "dup=second\r\n"
                             "Empty=\r\n"
                             "no delimiter here\n"
                             "[ other ]\r"
                             "ShowsNames=elsewhere\n";
    // The table shows the reading rules. Sections and keys match without regard to case. Only the
    // first '=' splits a line. Text after ';' or '#' inside a value is kept. A repeated key keeps
    // its first value, so DUP reads "first". A line before any section, a comment line and a line
    // with no '=' give the default.
    TIniFile ini = Parse(text);
    struct {
        const char *Section, *Key, *Expected;
    } const cases[] = {
        {"Global", "ShowsNames", "A;B;C # not a comment"},
        {"GLOBAL", "showsnames", "A;B;C # not a comment"},
        {"Global", "Spaced Key", "padded value"},
        {"Global", "Equation", "x=1;y=2"},
        {"Global", "DUP", "first"},
        {"Global", "Empty", ""},
        {"Other", "ShowsNames", "elsewhere"},
        {"Global", "Orphan", "(default)"},
        {"Global", "# a comment line", "(default)"},
        {"Global", "no delimiter here", "(default)"},
        {"Missing", "ShowsNames", "(default)"},
    };
    // The section and key are streamed so that a failing case names itself.
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, "(default)"), c.Expected) << c.Section << "/" << c.Key;
}

TEST(IniFile, WritingAKeyKeepsEveryOtherLine) {
    // The section header and the key are spelled differently from the names used later, to show
    // that lookups ignore case but the file keeps its own spelling.
    const std::string text = "; settings\n"
                             "[global]\n"
                             "Other = kept ; as is\n"
                             "SHOWSNAMES=old\n"
                             "\n"
                             "# about the next section\n"
                             "[More]\n"
                             "x=1\n";
    TIniFile ini = Parse(text);
    // Only the value changes: SHOWSNAMES keeps its capitals, and the spaces and "; as is" on the
    // Other line survive.
    ini.WriteString("Global", "ShowsNames", "A;B");
    EXPECT_EQ(Saved(ini),
              "; settings\n[global]\nOther = kept ; as is\nSHOWSNAMES=A;B\n\n# about the next section\n"
              "[More]\nx=1\n");

    // A new key goes after the last key line of its section, before the blank line and comment
    // that lead into [More]. A new section is added at the end after one blank line.
    ini.WriteString("GLOBAL", "Added", "v");
    ini.WriteString("New", "k", "w");
    EXPECT_EQ(Saved(ini), "; settings\n[global]\nOther = kept ; as is\nSHOWSNAMES=A;B\nAdded=v\n\n"
                          "# about the next section\n[More]\nx=1\n\n[New]\nk=w\n");
    // The saved text must parse again, with "more"/"X" finding "[More]"/"x".
    EXPECT_EQ(Parse(Saved(ini)).ReadString("more", "X", ""), "1");

    // With no earlier content, the new section starts the file with no blank line before it.
    TIniFile empty;
    empty.WriteString("Global", "ShowsNames", "1;2");
    EXPECT_EQ(Saved(empty), "[Global]\nShowsNames=1;2\n");
}

// Each case would change when read back. Values are trimmed, so leading or trailing space would be
// lost. A line break or CR splits the line. '=' in a key moves the split. A leading ';' or '['
// turns the line into a comment or a header. ']' in a section ends the header early. An empty name
// cannot be found.
TEST(IniFile, RefusesWhatWouldNotReadBackTheSame) {
    struct {
        const char *Section, *Key, *Value;
    } const cases[] = {
        {"Global", "K", "two\nlines"}, {"Global", "K", " leading"}, {"Global", "K", "trailing\t"},
        {"Global", "K=2", "v"},        {"Global", "", "v"},         {"Global", ";K", "v"},
        {"Global", "[K]", "v"},        {"Glo]bal", "K", "v"},       {"", "K", "v"},
        {"Global\r", "K", "v"},
    };
    for (const auto& c : cases) {
        TIniFile ini;
        EXPECT_THROW(ini.WriteString(c.Section, c.Key, c.Value), Exception) << c.Section << "/" << c.Key;
        // A refused write must not leave even the section header behind.
        EXPECT_EQ(Saved(ini), "") << "nothing half written";
    }
}

// Text is written as UTF-8. On reading, a file that is valid UTF-8, with or without a BOM, is kept
// as is. If any byte sequence is invalid, the whole file is read as Windows-1252. For example, in
// the third case C3 A9 becomes C3 83 C2 A9 because the lone E9 forces the fallback.
TEST(IniFile, WritesUtf8AndReadsOtherBytesAsWindows1252) {
    TIniFile ini;
    ini.WriteString("Global", "ShowsNames", "Caf\xC3\xA9;\xE2\x82\xAC");
    EXPECT_EQ(Saved(ini), "[Global]\nShowsNames=Caf\xC3\xA9;\xE2\x82\xAC\n");

    struct {
        std::string Bytes, Value;
    } const cases[] = {
        {"[Global]\nN=Caf\xE9;\x80;\x93x\x94\n", "Caf\xC3\xA9;\xE2\x82\xAC;\xE2\x80\x9Cx\xE2\x80\x9D"},
        {"\xEF\xBB\xBF[Global]\nN=Caf\xC3\xA9\n", "Caf\xC3\xA9"}, // UTF-8 with a byte-order mark
        {"[Global]\nN=\xC3\xA9 and \xE9\n",
         "\xC3\x83\xC2\xA9 and \xC3\xA9"},                  // one stray byte: all Windows-1252
        {"[Global]\nN=\xC0\x80\n", "\xC3\x80\xE2\x82\xAC"}, // an overlong form is no UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.Bytes).ReadString("Global", "N", ""), c.Value);
}

// A missing file loads as empty rather than raising.
TEST(IniFile, FileIsReplacedWholeOrNotAtAll) {
    testsupport::TTempFolder tmp;
    const auto file = tmp.Path() / "options.ini";
    TIniFile ini;
    ini.LoadFromFile(file.string()); // missing: empty
    EXPECT_EQ(ini.ReadString("Global", "ShowsNames", "none"), "none");
    ini.WriteString("Global", "ShowsNames", "A");
    ini.SaveToFile(file.string());
    EXPECT_EQ(ReadAll(file), "[Global]\nShowsNames=A\n");
    // Exactly one entry in the folder shows that the save's temporary was renamed or removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1) << "no temporary left";

    // A target that cannot be written (its folder is a file) raises and leaves nothing behind.
    std::ofstream(tmp.Path() / "plain") << "x";
    // The path's parent is a regular file, so both saving and loading fail with EOSError. Loading
    // does not treat this like the missing file above.
    EXPECT_THROW(ini.SaveToFile((tmp.Path() / "plain" / "options.ini").string()), EOSError);
    EXPECT_THROW(ini.LoadFromFile((tmp.Path() / "plain" / "options.ini").string()), EOSError)
        << "there but unreadable is no missing file";
    // The file saved earlier is untouched by the failed save.
    EXPECT_EQ(ReadAll(file), "[Global]\nShowsNames=A\n");
}

// configparser is the peer: with interpolation off and its default full-line comments, it must read
// our value byte for byte, and we must read the file it writes.
TEST(IniFile, PythonConfigparserAgrees) {
    testsupport::TTempFolder tmp;
    const auto ours = tmp.Path() / "ours.ini";
    // The value carries '%' (configparser keeps it only with interpolation off), inline '#' and
    // ';', a second '=', an empty field and non-ASCII UTF-8.
    const std::string value = "Red;Blue # 50%;x=1;\xC3\xA9\xE2\x82\xAC;;last";
    TIniFile ini = Parse("[Global]\nOther=kept\n");
    ini.WriteString("Global", "ShowsNames", value);
    ini.SaveToFile(ours.string());

    int rc = 0;
    // configparser lowercases option names, so "showsnames" and "ShowsNames" name the same key. It
    // writes "key = value", which our reader must trim. It stores the new section's key as "key".
    auto out = RunPython("import configparser,sys\n"
                         "c=configparser.ConfigParser(interpolation=None)\n"
                         "c.read(sys.argv[1],encoding=\"utf-8\")\n"
                         "sys.stdout.buffer.write(c[\"Global\"][\"showsnames\"].encode(\"utf-8\"))\n"
                         "c[\"Global\"][\"ShowsNames\"]=\"P;Q # r\"\n"
                         "c[\"Added\"]={\"Key\":\"v;w\"}\n"
                         "c.write(open(sys.argv[2],\"w\",encoding=\"utf-8\"))' '" +
                             ours.string() + "' '" + (tmp.Path() / "theirs.ini").string(),
                         rc);
    // The test is skipped, not failed, when Python or configparser is unavailable.
    if (!out) GTEST_SKIP() << "python3 with configparser is not installed";
    // On a nonzero exit, the printed output is shown to explain the failure.
    ASSERT_EQ(rc, 0) << *out;
    EXPECT_EQ(*out, value);

    TIniFile theirs;
    theirs.LoadFromFile((tmp.Path() / "theirs.ini").string());
    // The value configparser wrote, with its inline "# r", must read back whole.
    EXPECT_EQ(theirs.ReadString("Global", "ShowsNames", ""), "P;Q # r");
    EXPECT_EQ(theirs.ReadString("Global", "Other", ""), "kept");
    EXPECT_EQ(theirs.ReadString("added", "key", ""), "v;w");
}
