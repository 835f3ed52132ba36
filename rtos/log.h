// RTOS logging: messages of a named log module on the RTOS console (standard
// error), as "<wrn> module: text". A source names its module once with
// LOG_MODULE_REGISTER(name) and logs with LOG_WRN(format, ...).
#pragma once

// Prints "<wrn> [module]: " and the formatted text, then a line end.
void rtos_log_wrn(const char *module, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#define LOG_MODULE_REGISTER(name) [[maybe_unused]] static constexpr const char rtos_log_module_name[] = #name
#define LOG_WRN(...) rtos_log_wrn(rtos_log_module_name, __VA_ARGS__)
