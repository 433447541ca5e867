// The terminal's key decoder as tables of byte streams and the PC codes they
// give: the terminals' sequences, modifiers, Alt keys, the ESC waits, unknown
// sequences and terminal replies, UTF-8; and properties over random input.

#include "screen/platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using codes = std::vector<uint8_t>;

// Both marks are negative so they can't collide with a byte, which is 0 to 255. This is why a
// script is a vector of int and not of uint8_t: as a byte, -1 would become 0xFF.
constexpr int TIMEOUT = -1; // in a script: the wait for the next byte runs out here
constexpr int FLUSH = -2;   // in a script: a flush read drops the key the decoder holds

// A byte stream in the notation of keys.tsv: \e ESC, \t Tab, \r CR, \xHH any
// byte, \\ a backslash, and this file's own \T for the end of a wait and \F
// for a flush read.
std::vector<int> script_of(std::string_view text) {
    std::vector<int> script;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash with nothing after it stands for itself, so the read of the next character
        // below stays inside the text.
        if (text[i] != '\\' || i + 1 == text.size()) {
            script.push_back(static_cast<uint8_t>(text[i]));
            continue;
        }
        // The step here lands on the letter after the backslash, and the loop's own step then
        // moves past it.
        char escape = text[++i];
        switch (escape) {
        case 'e': script.push_back(0x1B); break;
        case 't': script.push_back(0x09); break;
        case 'r': script.push_back(0x0D); break;
        case 'T': script.push_back(TIMEOUT); break;
        case 'F': script.push_back(FLUSH); break;
        // Exactly two digits belong to \x, so \x00a is the byte 0 and then the letter a. With i on
        // the x, the digits are at i + 1 and i + 2; adding 2 leaves i on the last digit for the
        // loop to step over. With no digits at all std::stoi throws.
        case 'x':
            script.push_back(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
            break;
        default: script.push_back(static_cast<uint8_t>(escape)); break;
        }
    }
    return script;
}

// "00 4B 61" -> {0x00, 0x4B, 0x61}; keys.tsv's "0x00 0x4B" reads the same way.
codes codes_of(std::string_view text) {
    // Empty text gives an empty list, which is how the tables say that a stream gives no key. The
    // 0x prefix is optional because std::stoi accepts it in base 16; a word that is not a number
    // makes it throw.
    codes result;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word) result.push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
    return result;
}

// Runs a script on a decoder and checks on the way that every call gives a
// well-formed list of PC codes.
codes run_on(key_decoder* d, const std::vector<int>& script) {
    codes result;
    for (int step : script) {
        // A flush gives no codes, so there is nothing to collect or check, and the stream goes on
        // with its next byte.
        if (step == FLUSH) {
            decoder_discard_held(d);
            continue;
        }
        // One call can give more than one key. For ESC ESC [ and then a wait running out, the two
        // keys 1B and 00 1A come from that last call, since until then the bytes could still have
        // become Alt with an arrow.
        uint8_t out[KEY_OUT_MAX];
        int n = step == TIMEOUT ? decoder_timeout(d, out)
                                : decoder_feed(d, static_cast<uint8_t>(step), out);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, KEY_OUT_MAX);
        // Walks the codes key by key: a 0 opens an extended key and takes the next code with it.
        // For 1B 00 1A, the first pass takes 1B, the second takes 00 and 1A together. A 0 as the
        // last code, or one followed by another 0, fails the test.
        for (int i = 0; i < n; ++i) {
            if (out[i] == 0) {
                EXPECT_LT(i + 1, n) << "an extended key split across calls";
                if (i + 1 < n) {
                    EXPECT_NE(out[i + 1], 0) << "0 followed by 0";
                }
                // Stores the 0 and moves on to its second code. If the 0 was the last code, i is
                // now n, and the check below keeps the loop from reading past what the call wrote.
                result.push_back(out[i++]);
            }
            if (i < n) result.push_back(out[i]);
        }
        // A wait that ran out has to settle whatever was held, so no further wait may be asked
        // for. Checking it here covers the scripts of all tests that contain \T.
        if (step == TIMEOUT) {
            EXPECT_EQ(decoder_wait_ms(d), -1);
        }
    }
    return result;
}

// Each stream gets a decoder of its own, reset before its first byte, so no state passes from one
// table row to the next. Tests that look at the decoder afterwards call run_on with their own.
codes run(std::string_view text) {
    key_decoder d;
    decoder_reset(&d);
    return run_on(&d, script_of(text));
}

// Codes are compared as text so that a failure shows readable keys: {0x00, 0x4B} becomes "00 4B "
// with a space after the last code too, which a comparison with a literal has to include. An empty
// list becomes "(none)".
std::string hex(const codes& c) {
    std::string s;
    // Two digits, the space and the terminating zero fill the four bytes exactly.
    char buf[4];
    for (uint8_t b : c) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s.empty() ? "(none)" : s;
}

// The struct only points at its strings. A row made from a std::string through c_str() needs that
// string to outlive the table.
struct decoder_case {
    const char* stream;
    const char* expected; // hex codes
    const char* why;
};

// The expected text goes through codes_of and hex as well, so its letter case and spacing don't
// matter. EXPECT rather than ASSERT lets the remaining rows run after one fails.
void expect_cases(const decoder_case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const decoder_case& c = cases[i];
        EXPECT_EQ(hex(run(c.stream)), hex(codes_of(c.expected)))
            << "stream " << c.stream << " (" << c.why << ")";
    }
}

// Takes the array by reference so that N is deduced, which lets a test write its table as a braced
// list right in the call, without a name or a count.
template <size_t N> void expect_cases(const decoder_case (&cases)[N]) {
    expect_cases(cases, N);
}

// --- Every sequence of the terminals' table -----------------------------------

std::filesystem::path keys_table_path() {
    return std::filesystem::path(VARNETT_TEST_DATA) / "keys.tsv";
}

// Each row is a sequence, a key name and its PC codes, separated by real tabs. The sequence column
// writes Tab as a backslash and a t, so it can hold that key without breaking the columns.
TEST(KeyDecoderTable, EverySequenceOfTheTerminalsTable) {
    std::ifstream in(keys_table_path());
    // Stops here if the file can't be opened: the loop would read nothing and the failure would
    // only show as a table without rows.
    ASSERT_TRUE(in) << "no keys table at " << keys_table_path();
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Each field runs to the next tab, so columns after the third are ignored. A row without a
        // third field leaves pc_code empty and so expects no key at all.
        std::istringstream fields(line);
        std::string sequence, key, pc_code;
        std::getline(fields, sequence, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, pc_code, '\t');
        // A lone ESC is only a key once the wait for a following byte ran out.
        std::string stream = sequence == "\\e" ? "\\e\\T" : sequence;
        EXPECT_EQ(hex(run(stream)), hex(codes_of(pc_code))) << key << ": " << sequence;
        ++rows;
    }
    // Without this check an empty table, or one of comments alone, would pass without testing a
    // single sequence.
    EXPECT_GT(rows, 0) << "the keys table held no rows";
}

// --- Plain bytes --------------------------------------------------------------

TEST(KeyDecoderTable, PlainBytes) {
    // A 0 opens an extended key, so the byte 0x00 can't go out as it is: it would swallow the next
    // key as its second code. It becomes 00 FF, the pair these tables also expect for keys that
    // have no PC code of their own.
    expect_cases({
        {"a", "61", "printable"},
        {" ~", "20 7E", "first and last printable"},
        {"\\x7f", "08", "DEL is Backspace"},
        {"\\x08", "08", "^H is Backspace"},
        {"\\r", "0D", "ENTER"},
        {"\\t", "09", "Tab"},
        {"\\x03", "03", "Ctrl-C is a key like any other"},
        {"\\x1a", "1A", "Ctrl-Z"},
        {"\\x0a", "0D", "LF is ENTER: keypad Enter in alacritty and in tmux"},
        {"\\e\\x0a", "00 1C", "and ESC LF is Alt+ENTER"},
        {"\\x01\\x1f", "01 1F", "other control bytes pass"},
        {"\\x00", "00 FF", "Ctrl+Space never gives a lone 0"},
        {"\\x00a", "00 FF 61", "and the next key is intact"},
    });
}

// --- Modified keys ------------------------------------------------------------

TEST(KeyDecoderTable, XtermModifiers) {
    // The modifier parameter is 1 plus a sum of bits: Shift 1, Alt 2, Ctrl 4, Meta 8, Caps Lock
    // 64. So 6 is 1 + 4 + 1, Ctrl with Shift, and 69 is 1 + 64 + 4, plain Ctrl once Caps Lock is
    // ignored. When several are down, Alt wins over Ctrl and Ctrl over Shift. Shift changes the
    // code of a function key, but leaves Left and Delete as they are.
    expect_cases({
        {"\\e[1;2D", "00 4B", "Shift+Left: plain, as the PC's grey keys"},
        {"\\e[1;3D", "00 9B", "Alt+Left"},
        {"\\e[1;5D", "00 73", "Ctrl+Left"},
        {"\\e[1;6D", "00 73", "Ctrl+Shift+Left: Ctrl before Shift"},
        {"\\e[1;7D", "00 9B", "Ctrl+Alt+Left: Alt before Ctrl"},
        {"\\e[1;9D", "00 9B", "Meta taken as Alt"},
        {"\\e[1;5A", "00 8D", "Ctrl+Up"},
        {"\\e[1;5B", "00 91", "Ctrl+Down"},
        {"\\e[1;3C", "00 9D", "Alt+Right"},
        {"\\e[1;3H", "00 97", "Alt+Home"},
        {"\\e[1;3F", "00 9F", "Alt+End"},
        {"\\e[1;1D", "00 4B", "modifier 1 is none"},
        {"\\e[1;69D", "00 73", "kitty's Caps Lock bit ignored"},
        {"\\e[2;5~", "00 92", "Ctrl+Insert"},
        {"\\e[3;5~", "00 93", "Ctrl+Delete"},
        {"\\e[3;3~", "00 A3", "Alt+Delete"},
        {"\\e[3;2~", "00 53", "Shift+Delete"},
        {"\\e[5;5~", "00 84", "Ctrl+PgUp"},
        {"\\e[6;5~", "00 76", "Ctrl+PgDn"},
        {"\\e[1;2P", "00 54", "Shift+F1"},
        {"\\e[1;5Q", "00 5F", "Ctrl+F2"},
        {"\\e[1;3S", "00 6B", "Alt+F4"},
        {"\\e[15;2~", "00 58", "Shift+F5"},
        {"\\e[21;5~", "00 67", "Ctrl+F10"},
        {"\\e[21;3~", "00 71", "Alt+F10"},
        {"\\e[23;2~", "00 87", "Shift+F11"},
        {"\\e[24;5~", "00 8A", "Ctrl+F12"},
        {"\\e[24;3~", "00 8C", "Alt+F12"},
        {"\\eO5P", "00 5E", "older xterm: modifier in SS3"},
        {"\\eO2R", "00 56", "Shift+F3 in SS3"},
        {"\\e[5A", "00 8D", "older xterm: modifier as the only parameter"},
        {"\\e[1;2Z", "00 0F", "Shift+Tab with its modifier spelled out"},
        {"\\e[1;5Z", "00 94", "Ctrl+Shift+Tab: Ctrl+Tab"},
    });
}

TEST(KeyDecoderTable, RxvtAndLinuxConsoleForms) {
    // Here the final byte carries the modifier: ^ is Ctrl, $ is Shift and @ is both. A lower-case
    // arrow letter means Shift after ESC [ but Ctrl after ESC O, so the two introducers can't
    // share one table. P differs as well: bare ESC [ P is Delete, ESC O P is F1. After ESC [ a
    // second [ opens a console key instead of ending the sequence.
    expect_cases({
        {"\\e[7^", "00 77", "rxvt Ctrl+Home"},
        {"\\e[8^", "00 75", "rxvt Ctrl+End"},
        {"\\e[3^", "00 93", "rxvt Ctrl+Delete"},
        {"\\e[11^", "00 5E", "rxvt Ctrl+F1"},
        {"\\e[7$", "00 47", "rxvt Shift+Home"},
        {"\\e[2$", "00 52", "rxvt Shift+Insert"},
        {"\\e[7@", "00 77", "rxvt Ctrl+Shift+Home"},
        {"\\e[a", "00 48", "rxvt Shift+Up"},
        {"\\e[d", "00 4B", "rxvt Shift+Left"},
        {"\\eOa", "00 8D", "rxvt Ctrl+Up"},
        {"\\eOb", "00 91", "rxvt Ctrl+Down"},
        {"\\e\\e[D", "00 9B", "rxvt Alt+Left: ESC before the sequence"},
        {"\\e\\e[3~", "00 A3", "rxvt Alt+Delete"},
        {"\\e\\eOA", "00 98", "Alt+Up in application mode"},
        {"\\e[[A", "00 3B", "Linux console F1"},
        {"\\e[[E", "00 3F", "Linux console F5"},
        {"\\e[25~", "00 FF", "F13: Shift+F1 on the console, Shift+F3 in rxvt"},
        {"\\e\\t", "00 0F", "Linux console Shift+Tab"},
        {"\\e[P", "00 53", "st Delete and keypad Delete: CSI P with nothing before P"},
        {"\\e\\e[P", "00 A3", "st Delete after an ESC: Alt+Delete"},
        {"\\e[2P", "00 54", "a parameter before P: Shift+F1, as older xterm sends it"},
        {"\\eOP", "00 3B", "SS3 P stays F1"},
    });
}

TEST(KeyDecoderTable, KittyAndModifyOtherKeysForms) {
    // In the u form the key number comes first and the modifier second; modifyOtherKeys turns them
    // round, so 27;5;99~ is modifier 5 with key 99. Ctrl with a letter gives the letter's low five
    // bits: 99 is 0x63 and gives 03. Ctrl+J would be 0A by that rule, yet is expected as 0D like
    // the LF byte, while Ctrl+ENTER does give 0A. The keypad's SS3 letters lie 0x40 above their
    // characters, p (0x70) for 0 (0x30), except X for the equals sign.
    expect_cases({
        {"\\e[13u", "0D", "kitty ENTER"},
        {"\\e[9u", "09", "kitty Tab"},
        {"\\e[27u", "1B", "kitty ESC: no wait needed"},
        {"\\e[127u", "08", "kitty Backspace"},
        {"\\e[9;2u", "00 0F", "kitty Shift+Tab"},
        {"\\e[9;5u", "00 94", "kitty Ctrl+Tab"},
        {"\\e[13;2u", "0D", "Shift+ENTER is ENTER"},
        {"\\e[13;5u", "0A", "Ctrl+ENTER as on the PC"},
        {"\\e[13;3u", "00 1C", "Alt+ENTER"},
        {"\\e[127;3u", "00 0E", "Alt+Backspace"},
        {"\\e[127;5u", "7F", "Ctrl+Backspace as on the PC"},
        {"\\e[27;3u", "00 01", "Alt+ESC"},
        {"\\e[97;5u", "01", "Ctrl+A"},
        {"\\e[106;5u", "0D", "Ctrl+J is ENTER, as LF"},
        {"\\e[99;5u", "03", "Ctrl+C gives the Ctrl-C code"},
        {"\\e[91;5u", "1B", "Ctrl+[ is ESC"},
        {"\\e[50;5u", "00 FF", "Ctrl+2 has no code"},
        {"\\e[97;3u", "00 1E", "Alt+A"},
        {"\\e[97;2u", "41", "Shift+A"},
        {"\\e[97:65;2u", "41", "alternate key as a sub-parameter"},
        {"\\e[233u", "82", "a non-ASCII key in code page 437"},
        {"\\e[8364u", "", "a key code page 437 cannot show"},
        {"\\e[57399u", "00 FF", "kitty keypad key"},
        {"\\e[u", "00 FF", "no key code"},
        {"\\e[27;5;99~", "03", "xterm modifyOtherKeys Ctrl+C"},
        {"\\e[27;2;9~", "00 0F", "modifyOtherKeys Shift+Tab"},
        {"\\e[27;5;13~", "0A", "modifyOtherKeys Ctrl+ENTER"},
        {"\\eOM", "0D", "keypad ENTER in application mode"},
        {"\\eOp\\eOy", "30 39", "keypad digits"},
        {"\\eOj\\eOk\\eOm\\eOn\\eOo\\eOX", "2A 2B 2D 2E 2F 3D", "keypad signs"},
    });
}

// --- Alt keys -----------------------------------------------------------------

TEST(KeyDecoderTable, AltKeysAreOneExtendedKey) {
    // The second code of an Alt key follows the key's place on the keyboard, not its letter: the Q
    // row runs from 10 for Q to 19 for P. ESC followed by [, O, P, ] or _ is both an Alt key and
    // the start of something longer, so it becomes the Alt key only when the wait runs out or a
    // byte arrives that can't continue it, such as the \r after ESC ].
    expect_cases({
        {"\\ea", "00 1E", "Alt+A"},
        {"\\eA", "00 1E", "Alt+Shift+A: the same key"},
        {"\\eq\\ep", "00 10 00 19", "the Q row's ends"},
        {"\\el", "00 26", "the A row's end"},
        {"\\ez\\em", "00 2C 00 32", "the Z row's ends"},
        {"\\e1\\e9\\e0", "00 78 00 80 00 81", "Alt+digits"},
        {"\\e-\\e=", "00 82 00 83", "Alt+- and Alt+="},
        {"\\e]\\T", "00 1B", "Alt+] (enhanced keyboard)"},
        {"\\e,\\e/", "00 33 00 35", "Alt+, and Alt+/"},
        {"\\e!", "00 FF", "a shifted sign has no Alt code"},
        {"\\e ", "00 FF", "Alt+Space"},
        {"\\e\\x7f", "00 0E", "Alt+Backspace"},
        {"\\e\\r", "00 1C", "Alt+ENTER"},
        {"\\e\\x03", "00 FF", "Ctrl+Alt+C never becomes Ctrl-C"},
        {"\\e\\x00", "00 FF", "Alt+Ctrl+Space"},
        {"\\eP\\T", "00 19", "Alt+P: ESC P then the wait"},
        {"\\e]\\r", "00 1B 0D", "Alt+] then ENTER: no string starts"},
        {"\\eP\\e\\T", "00 19 1B", "Alt+P then ESC"},
        {"\\e_\\T", "00 FF", "Alt+_"},
        {"\\eO\\T", "00 18", "Alt+O: ESC O then the wait"},
        {"\\e[\\T", "00 1A", "Alt+[: ESC [ then the wait"},
        {"\\e\\xc3\\xa9", "00 FF", "Alt with a non-ASCII key"},
        {"\\e\\xc3a", "61", "Alt with broken UTF-8: the ASCII byte still arrives"},
    });
}

// --- ESC and the waits --------------------------------------------------------

TEST(KeyDecoderTable, EscapeAndTimeouts) {
    // What is held when the wait ends is typed only if it is a key as it stands: ESC, ESC [ or ESC
    // O. Once a parameter has come it can only be a cut sequence and is dropped, so ESC [ 1 ; 5
    // gives nothing and the D after the wait arrives as plain 44. A first ESC before another is
    // held back too, since ESC ESC [ D is a single Alt+Left; when a follows instead, the result is
    // ESC and then Alt+A.
    expect_cases({
        {"\\e", "", "a lone ESC waits"},
        {"\\e\\T", "1B", "and is ESC when the wait runs out"},
        {"\\e\\T\\e\\T", "1B 1B", "twice"},
        {"\\e\\e\\T", "1B 1B", "ESC ESC is two ESC keys"},
        {"\\e\\e\\e\\T", "1B 1B 1B", "a held-down ESC"},
        {"\\e\\ea", "1B 00 1E", "ESC, then Alt+A"},
        {"\\e\\e[\\T", "1B 00 1A", "ESC, then Alt+["},
        {"\\e[\\Tx", "00 1A 78", "Alt+[ then x"},
        {"\\eO\\TA", "00 18 41", "Alt+O then A, not Up"},
        {"\\e[1;\\T", "", "an incomplete sequence is dropped"},
        {"\\e[1;5\\TD", "44", "its rest after the wait is typed text"},
        {"\\e[[\\T", "", "an incomplete console key is dropped"},
        {"\\e\\e[1\\T", "", "with the ESC before it"},
        {"\\e[\\r", "00 1A 0D", "ESC [ and a byte no sequence holds"},
        {"\\e[1\\r", "0D", "a broken sequence is dropped, the byte kept"},
        {"\\e[1\\e[A", "00 48", "a new ESC ends a broken sequence"},
        {"\\eO\\e\\T", "00 18 1B", "Alt+O, then ESC"},
        {"\\xc3\\T", "", "a partial character is dropped"},
        {"\\xc3\\Ta", "61", "and what follows is intact"},
        {"\\T", "", "a wait with nothing pending gives nothing"},
    });
}

TEST(KeyDecoderWait, HowLongToWaitForTheNextByte) {
    // A wait of -1 means that nothing is pending. The ESC wait applies while the bytes so far
    // could still be keys typed by hand, as with ESC ] for Alt+]. One byte more, as in ESC ] 0,
    // settles that a sequence has begun, and the sequence wait takes over. Begun UTF-8 characters
    // use the sequence wait from the table as well.
    struct wait_case {
        const char* stream;
        int wait_ms;
    };
    const wait_case cases[] = {
        {"", -1},
        {"a", -1},
        {"\\e", KEY_ESC_WAIT_MS},
        {"\\e\\e", KEY_ESC_WAIT_MS},
        {"\\e]", KEY_ESC_WAIT_MS},
        {"\\eP", KEY_ESC_WAIT_MS},
        {"\\e[", KEY_ESC_WAIT_MS},
        {"\\eO", KEY_ESC_WAIT_MS},
        {"\\e\\e[", KEY_ESC_WAIT_MS},
        {"\\e[1", KEY_SEQUENCE_WAIT_MS},
        {"\\eO5", KEY_SEQUENCE_WAIT_MS},
        {"\\e[1;5", KEY_SEQUENCE_WAIT_MS},
        {"\\e[[", KEY_SEQUENCE_WAIT_MS},
        {"\\e]0;title", KEY_SEQUENCE_WAIT_MS},
        {"\\xe2\\x96", KEY_SEQUENCE_WAIT_MS},
        {"\\e[A", -1},
        {"\\ea", -1},
        {"\\e]0;title\\x07", -1},
        {"\\e[1;5\\T", -1},
    };
    for (const wait_case& c : cases) {
        key_decoder d;
        decoder_reset(&d);
        // The keys given here don't matter, only the state the stream leaves behind.
        run_on(&d, script_of(c.stream));
        EXPECT_EQ(decoder_wait_ms(&d), c.wait_ms) << c.stream;
    }
}

// --- A flush read ---------------------------------------------------------------

// A flush read drops the keys typed ahead, and with them the key whose bytes
// the decoder holds. A lone ESC goes at once: it was the ESC key, and the
// byte after the flush begins a new key. A sequence or character begun goes
// with its rest, which comes after the flush and is never typed as text.
TEST(KeyDecoderTable, AFlushDropsTheKeyItsBytesBegin) {
    // The rows come in pairs that differ in what follows the flush. After ESC [ the A still
    // belongs to the dropped arrow and gives nothing, but if the wait runs out first, the x after
    // it is a new key. A control byte or an ESC can't continue a held sequence, so it ends the
    // drop and counts as a key itself. In the same way a after a cut lead byte is typed.
    expect_cases({
        {"\\e\\F\\T", "", "a lone ESC"},
        {"\\e\\F\\Tx", "78", "a lone ESC, then a key after its wait"},
        {"\\e\\Fx", "78", "x after the flush is no Alt+X"},
        {"\\e[\\FA", "", "an arrow cut after ESC ["},
        {"\\e[\\F\\Tx", "78", "Alt+[ by its wait, then a key"},
        {"\\eO\\FP", "", "F1 cut after ESC O"},
        {"\\e[1;5\\FD", "", "Ctrl+Left cut before its final byte"},
        {"\\e[1;5\\FDx", "78", "and the key after it is kept"},
        {"\\e[[\\FA", "", "a console F1"},
        {"\\e[1\\F\\rx", "0D 78", "a control byte ends the held sequence and is a key"},
        {"\\e]\\F\\r", "0D", "Alt+] cut short by ENTER, which is kept"},
        {"\\eP\\F\\e\\T", "1B", "Alt+P dropped, the ESC after it kept"},
        {"\\e\\e\\Fa", "61", "two ESCs, and a after them"},
        {"\\e\\e\\F\\T", "", "two ESCs"},
        {"\\e\\F\\e\\T", "1B", "an ESC after the flush is a key of its own"},
        {"\\e\\F\\e[D", "00 4B", "and so is a sequence it begins"},
        {"\\e\\F\\xc3\\xa9", "82", "a non-ASCII key after the flush is no Alt key"},
        {"\\xc3\\F\\xa9", "", "a character cut in two"},
        {"\\xc3\\Fa", "61", "a broken character: the byte that broke it is kept"},
        {"a\\Fb", "61 62", "nothing held: nothing dropped (the type-ahead is not the decoder's)"},
        {"\\F\\e[A", "00 48", "a flush with nothing held"},
        {"\\e[A\\F\\F\\e[B", "00 48 00 50", "twice, between keys"},
    });
}

// A reply in the middle of its bytes at a flush is still noted, and no key
// comes of it.
TEST(KeyDecoderReplies, AFlushInTheMiddleOfAReplyStillNotesIt) {
    key_decoder d;
    decoder_reset(&d);
    // Three replies in a row, each with a flush inside: the cursor style, the device attributes
    // and the keyboard flags. The last is cut right after ESC [, where the bytes could still have
    // been Alt+[. The x at the end shows that dropping stops with the sequence it was meant for.
    EXPECT_EQ(hex(run_on(&d, script_of("\\eP1$r2\\F q\\e\\\\\\e[?6\\F2c\\e[\\F?0ux"))),
              hex({0x78}));
    EXPECT_TRUE(d.replies.cursor_style_reported);
    EXPECT_EQ(d.replies.cursor_style, 2);
    EXPECT_TRUE(d.replies.device_attributes);
    EXPECT_TRUE(d.replies.keyboard_flags);
}

// Whole keys one after another, a flush between two bytes of one of them:
// that key is gone, every other key arrives as without the flush. Cut right
// after its ESC, only the ESC is gone, and its rest decodes afresh.
TEST(KeyDecoderProperty, AFlushDropsExactlyTheKeyItCuts) {
    // Each entry has to leave nothing pending, since the keys are strung together. ESC and Alt+O
    // therefore carry their own \T; without it the first bytes of the next key would join them.
    const char* keys[] = {"\\e[1;5D", "\\eOc", "\\e[3~", "\\e[[B",  "\\xc3\\xa9", "a",
                          "\\e\\T",   "\\ex",  "\\e[P",  "\\eO\\T", "\\e[24;3~",  "\\r"};
    // A fixed seed gives the same streams on each run, so the round number in a failure message is
    // enough to find the case again.
    std::mt19937 rng(2112);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::vector<int>> picked;
        for (int i = 1 + static_cast<int>(rng() % 5); i > 0; --i)
            picked.push_back(script_of(keys[rng() % std::size(keys)]));
        size_t cut_key = rng() % picked.size();
        const std::vector<int>& cut = picked[cut_key];
        // The range is 1 to the key's full length, counted in script steps, so a \T counts as one.
        // The full length puts the flush just after a finished key.
        size_t at = 1 + rng() % cut.size(); // after this many bytes of the key
        std::vector<int> script, expected_script;
        for (size_t k = 0; k < picked.size(); ++k) {
            const std::vector<int>& key = picked[k];
            for (size_t i = 0; i < key.size(); ++i) {
                script.push_back(key[i]);
                // Step i is the one with number i + 1, so the flush lands after exactly that many
                // steps of the cut key and of no other.
                if (k == cut_key && i + 1 == at) script.push_back(FLUSH);
            }
            // The key cut at its end was whole before the flush: it stays.
            bool dropped = k == cut_key && at < key.size();
            // Take ESC [ 3 ~, four steps. Cut after 4 it was complete and stays. Cut after 2 or 3
            // it goes entirely. Cut after 1 only the ESC is lost, and [ 3 ~ is expected as three
            // typed characters. A two-byte character cut after 1 does not start with ESC and is
            // dropped whole.
            if (!dropped)
                expected_script.insert(expected_script.end(), key.begin(), key.end());
            else if (at == 1 && key[0] == 0x1B)
                expected_script.insert(expected_script.end(), key.begin() + 1, key.end());
        }
        // The expected codes come from a second decoder that runs the same keys without a flush,
        // so this test checks the effect of flushing alone and the tables above check the codes.
        key_decoder d, expected;
        decoder_reset(&d);
        decoder_reset(&expected);
        // ASSERT ends the test at the first bad round, as one fault could otherwise repeat its
        // message in many of the 2000 rounds.
        ASSERT_EQ(hex(run_on(&d, script)), hex(run_on(&expected, expected_script)))
            << "round " << round << ", key " << cut_key << " cut after " << at;
    }
}

// --- Sequences that are not keys -----------------------------------------------

TEST(KeyDecoderTable, UnknownSequencesAreSwallowedWhole) {
    // These strings have names because the table below keeps only their c_str() pointers, so they
    // must live until expect_cases returns.
    const std::string many_digits = "\\e[" + std::string(100, '1') + "Ax";
    const std::string many_params = "\\e[" + std::string(40, ';') + "~x";
    const std::string long_string = "\\e]52;c;" + std::string(5000, 'Q') + "\\x07x";
    // Two outcomes are kept apart. A sequence short enough to be a key but unknown gives 00 FF, so
    // the key press still shows; a reply, or anything with more bytes or parameters than a key
    // has, gives nothing. ESC [ 1 ; 5 R could be either Ctrl+F3 or a cursor report and counts as
    // the report. Inside a string an ESC ends it: with a backslash it is the regular end, with [
    // it already begins the next sequence, so the arrow after the title still arrives.
    const decoder_case cases[] = {
        {"\\e[99~x", "00 FF 78", "an unknown tilde key"},
        {"\\e[1;5X", "00 FF", "an unknown final"},
        {"\\e[2 q", "00 FF", "with an intermediate"},
        {"\\e[1;2;3;4;5Ax", "78", "more parameters than a key has: a reply"},
        {many_digits.c_str(), "78", "more bytes than a key has: a reply"},
        {many_params.c_str(), "78", "more parameters than a key has: a reply"},
        {"\\e[[Z", "00 FF", "an unknown console key"},
        {"\\e[[1;2Ax", "00 FF 78", "a console key with parameters"},
        {"\\eOz", "00 FF", "an unknown SS3 key"},
        {"\\eO1 A", "00 FF", "SS3 with an intermediate"},
        {"\\e[E", "00 FF", "keypad 5 (Begin)"},
        {"\\e[12;40R", "", "cursor position report"},
        {"\\e[1;5R", "", "a report at row 1 even if it looks like Ctrl+F3"},
        {"\\e[0n", "", "device status"},
        {"\\e[?1;2c", "", "device attributes"},
        {"\\e[>0;95;0c", "", "secondary device attributes"},
        {"\\e[?2026;2$y", "", "mode report"},
        {"\\e[<0;10;5M", "", "SGR mouse report"},
        {"\\e[I\\e[O", "", "focus in and out"},
        {"\\e]11;rgb:0000/0000/0000\\x07x", "78", "OSC ended by BEL"},
        {"\\e]0;title\\e\\\\x", "78", "OSC ended by ESC \\"},
        {"\\eP1$r0m\\e\\\\x", "78", "DCS reply"},
        {"\\e_Gi=1;OK\\e\\\\", "", "APC reply"},
        {"\\e]0;t\\xc3\\xa9\\x07", "", "UTF-8 inside a string"},
        {"\\e]0;t\\e[A", "00 48", "a sequence cuts a string short"},
        {long_string.c_str(), "78", "a long string"},
    };
    expect_cases(cases);
}

// Replies come when a program before this one asked, or when a terminal
// answers on its own; whatever their length, none is a key. Each is followed
// by "x" to show that the decoder is back between keys.
TEST(KeyDecoderTable, RepliesOfAnyLengthGiveNothing) {
    // Sixty digits in the row number alone: a report this long has to be swallowed to its final R,
    // as any byte let through would show up as typed text before the x.
    const std::string long_report = "\\e[" + std::string(60, '1') + ";2Rx";
    // Where a reply itself ends in x, as the terminal parameters do, the stream has two: the first
    // is the final byte and the second is the key that gives 78.
    expect_cases({
        {"\\e[?64;1;2;6;9;15;16;17;18;21;22;28cx", "78", "xterm 379's device attributes"},
        {"\\e[?62;22;52c\\e[>41;379;0cx", "78", "primary and secondary attributes"},
        {"\\e[8;25;80tx", "78", "window size in characters"},
        {"\\e[4;325;480tx", "78", "window size in pixels"},
        {"\\e[3;0;0tx", "78", "window position"},
        {"\\e[2;1;1;112;112;1;0xx", "78", "terminal parameters (DECREQTPARM)"},
        {"\\e[?1;2$yx", "78", "a mode report"},
        {"\\e[?0ux", "78", "kitty's keyboard flags"},
        {"\\e[?2026;1;2;3;4;5;6$yx", "78", "a long mode report"},
        {long_report.c_str(), "78", "a cursor report longer than any key"},
        {"\\eP1$r0;1;34;42m\\e\\\\x", "78", "a DECRQSS answer"},
        {"\\eP1+r544e=787465726d2d323536636f6c6f72\\e\\\\x", "78", "an XTGETTCAP answer"},
        {"\\e]4;1;rgb:0000/0000/eeee\\e\\\\x", "78", "a palette colour report"},
        {"\\e]10;rgb:ffff/ffff/ffff\\x07\\e]11;rgb:0000/0000/0000\\x07x", "78",
         "foreground and background colour reports"},
    });
}

// kitty's keyboard protocol with event types reported: a release is no key,
// a repeat is one more press.
TEST(KeyDecoderTable, KittyReleasesAreNoKeysAndRepeatsArePresses) {
    // The event follows the modifier after a colon: 1 is a press, 2 a repeat, 3 a release. In
    // 100;1:3u key 100 has no modifier and is released, so it gives nothing. A colon after the key
    // number means something else, the alternate key, as in 97:65. A third parameter holds the
    // text of the press and must not be typed a second time: 97;1:1;97u gives one 61.
    expect_cases({
        {"d\\e[100;1:3uo\\e[111;1:3u", "64 6F", "text typed: each release after its press"},
        {"\\e[100;1:1u\\e[100;1:3u", "64", "a press, then its release"},
        {"\\e[100;1:2u\\e[100;1:2u", "64 64", "repeats"},
        {"\\e[13;1:3u\\e[9;1:3u\\e[27;1:3u", "", "ENTER, Tab and ESC released"},
        {"\\e[97;5:3u\\e[97;5:1u", "01", "Ctrl+A released, then pressed"},
        {"\\e[97;2:3u\\e[97;2u", "41", "Shift+A released, then pressed"},
        {"\\e[1;1:3A\\e[1;1:2A", "00 48", "Up released, then repeated"},
        {"\\e[1;5:3D\\e[1;5:1D", "00 73", "Ctrl+Left released, then pressed"},
        {"\\e[3;1:3~\\e[3;1:1~", "00 53", "Delete released, then pressed"},
        {"\\e[1;1:3P\\e[15;1:3~", "", "F1 and F5 released"},
        {"\\e[57414;1:3u\\e[57414;1:1u", "00 FF", "kitty's keypad Enter released, pressed"},
        {"\\e[97;1:1;97u", "61", "a press with its text"},
        {"\\e[97:65;2:1u", "41", "a press with an alternate key"},
    });
}

// --- Replies to the start-up questions -------------------------------------------

// The replies as a line of text, for comparing and for failure messages.
std::string replies_text(const terminal_replies& r) {
    // The order is fixed and does not follow arrival, so a stream that sends the mode first and
    // the device attributes last still reads "DA1 kitty 2026=2 style=1". An expected text has to
    // list its parts in this order.
    std::string text;
    if (r.device_attributes) text += "DA1 ";
    if (r.keyboard_flags) text += "kitty ";
    // The mode has a flag of its own because 0 is a valid answer: "2026=0" must differ from no
    // answer at all. The cursor style needs its flag for the same reason, with 0 for the
    // terminal's default.
    if (r.sync_reported) text += "2026=" + std::to_string(r.sync_mode) + " ";
    if (r.sgr_reported)
        text += "rgb=" + std::to_string(r.sgr_red) + "," + std::to_string(r.sgr_green) + "," +
                std::to_string(r.sgr_blue) + " ";
    if (r.cursor_style_reported) text += "style=" + std::to_string(r.cursor_style) + " ";
    // The colour is taken by its length, with no need for a terminating zero; a length of 0 means
    // that none was reported.
    if (r.cursor_colour_length)
        text += "colour=" + std::string(r.cursor_colour, r.cursor_colour_length) + " ";
    // Each part ends in a space, so the last one is cut off. With no part at all the result is
    // "(none)", which also keeps the length from going below zero here.
    return text.empty() ? "(none)" : text.substr(0, text.size() - 1);
}

// A stream has to end in x and hold no other key, because expect_replies demands exactly that one
// code.
struct reply_case {
    const char* stream;
    const char* replies; // as replies_text writes them
    const char* why;
};

// Runs each stream whole and cut at every byte, each cut a read of its
// own; the replies and the keys must come out the same, and no reply is a key.
void expect_replies(const std::vector<reply_case>& cases) {
    for (const reply_case& c : cases) {
        std::vector<int> script = script_of(c.stream);
        key_decoder whole;
        decoder_reset(&whole);
        codes keys = run_on(&whole, script);
        EXPECT_EQ(replies_text(whole.replies), c.replies) << c.stream << " (" << c.why << ")";
        // The literal needs its closing space, since hex writes one after each code.
        EXPECT_EQ(hex(keys), "78 ") << c.stream << ": replies give no key, the x after them does";
        // The cuts run from after the first byte to before the last, so both halves have at least
        // one byte. No wait runs out between them: the reply is merely late, and that must not
        // lose it.
        for (size_t cut = 1; cut < script.size(); ++cut) {
            key_decoder split;
            decoder_reset(&split);
            run_on(&split,
                   std::vector<int>(script.begin(), script.begin() + static_cast<long>(cut)));
            // The second half runs on the copy alone, so both the half-read reply and the answers
            // already noted have to survive a plain copy of the state.
            key_decoder moved = split; // as between two reads
            run_on(&moved, std::vector<int>(script.begin() + static_cast<long>(cut), script.end()));
            EXPECT_EQ(replies_text(moved.replies), c.replies) << c.stream << " cut at " << cut;
        }
    }
}

TEST(KeyDecoderReplies, EachAnswerAsTerminalsSendIt) {
    // A background colour comes as 48, then 2, then perhaps a colour space, then three channels.
    // Since the colour space may be empty, 0 or left out, red, green and blue are the last three
    // fields: 48:2:0:1:2:3 and 48:2:1:2:3 both give 1,2,3. The digit before $r may be 0 or 1, as
    // terminals disagree on which means valid, so the body decides.
    expect_replies({
        {"\\e[?62;22cx", "DA1", "device attributes"},
        {"\\e[?64;1;2;6;9;15;16;17;18;21;22;28cx", "DA1", "xterm's, longer than any key"},
        {"\\e[?0ux", "kitty", "kitty's keyboard flags"},
        {"\\e[?31ux", "kitty", "with flags set"},
        {"\\e[?2026;2$yx", "2026=2", "synchronized output, reset"},
        {"\\e[?2026;1$yx", "2026=1", "set"},
        {"\\e[?2026;0$yx", "2026=0", "not recognised (xterm, urxvt, mlterm)"},
        {"\\eP1$r0;48:2::1:2:3m\\e\\\\x", "rgb=1,2,3", "xterm: colour space left empty"},
        {"\\eP1$r48:2:1:2:3m\\e\\\\x", "rgb=1,2,3", "kitty: no colour space"},
        {"\\eP1$r0;48;2;1;2;3m\\e\\\\x", "rgb=1,2,3", "semicolons"},
        {"\\eP1$r0;48:2:0:1:2:3m\\e\\\\x", "rgb=1,2,3", "colour space 0"},
        {"\\eP1$r0;1;48:2::1:2:3m\\e\\\\x", "rgb=1,2,3", "bold besides"},
        {"\\eP0$r0;48:2::1:2:3m\\x07x", "rgb=1,2,3", "the other valid flag, ended by BEL"},
        {"\\eP1$r2 q\\e\\\\x", "style=2", "cursor style: steady block (xterm)"},
        {"\\eP1$r1 q\\e\\\\x", "style=1", "blinking block (kitty)"},
        {"\\eP1$r0 q\\e\\\\x", "style=0", "the terminal's default"},
        {"\\e]12;rgb:0000/0000/0000\\e\\\\x", "colour=rgb:0000/0000/0000", "xterm's cursor"},
        {"\\e]12;rgb:cccc/cccc/cccc\\x07x", "colour=rgb:cccc/cccc/cccc", "ended by BEL"},
        {"\\e[?2026;2$y\\eP1$r1 q\\e\\\\\\e[?0u\\e[?62;cx", "DA1 kitty 2026=2 style=1",
         "several in a row"},
    });
}

TEST(KeyDecoderReplies, WhatIsNoAnswerIsNotTakenForOne) {
    // The tail of this reply is a valid background colour, but the reply as a whole is too long.
    // It has to be refused entirely, not read from whatever part of it was kept.
    const std::string long_sgr = "\\eP1$r" + std::string(80, '1') + ";48:2::1:2:3m\\e\\\\x";
    const std::string long_colour = "\\e]12;rgb:" + std::string(60, 'f') + "\\x07x";
    // A refused answer is still a sequence: it sets nothing and types nothing, and the x after it
    // arrives as usual. With 48:2::1:2 only an empty field, 1 and 2 follow the 2, so no full set
    // of three channels is left. The 0x18 (CAN) row has no regular end at all; the cancel alone
    // closes the string, and the x after it is a key again.
    expect_replies({
        {"x", "(none)", "no reply at all"},
        {"\\eP0$r\\e\\\\x", "(none)", "DECRQSS: request not understood"},
        {"\\eP1$r0;48;5;16m\\e\\\\x", "(none)", "a palette colour given back (mlterm)"},
        {"\\eP1$r0;38:2::1:2:3m\\e\\\\x", "(none)", "a foreground, not the background asked"},
        {"\\eP1$r48:2::1:2m\\e\\\\x", "(none)", "too few colour fields"},
        {"\\eP1$r48:2::1:2:300m\\e\\\\x", "(none)", "a channel past 255"},
        {"\\eP1$r48:2::1:x:3m\\e\\\\x", "(none)", "a letter among the fields"},
        {long_sgr.c_str(), "(none)", "longer than any answer"},
        {"\\eP1$rq\\e\\\\x", "(none)", "a cursor style without its number"},
        {"\\eP1$r2x q\\e\\\\x", "(none)", "a cursor style with a letter"},
        {"\\eP1$r2 q\\x18x", "(none)", "cancelled by CAN"},
        {"\\eP1+r2 q\\e\\\\x", "(none)", "XTGETTCAP, not DECRQSS"},
        {"\\e]12;?\\x07x", "(none)", "the question echoed back"},
        {"\\e]12;\\x07x", "(none)", "an empty colour"},
        {long_colour.c_str(), "(none)", "a colour longer than any"},
        {"\\e]11;rgb:0000/0000/0000\\x07x", "(none)", "the background's colour"},
        {"\\e[>1;2cx", "(none)", "secondary device attributes"},
        {"\\e[?2027;2$yx", "(none)", "another mode"},
        {"\\e[?2026;9$yx", "(none)", "a mode value no terminal sends"},
        {"\\e[?2026$yx", "(none)", "no mode value"},
        {"\\e[?1;2ux", "(none)", "not kitty's form"},
    });
}

TEST(KeyDecoderReplies, ResetForgetsTheRepliesButKeysAndWaitsDoNot) {
    key_decoder d;
    decoder_reset(&d);
    // A keyboard reply, then an ESC key by its wait, then a sequence dropped by its wait, then a
    // plain key. None of them may clear what the reply noted.
    run_on(&d, script_of("\\e[?0u\\e\\T\\e[1;\\Ta"));
    EXPECT_EQ(replies_text(d.replies), "kitty") << "an ESC key and a dropped sequence keep it";
    // A reset clears the replies as well as the pending bytes, so whoever needs the answers has to
    // read them first.
    decoder_reset(&d);
    EXPECT_EQ(replies_text(d.replies), "(none)");
}

// --- UTF-8 ----------------------------------------------------------------------

TEST(KeyDecoderTable, Utf8CharactersInCodePage437) {
    // The bytes C3 A9 are U+00E9: 3 times 64 plus 0x29 is 0xE9, which code page 437 keeps at 82. A
    // character without a place there gives nothing, not 00 FF. Malformed forms must not decode
    // either: C0 AF would be a slash in disguise, ED A0 80 is U+D800 and F4 90 80 80 is U+110000.
    // When a character breaks off, the byte that broke it is read afresh, so C3 C3 A9 still gives
    // one 82.
    expect_cases({
        {"\\xc3\\xa9", "82", "e acute"},
        {"\\xc3\\x84", "8E", "A diaeresis"},
        {"\\xc2\\xa0", "FF", "no-break space"},
        {"\\xe2\\x96\\x91", "B0", "light shade"},
        {"\\xe2\\x8c\\x82", "7F", "house: 0x7F as a character, not Backspace"},
        {"\\xce\\xb1", "E0", "alpha"},
        {"\\xe2\\x82\\xac", "", "euro sign: not in code page 437"},
        {"\\xf0\\x9f\\x98\\x80", "", "emoji"},
        {"\\xe2\\x98\\xba", "", "smiley: its glyph is a control byte, never typed"},
        {"\\xc2\\x80", "", "a C1 control"},
        {"\\xc3a", "61", "broken after the lead byte"},
        {"\\xe2\\x96a", "61", "broken after two bytes"},
        {"\\x80a", "61", "a stray continuation byte"},
        {"\\xffa\\xfe", "61", "bytes UTF-8 never uses"},
        {"\\xc0\\xaf", "", "overlong form"},
        {"\\xe0\\x80\\xaf", "", "overlong three-byte form"},
        {"\\xed\\xa0\\x80", "", "a surrogate"},
        {"\\xf4\\x90\\x80\\x80", "", "beyond Unicode"},
        {"\\xc3\\e[A", "00 48", "an ESC after a lead byte"},
        {"\\xc3\\xc3\\xa9", "82", "a lead byte after a lead byte"},
        {"\\xc3\\xa9\\xc3\\xa9", "82 82", "two in a row"},
    });
}

// --- Properties over random input -------------------------------------------------

// Random bytes weighted toward what escape sequences are made of.
std::vector<uint8_t> random_stream(std::mt19937& rng, int length) {
    // Repeating a character makes it likelier: ESC, [ and O are there three times each, so that
    // many streams begin sequences.
    static const char PIECES[] = "\x1b\x1b\x1b[[[OOO;;0123456789~^$@uABCDHFPQRSZabcd ]P_\\\x07?<";
    std::uniform_int_distribution<int> kind(0, 9), any(0, 255);
    // The bounds of the distribution are inclusive and sizeof counts the terminating zero, so the
    // last real character is at sizeof minus 2.
    std::uniform_int_distribution<size_t> piece(0, sizeof PIECES - 2);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < length; ++i) {
        // Of ten values, 0 to 5 pick a piece, 6 and 7 any byte at all, and 8 and 9 a byte from
        // 0xC2 to 0xF1 (0xC2 + 0x2F), which are lead bytes of UTF-8 characters. Most of those
        // characters will be broken off by what follows.
        int k = kind(rng);
        if (k < 6)
            bytes.push_back(static_cast<uint8_t>(PIECES[piece(rng)]));
        else if (k < 8)
            bytes.push_back(static_cast<uint8_t>(any(rng)));
        else
            bytes.push_back(static_cast<uint8_t>(0xC2 + any(rng) % 0x30));
    }
    return bytes;
}

// Widening from uint8_t keeps the values at 0 to 255: the byte 0xFF becomes 255 and can't be
// mistaken for TIMEOUT.
std::vector<int> as_script(const std::vector<uint8_t>& bytes) {
    return std::vector<int>(bytes.begin(), bytes.end());
}

// The terminal reads in chunks and, between them, waits as long as the decoder
// asks; a chunk boundary where nothing is pending must not matter, nor must the
// decoder's state being copied between reads.
TEST(KeyDecoderProperty, SplittingTheInputChangesNothing) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = random_stream(rng, 1 + static_cast<int>(rng() % 60));
        key_decoder whole;
        decoder_reset(&whole);
        // A stream may end in the middle of a sequence. No wait is run out at the end, here or in
        // the split run, so both leave the same bytes pending and the comparison stays fair.
        codes expected = run_on(&whole, as_script(bytes));

        key_decoder split;
        decoder_reset(&split);
        codes got;
        size_t at = 0;
        while (at < bytes.size()) {
            // Chunks are 1 to 8 bytes and the last is clipped to what is left: at 56 of 60 bytes,
            // a chunk of 8 takes 4. Adding the size of the part, not of the chunk, ends the loop
            // exactly at the end.
            size_t chunk = 1 + rng() % 8;
            std::vector<int> part(bytes.begin() + static_cast<long>(at),
                                  bytes.begin() +
                                      static_cast<long>(std::min(bytes.size(), at + chunk)));
            at += part.size();
            codes c = run_on(&split, part);
            got.insert(got.end(), c.begin(), c.end());
            // The wait runs out only where nothing is pending. In the middle of a sequence it
            // would rightly change the result, for instance by turning ESC [ into Alt+[.
            if (decoder_wait_ms(&split) == -1) {
                uint8_t out[KEY_OUT_MAX];
                EXPECT_EQ(decoder_timeout(&split, out), 0) << "a wait with nothing pending";
            }
            key_decoder moved = split; // the state is plain data
            split = moved;
        }
        // Only the joined output is compared, as a key may be completed in a later chunk than the
        // one it began in.
        ASSERT_EQ(hex(got), hex(expected)) << "round " << round;
    }
}

// After a wait runs out the decoder holds nothing: what follows decodes as it
// would on a fresh decoder, whatever garbage came before.
TEST(KeyDecoderProperty, AWaitRunningOutStartsAfresh) {
    // The list covers the kinds of state that leftovers could disturb: parameters, SS3, the
    // console form, a two-byte character, a plain byte and a lone ESC with its wait.
    const char* keys[] = {"\\e[1;5D", "\\eOc", "\\e[3~", "\\e[[B", "\\xc3\\xa9", "a", "\\e\\T"};
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        // The length is 0 to 29, so a wait running out on an untouched decoder is covered as well.
        std::vector<int> script = as_script(random_stream(rng, static_cast<int>(rng() % 30)));
        script.push_back(TIMEOUT);
        // Taking the keys in turn rather than at random makes sure each of them is tried after
        // many different streams.
        const char* key = keys[round % std::size(keys)];
        key_decoder d;
        decoder_reset(&d);
        run_on(&d, script);
        // Compares the used decoder with a fresh one. The codes of the garbage itself were thrown
        // away above, as they may be anything.
        EXPECT_EQ(hex(run_on(&d, script_of(key))), hex(run(key))) << key;
    }
}

// Any sequence of valid grammar, known or not, is at most one key: its bytes
// never arrive as typed characters.
TEST(KeyDecoderProperty, ASequenceIsAtMostOneKey) {
    std::mt19937 rng(99);
    // These are the byte ranges of a control sequence: parameters 0x30 to 0x3F, intermediates 0x20
    // to 0x2F, then one final byte from 0x40 to 0x7E. The shared count gives 0 to 12 parameter
    // bytes; divided by 6 it gives no intermediate for 0 to 5, one for 6 to 11 and two for 12.
    std::uniform_int_distribution<int> param_byte(0x30, 0x3F), intermediate(0x20, 0x2F),
        final_byte(0x40, 0x7E), count(0, 12);
    for (int round = 0; round < 5000; ++round) {
        // Odd rounds build ESC [ sequences and even rounds ESC O sequences.
        std::vector<int> script = {0x1B, round % 2 ? '[' : 'O'};
        for (int i = count(rng); i > 0; --i) script.push_back(param_byte(rng));
        // '$' after a lone number is rxvt's Shift final, not an intermediate.
        for (int i = count(rng) / 6; i > 0; --i) {
            int b = intermediate(rng);
            script.push_back(b == '$' ? '#' : b);
        }
        int final = final_byte(rng);
        // Right after ESC [ another [ opens a console key and waits for one more byte, so it would
        // not end the sequence as this test requires.
        if (final == '[') final = '~';
        script.push_back(final);
        key_decoder d;
        decoder_reset(&d);
        codes c = run_on(&d, script);
        EXPECT_EQ(decoder_wait_ms(&d), -1) << "the final byte ends it";
        // The bound allows nothing, a single code or an extended pair. Two codes without a leading
        // 0 would be two typed characters, which is the leak this test looks for.
        EXPECT_LE(c.size(), 2u);
        if (c.size() == 2) {
            EXPECT_EQ(c[0], 0) << "two codes are one extended key";
        }
    }
}

// Replies a terminal sends of its own accord never show as keys.
TEST(KeyDecoderProperty, CursorReportsAndAttributesGiveNothing) {
    std::mt19937 rng(5);
    for (int round = 0; round < 500; ++round) {
        // The row can be 1 and the column small, which gives reports with the same shape as a
        // modified F3, such as ESC [ 1 ; 5 R. These too must give nothing.
        std::string report =
            "\\e[" + std::to_string(1 + rng() % 300) + ";" + std::to_string(1 + rng() % 300) + "R";
        std::string attributes =
            "\\e[?" + std::to_string(rng() % 100) + ";" + std::to_string(rng() % 30) + "c";
        EXPECT_TRUE(run(report).empty()) << report;
        EXPECT_TRUE(run(attributes).empty()) << attributes;
    }
}

} // namespace
