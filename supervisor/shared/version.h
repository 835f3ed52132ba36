// The version line (the REPL banner and the first line of boot_out.txt), the
// board's names and identifier; the release and build date are buildinfo's.
#pragma once

#include <array>
#include <cstddef>

#include "py/buildinfo.h"

#define FERROLITE_BOARD_NAME "nRF54LM20 simulated boards (BabbleSim)"
#define FERROLITE_CHIP_NAME "nRF54LM20A"
// The board identifier of boot_out.txt.
#define FERROLITE_BOARD_ID "native_nrf54lm20bsim"

namespace version_detail {
// Joins NUL-terminated character arrays into one, at compile time.
template <size_t... N> consteval auto join(const char (&...parts)[N]) {
    std::array<char, (N + ...) - sizeof...(N) + 1> out{};
    size_t pos = 0;
    auto add = [&](const char *p) {
        while (*p != '\0') {
            out[pos++] = *p++;
        }
    };
    (add(parts), ...);
    return out;
}
inline constexpr build_date_t date = build_date();
}  // namespace version_detail

// "Tindrel Ferrolite <release> on <date>; <board> with <chip> (Zephyr)".
inline constexpr auto ferrolite_version_text =
    version_detail::join("Tindrel Ferrolite ", KR_RELEASE_TEXT, " on ", version_detail::date.text, "; ",
                         FERROLITE_BOARD_NAME, " with ", FERROLITE_CHIP_NAME, " (Zephyr)");
