// The product release and the build date, shared by sys.version,
// sys.implementation and os.uname().
#pragma once

#include <cstddef>

// The product release, reported in sys.version and sys.implementation.
inline constexpr int RELEASE_MAJOR = 1;
inline constexpr int RELEASE_MINOR = 0;
inline constexpr int RELEASE_MICRO = 0;
#define KR_RELEASE_TEXT "1.0.0"


// The build date as year-month-day, from the compiler's "Mmm dd yyyy".
struct build_date_t {
    char text[11];
};
consteval inline build_date_t build_date() {
    constexpr const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *d = __DATE__;
    int month = 0;
    for (int m = 0; m < 12; m++) {
        if (d[0] == months[3 * m] && d[1] == months[3 * m + 1] && d[2] == months[3 * m + 2]) {
            month = m + 1;
        }
    }
    build_date_t out{};
    for (int i = 0; i < 4; i++) {
        out.text[i] = d[7 + i];
    }
    out.text[4] = '-';
    out.text[5] = (char)('0' + month / 10);
    out.text[6] = (char)('0' + month % 10);
    out.text[7] = '-';
    out.text[8] = d[4] == ' ' ? '0' : d[4];
    out.text[9] = d[5];
    out.text[10] = 0;
    return out;
}


// [head] followed by the build date, assembled at build time.
struct release_text_t {
    char text[64];
    size_t len;
};
consteval inline release_text_t text_with_build_date(const char *head) {
    release_text_t v{};
    size_t n = 0;
    for (const char *p = head; *p; p++) {
        v.text[n++] = *p;
    }
    build_date_t date = build_date();
    for (int i = 0; i < 10; i++) {
        v.text[n++] = date.text[i];
    }
    v.len = n;
    return v;
}
