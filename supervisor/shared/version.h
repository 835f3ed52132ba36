// The system's release and the version line built from it, the board and the
// chip: shown by the REPL banner, boot_out.txt and the status bar.
#pragma once

// The release: major.minor.patch with a pre-release suffix.
#define FERROLITE_RELEASE "0.1.0-alpha.10"

#define FERROLITE_BOARD_NAME "nRF54LM20 simulated boards (BabbleSim)"
#define FERROLITE_CHIP_NAME "nRF54LM20A"
// The board identifier of boot_out.txt.
#define FERROLITE_BOARD_ID "native_nrf54lm20bsim"

// KR_BUILD_DATE (year-month-day) is set by the build.
#ifndef KR_BUILD_DATE
#define KR_BUILD_DATE "2026-01-01"
#endif

#define FERROLITE_VERSION_LINE                                                                           \
    "Tindrel Ferrolite " FERROLITE_RELEASE " on " KR_BUILD_DATE "; " FERROLITE_BOARD_NAME " with " \
    FERROLITE_CHIP_NAME " (Zephyr)"
