// The settings.toml reader on a real drive: values of the accepted subset
// compared with what Python's tomllib reads from the same text, the reader's
// own rules where it departs from TOML, and the malformed-value messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "py/objint.h"
#include "py/objstr.h"
#include "drive_fixture.h"
#include "supervisor/shared/settings.h"

namespace {

// Each test puts one text at a time in /settings.toml and then asks for KEY, so a test can hold
// many cases only because every write replaces the text before it.
class Settings : public drive::Env {
protected:
    void write_settings(const std::string &text) { write_file("/settings.toml", text); }

    // The typed object the reader gives for KEY, in the form tomllib's side prints.
    std::string reader_value() {
        kr_obj_t v;
        settings_err_t err = settings_get_obj("KEY", &v);
        // A missing key is kept apart from a malformed value: the Python script prints "none" for
        // the first and "error" for the second, and the two sides are compared as plain strings.
        if (err == SETTINGS_ERR_NOT_FOUND) {
            return "none";
        }
        if (err != SETTINGS_OK) {
            return "error";
        }
        char buf[64];
        // The two bool objects are recognised by identity before the number checks. The script
        // needs the same order, since Python's bool is a subclass of int and True would otherwise
        // print as "int:1".
        if (v == kr_const_true || v == kr_const_false) {
            return v == kr_const_true ? "bool:True" : "bool:False";
        }
        // An integer can be held in the object word itself or in a separate int object, so both
        // forms are tested; values at the 32-bit limits must print like small ones.
        if (kr_obj_is_small_int(v) || kr_obj_get_type(v) == &kr_type_int) {
            std::snprintf(buf, sizeof(buf), "int:%d", (int)kr_obj_int_get_truncated(v));
            return buf;
        }
        if (kr_obj_get_type(v) == &kr_type_float) {
            float f = kr_obj_get_float(v);
            // printf may write a NaN with a sign, so one fixed spelling is used here and in the
            // script, which finds a NaN by f != f.
            if (std::isnan(f)) {
                return "float:nan";
            }
            // Nine significant digits tell any two 32-bit floats apart. The script first rounds
            // Python's double to four bytes, so 0.1 would give 0.100000001 on both sides.
            std::snprintf(buf, sizeof(buf), "float:%.9g", (double)f);
            return buf;
        }
        // Strings are compared as hex of their UTF-8 bytes, which keeps newlines and control
        // characters from breaking the one-line-per-text output: a, tab, b becomes "str:610962".
        std::string out = "str:";
        for (char c : rt::str_text(v)) {
            // Without the cast a byte such as 0xc3 would be sign-extended where char is signed,
            // and print as ffffffc3.
            std::snprintf(buf, sizeof(buf), "%02x", (unsigned char)c);
            out += buf;
        }
        return out;
    }
};

// What tomllib reads for KEY in each text, one line per text.
std::vector<std::string> tomllib_values(const std::vector<std::string> &texts) {
    // mkstemp writes the chosen name over the six X's, so this has to be a writable array.
    char path[] = "/tmp/settings_cases_XXXXXX";
    int fd = mkstemp(path);
    std::string joined;
    // Every text is ended by a NUL, the last one too, and the script drops the empty piece after
    // the final NUL. An empty text therefore still counts: "a" and "" are stored as a, NUL, NUL,
    // which splits into three pieces, of which two are kept.
    for (const auto &t : texts) {
        joined += t;
        joined.push_back('\0');
    }
    EXPECT_EQ(write(fd, joined.data(), joined.size()), (ssize_t)joined.size());
    close(fd);
    // The script sits inside single quotes for the shell, so it must not contain a single quote
    // itself. It prints exactly one line per text, also on an exception, which keeps results
    // aligned with the texts by position.
    std::string cmd = std::string("/usr/bin/python3 -c '") +
                      "import sys, tomllib, struct\n"
                      "for t in open(sys.argv[1], \"rb\").read().split(b\"\\0\")[:-1]:\n"
                      "    try:\n"
                      "        v = tomllib.loads(t.decode()).get(\"KEY\")\n"
                      "    except Exception:\n"
                      "        print(\"error\"); continue\n"
                      "    if v is None: print(\"none\")\n"
                      "    elif isinstance(v, bool): print(\"bool:%s\" % v)\n"
                      "    elif isinstance(v, int): print(\"int:%d\" % v)\n"
                      "    elif isinstance(v, float):\n"
                      "        f = struct.unpack(\"f\", struct.pack(\"f\", v))[0]\n"
                      "        print(\"float:nan\" if f != f else \"float:%.9g\" % f)\n"
                      "    else: print(\"str:\" + v.encode().hex())\n"
                      "' " + path;
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    // A printed line has to fit this buffer; a longer one would arrive in two reads and shift all
    // later results by one.
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof(line), p) != nullptr) {
        std::string s(line);
        s.pop_back();
        out.push_back(s);
    }
    if (p != nullptr) {
        pclose(p);
    }
    unlink(path);
    return out;
}

TEST_F(Settings, AcceptedSubsetReadsAsTomllib) {
    const std::vector<std::string> texts = {
        "KEY = 5\n",
        "KEY=0x1F\n",
        "KEY = 1_000\n",
        "KEY = 2147483647\n",
        "KEY = -2147483648\n",
        "KEY = true\n",
        "KEY = false # off\n",
        "KEY = 1.5\n",
        "KEY = -0.25\n",
        "KEY = 1e3\n",
        "KEY = inf\n",
        "KEY = -inf\n",
        "KEY = nan\n",
        "KEY = 0\n",
        "KEY = 0.5\n",
        "KEY = \"plain\"\n",
        "KEY = \"a\\tb\"\n",
        "KEY = \"\\u00e9\"\n",
        "KEY = \"\\U0001F40D\"\n",
        "KEY = \"q\\\"uote\\\\\"\n",
        "KEY = \"abc\"   # comment\n",
        "KEY = \"\\b\\f\\n\\r\"\n",
        "  KEY\t=  7\n",
        "KEY = 7\r\nOTHER = 1\r\n",
        "KEY = \"crlf\"\r\n",
        "# comment\n\nOTHER = 2\nKEY = 8",
        "OTHER = 1\n",
        "[table]\nKEY = 1\n",
        "",
    };
    std::vector<std::string> want = tomllib_values(texts);
    // This must stop the test, not just record a failure: if Python did not start or lacks
    // tomllib, the list is short and want[i] below would read past its end.
    ASSERT_EQ(want.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        write_settings(texts[i]);
        EXPECT_EQ(reader_value(), want[i]) << texts[i];
    }
}

struct RuleCase {
    const char *text;
    const char *want;  // as reader_value gives it
};

// Where the reader's subset is not TOML: its own documented rules.
TEST_F(Settings, ReaderRulesBeyondToml) {
    const std::vector<RuleCase> cases = {
        {"KEY = 1\nKEY = 2\n", "int:1"},                // the first occurrence wins
        {"KEY\nKEY = 5\n", "int:5"},                    // the key alone does not match
        {"KEYS = 1\n", "none"},
        {"\"KEY\" = 1\n", "none"},
        {"\xef\xbb\xbfKEY = 1\n", "none"},              // a byte-order mark hides the first line
        {"KEY = two words  # c\n", "error"},            // bare text that is no number
        {"KEY = -0b101\n", "int:-5"},                  // a sign on any base
        {"KEY = +0o17\n", "int:15"},
        {"KEY = 007\n", "error"},
        {"KEY = 'single'\n", "error"},
        {"KEY = \"\\q\"\n", "str:71"},                  // an unknown escape gives the byte
        {"KEY = \"abc\" x\n", "error"},
        {"KEY = \"open\n", "error"},
        {"KEY =\n", "error"},
        {"KEY = \"\\U00110000\"\n", "error"},
        {"KEY = \"\\u12\"\n", "error"},
        // The last byte of the file: a value, a string or an escape ended by it.
        {"KEY = 5", "int:5"},
        {"KEY = \"ok\"", "str:6f6b"},
        {"KEY = \"open", "error"},
        {"KEY = \"open\\", "error"},
        {"KEY = \"\\u00e", "error"},
        {"KEY = ", "error"},
        {"KEY", "none"},
    };
    for (const auto &c : cases) {
        write_settings(c.text);
        EXPECT_EQ(reader_value(), c.want) << c.text;
    }
}

// An integer beyond 32 bits comes back as a float.
TEST_F(Settings, LargeIntegerIsFloat) {
    write_settings("KEY = 3000000000\n");
    kr_obj_t v;
    ASSERT_EQ(settings_get_obj("KEY", &v), SETTINGS_OK);
    // Stops here on another type, because the next line reads the object as a float.
    ASSERT_EQ(kr_obj_get_type(v), &kr_type_float);
    // The tolerance is about 3000, while neighbouring 32-bit floats near 3e9 lie 256 apart, so a
    // few rounding steps in the conversion are allowed.
    EXPECT_NEAR(kr_obj_get_float(v), 3.0e9f, 3.0e9f * 1e-6f);
}

struct IntCase {
    const char *value;
    settings_err_t err;
    kr_int_t want;
};

// The integer getter is stricter than settings_get_obj: 2147483648 is a bad value here, not a
// float. An overlong text has its own error, so sixteen digits give SETTINGS_ERR_LENGTH while
// 0x100000000 is merely out of range.
TEST_F(Settings, IntegerSyntax) {
    const std::vector<IntCase> cases = {
        {"0x1F", SETTINGS_OK, 31},          {"-0b101", SETTINGS_OK, -5},    {"1__0", SETTINGS_OK, 10},
        {"10_", SETTINGS_OK, 10},           {"_1", SETTINGS_ERR_BAD_VALUE, 0}, {"0x_1", SETTINGS_ERR_BAD_VALUE, 0},
        {"2147483648", SETTINGS_ERR_BAD_VALUE, 0}, {"0x100000000", SETTINGS_ERR_BAD_VALUE, 0},
        {"0x", SETTINGS_ERR_BAD_VALUE, 0},  {"1 2", SETTINGS_ERR_BAD_VALUE, 0}, {"\"5\"", SETTINGS_ERR_BAD_VALUE, 0},
        {"1234567890123456", SETTINGS_ERR_LENGTH, 0},
    };
    for (const auto &c : cases) {
        write_settings(std::string("KEY = ") + c.value + "\n");
        // No case expects -77, so finding it afterwards shows that a failed read left the caller's
        // variable untouched.
        kr_int_t v = -77;
        // Keeps anything the getter prints out of the test log. Each capture must be ended before
        // the next begins, as googletest allows one at a time.
        testing::internal::CaptureStdout();
        EXPECT_EQ(settings_get_int("KEY", &v), c.err) << c.value;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(v, c.err == SETTINGS_OK ? c.want : -77) << c.value;
    }
}

struct MessageCase {
    const char *text;
    const char *printed;
};

TEST_F(Settings, MalformedValuesArePrinted) {
    const std::vector<MessageCase> cases = {
        {"KEY = abc\n", "An error occurred while retrieving 'KEY':\r\nInvalid format\r\n"},
        {"KEY = \"\\U00110000\"\n", "An error occurred while retrieving 'KEY':\r\nInvalid unicode escape\r\n"},
        {"KEY = \"0123456789012345678901234567890123456789\"\n",
         "An error occurred while retrieving 'KEY':\r\nInternal error\r\n"},
        {"OTHER = 1\n", ""},
    };
    for (const auto &c : cases) {
        write_settings(c.text);
        char buf[32];
        testing::internal::CaptureStdout();
        // Only the printed text matters here. The forty-character value overflows the 32-byte
        // buffer and reports an internal error, while an absent key prints nothing.
        settings_get_str("KEY", buf, sizeof(buf));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.text;
    }
    // A 31-byte value fits a 32-byte buffer; 32 bytes do not.
    write_settings("KEY = \"0123456789012345678901234567890\"\n");
    char buf[32];
    EXPECT_EQ(settings_get_str("KEY", buf, sizeof(buf)), SETTINGS_OK);
    EXPECT_STREQ(buf, "0123456789012345678901234567890");
    write_settings("KEY = \"01234567890123456789012345678901\"\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(settings_get_str("KEY", buf, sizeof(buf)), SETTINGS_ERR_LENGTH);
    testing::internal::GetCapturedStdout();
}

TEST_F(Settings, FloatsAndBools) {
    write_settings("KEY = 2.5\n");
    kr_float_t f = 0;
    EXPECT_EQ(settings_get_float("KEY", &f), SETTINGS_OK);
    EXPECT_EQ(f, 2.5f);
    // C's strtof would accept these spellings, or at least the 1.5 in "1.5f", so they show that
    // the reader applies its own syntax check.
    for (const char *bad : {"01.5", "Inf", "1.5f", "infinity"}) {
        write_settings(std::string("KEY = ") + bad + "\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(settings_get_float("KEY", &f), SETTINGS_ERR_BAD_VALUE) << bad;
        testing::internal::GetCapturedStdout();
    }
    write_settings("KEY = -nan\n");
    EXPECT_EQ(settings_get_float("KEY", &f), SETTINGS_OK);
    uint32_t bits;
    // A NaN is unequal even to itself, so the bits are compared: 0xFFC00000 has the sign bit, all
    // exponent bits and the top fraction bit set, which proves the minus was kept.
    std::memcpy(&bits, &f, 4);
    EXPECT_EQ(bits, 0xFFC00000u);
    bool b = false;
    // Python's capitalised spelling is refused; only lowercase true, as in the accepted texts
    // above, reads as a bool.
    write_settings("KEY = True\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(settings_get_bool("KEY", &b), SETTINGS_ERR_BAD_VALUE);
    testing::internal::GetCapturedStdout();
}

}  // namespace
