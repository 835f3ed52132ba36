// The dcs-panel model: a full 320 x 240 RGB565 RAM write decoded from the
// SPI controller's transfer (the model's share of a full refresh), and a
// frame of its glass as a PNG (render and encode, what --frames and the
// control socket's frame request cost).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rtos/gpio.h"
#include "rtos/hardware.h"
#include "rtos/kernel.h"
#include "rtos/nets.h"
#include "rtos/parts/panel.h"
#include "rtos/spi.h"

namespace {

constexpr uint32_t WIDTH = 320, HEIGHT = 240;

net_driver cs_drive, dc_drive;

void drive(net_driver *d, bool high) { net_driver_set(d, true, high ? NET_VDD : 0.0, NET_TEST_STRONG_OHMS); }

void done(const device *, int, void *) {}

void transfer(const uint8_t *data, size_t n) {
    spi_config config = {32000000, SPI_WORD_SET(8), 0, {}, 0};
    spi_buf buf = {(void *)data, n};
    spi_buf_set set = {&buf, 1};
    spi_transceive_cb(&rtos_spi_controllers[0], &config, &set, nullptr, done, nullptr);
}

void command(uint8_t c, std::vector<uint8_t> data) {
    drive(&dc_drive, false);
    transfer(&c, 1);
    drive(&dc_drive, true);
    if (!data.empty()) {
        transfer(data.data(), data.size());
    }
}

// A powered panel on spi0 with a picture in RAM; the pixels of a full write.
hw_panel *set_up(std::vector<uint8_t> *pixels) {
    rtos_kernel_reset_for_test();
    rtos_gpio_reset_for_test();
    rtos_hardware_reset_for_test();
    rtos_spi_reset_for_test();
    std::string error;
    rtos_hardware_load_text(R"({"buses": [{"kind": "spi", "name": "spi0", "completion": "immediate"}],
        "parts": [{"model": "dcs-panel", "name": "tft", "bus": "spi0", "cs": "P1_03", "dc": "P1_04",
                   "ram": [320, 240]}]})",
                            &error);
    net_driver_attach(&cs_drive, net_find("P1_03"), net_driver_kind::test, nullptr);
    net_driver_attach(&dc_drive, net_find("P1_04"), net_driver_kind::test, nullptr);
    drive(&cs_drive, false);
    command(0x11, {});
    command(0x29, {});
    command(0x3A, {0x55});
    pixels->resize(WIDTH * HEIGHT * 2);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < WIDTH * HEIGHT; i++) {
        seed = seed * 1103515245 + 12345;
        uint16_t v = (uint16_t)((i % WIDTH) << 8 ^ (i / WIDTH) << 3 ^ (seed >> 28));
        (*pixels)[2 * i] = (uint8_t)(v >> 8);
        (*pixels)[2 * i + 1] = (uint8_t)v;
    }
    command(0x2C, *pixels);
    return hw_panel_find("tft");
}

void BM_DcsPanelFullWrite320x240(benchmark::State &state) {
    std::vector<uint8_t> pixels;
    set_up(&pixels);
    for (auto _ : state) {
        command(0x2C, pixels);
    }
}
BENCHMARK(BM_DcsPanelFullWrite320x240)->Unit(benchmark::kMicrosecond);

void BM_DcsPanelFramePng320x240(benchmark::State &state) {
    std::vector<uint8_t> pixels, png;
    hw_panel *p = set_up(&pixels);
    for (auto _ : state) {
        p->glass_png(rtos_now(), &png);
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = (double)png.size();
}
BENCHMARK(BM_DcsPanelFramePng320x240)->Unit(benchmark::kMicrosecond);

}  // namespace
