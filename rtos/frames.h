// Pictures of the simulated displays: PNG encoding (libpng) of RGB888 frames
// with the simulated time in a tEXt chunk, and the --frames=DIR writer that
// the display models call after each change of their glass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// tEXt keyword of the simulated time (decimal nanoseconds) in every PNG.
constexpr const char *RTOS_FRAME_TIME_KEY = "simulated_time_ns";

// [width] x [height] RGB888 pixels (rows of 3 x width bytes, no padding) as a
// PNG in [out]; false (out emptied) when libpng fails.
bool rtos_png_encode_rgb888(const uint8_t *rgb, uint32_t width, uint32_t height, uint64_t t_ns,
                            std::vector<uint8_t> *out);
// Widens a [bits]-bit channel value to 8 bits by bit replication (5 bits:
// abcde -> abcdeabc); 1-bit values give 0 or 255.
uint8_t rtos_widen_channel(uint32_t value, unsigned bits);

// Sets the folder of --frames (null: no frames written).
void rtos_frames_set_dir(const char *dir);
bool rtos_frames_enabled();
// Writes DIR/NAME-NNNNNN.png ([seq] in six digits). A failure is reported once
// on standard error and drops the frame; nothing when --frames is not given.
void rtos_frames_write(const char *name, uint32_t seq, const uint8_t *rgb, uint32_t width, uint32_t height,
                       uint64_t t_ns);
