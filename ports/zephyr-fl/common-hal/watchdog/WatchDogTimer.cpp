// The watchdog on a kernel one-shot timer. Arming and feeding (re)start the
// timer; the expiry runs in timer context and only disarms and queues the
// hand-over; the main thread then makes the one pre-built WatchDogTimeout the
// pending exception, which the running code raises at its next check.
#include "ports/zephyr-fl/common-hal/watchdog/WatchDogTimer.h"

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "rtos/kernel.h"
#include "supervisor/shared/background_callback.h"

extern const kr_obj_type_t watchdog_watchdogtimer_type;

watchdog_watchdogtimer_obj_t common_hal_mcu_watchdogtimer_obj = {{&watchdog_watchdogtimer_type}, 0.0f,
                                                                  WATCHDOGMODE_NONE, -1};

namespace {

// Empty markers where a debugger can stop in either context.
void debug_isr_mark() {}
void debug_thread_mark() {}

// Every timeout raises this one record, so raising never allocates.
kr_obj_exception_t kr_watchdog_timeout_exception;
background_callback_t wdt_timeout_callback;

void wdt_raise_in_thread(void *data) {
    (void)data;
    debug_thread_mark();
    if (kr_watchdog_timeout_exception.base.type == nullptr) {
        kr_obj_exception_initialize0(&kr_watchdog_timeout_exception, &kr_type_WatchDogTimeout);
    }
    kr_obj_t exc = KR_OBJ_FROM_PTR(&kr_watchdog_timeout_exception);
    kr_obj_exception_clear_traceback(exc);
    kr_sched_exception(exc);
}

void wdt_raise_timer_expiry(k_timer *timer) {
    (void)timer;
    debug_isr_mark();
    common_hal_mcu_watchdogtimer_obj.mode = WATCHDOGMODE_NONE;
    background_callback_add(&wdt_timeout_callback, wdt_raise_in_thread, nullptr);
}

constinit k_timer wdt_raise_timer = {wdt_raise_timer_expiry, nullptr, 0, 0, 0, 0, false, nullptr, nullptr};

// The timeout in whole milliseconds, truncated in single precision (0.0015 s
// gives 1 ms). The setters keep the timeout within 0.001..4294967 s, so the
// product lies within 1..2^32 - 256.
uint32_t timeout_ms(kr_float_t timeout) {
    kr_float_t ms = timeout * 1000.0f;
    if (!(ms >= 1.0f)) {
        return 1;
    }
    if (ms >= 4294967296.0f) {
        return UINT32_MAX;
    }
    return (uint32_t)ms;
}

void watchdog_install(watchdog_watchdogtimer_obj_t *self) {
    k_timer_start(&wdt_raise_timer, K_MSEC((int64_t)timeout_ms(self->timeout)), K_NO_WAIT);
    self->channel_id = -1;
}

void watchdog_stop(watchdog_watchdogtimer_obj_t *self) {
    if (self->mode != WATCHDOGMODE_RAISE) {
        return;
    }
    k_timer_stop(&wdt_raise_timer);
    self->channel_id = -1;
    self->mode = WATCHDOGMODE_NONE;
}

}  // namespace

kr_float_t common_hal_watchdog_get_timeout(watchdog_watchdogtimer_obj_t *self) { return self->timeout; }

void common_hal_watchdog_set_timeout(watchdog_watchdogtimer_obj_t *self, kr_float_t timeout) {
    if (timeout > (kr_float_t)WATCHDOG_MAX_TIMEOUT_S) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be <= %d"), KR_QSTR_timeout, WATCHDOG_MAX_TIMEOUT_S);
    }
    self->timeout = timeout;
    if (self->mode == WATCHDOGMODE_RAISE) {
        watchdog_install(self);
    }
}

watchdog_watchdogmode_t common_hal_watchdog_get_mode(watchdog_watchdogtimer_obj_t *self) { return self->mode; }

void common_hal_watchdog_set_mode(watchdog_watchdogtimer_obj_t *self, watchdog_watchdogmode_t mode) {
    if (mode == self->mode) {
        return;
    }
    if (mode == WATCHDOGMODE_RESET) {
        kr_raise_msg(&kr_type_NotImplementedError, nullptr);
    }
    if (mode == WATCHDOGMODE_NONE) {
        watchdog_stop(self);
        return;
    }
    self->channel_id = -1;
    self->mode = WATCHDOGMODE_RAISE;
    watchdog_install(self);
}

void common_hal_watchdog_feed(watchdog_watchdogtimer_obj_t *self) {
    if (self->mode == WATCHDOGMODE_RAISE) {
        watchdog_install(self);
    }
}

void common_hal_watchdog_reset(watchdog_watchdogtimer_obj_t *self) { watchdog_stop(self); }

// An expiry queued but not yet handed over belongs to the run that just
// ended: its record stays queued but is drained without a call.
void watchdog_reset() {
    common_hal_watchdog_reset(&common_hal_mcu_watchdogtimer_obj);
    common_hal_mcu_disable_interrupts();
    wdt_timeout_callback.fun = nullptr;
    common_hal_mcu_enable_interrupts();
    if (kr_watchdog_timeout_exception.base.type != nullptr) {
        kr_obj_exception_clear_traceback(KR_OBJ_FROM_PTR(&kr_watchdog_timeout_exception));
    }
}

void watchdog_gc_collect() {
    gc_collect_root(&kr_watchdog_timeout_exception, sizeof(kr_watchdog_timeout_exception) / sizeof(uint32_t));
}
