// Awaitables of native async functions, and the first-come first-served async
// lock built on them. Calling a native async function returns a `coroutine`
// object; its first step calls start, later steps wait (registering the
// current asyncio task on the core's I/O queue) until the done flag is set,
// then call end. The lock is embedded in a bus record and used natively too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "supervisor/shared/awaitable_flag.h"

typedef void *(*ferrolode_awaitable_start_fn)(ferrolode_async_flag_t *done, size_t n_args, const kr_obj_t *pos_args,
                                              kr_map_t *kw_args);
typedef kr_obj_t (*ferrolode_awaitable_end_fn)(kr_obj_t self_in, void *context, ferrolode_async_flag_t *done);
typedef void (*ferrolode_awaitable_cancel_fn)(kr_obj_t self_in, void *context, ferrolode_async_flag_t *done);

struct ferrolode_async_fun_obj_t {
    kr_obj_base_t base;
    uint32_t sig;
    ferrolode_awaitable_start_fn start;
    ferrolode_awaitable_end_fn end;
    ferrolode_awaitable_cancel_fn cancel;
};

enum : uint8_t {
    FERROLODE_AWAITABLE_NEW = 0,
    FERROLODE_AWAITABLE_RUNNING = 1,
    FERROLODE_AWAITABLE_FINISHED = 2,
};

struct ferrolode_awaitable_obj_t {
    kr_obj_base_t base;
    const ferrolode_async_fun_obj_t *fun;
    void *context;
    ferrolode_async_flag_t done;
    uint8_t state;
    uint16_t n_args;
    uint16_t n_kw;
    ferrolode_awaitable_obj_t *next;
    kr_obj_t args[];
};

struct ferrolode_async_lock_obj_t {
    kr_obj_base_t base;
    bool held;
    ferrolode_awaitable_obj_t *waiting;
};

extern const kr_obj_type_t ferrolode_async_fun_type;
extern const kr_obj_type_t ferrolode_awaitable_type;
extern const kr_obj_type_t ferrolode_async_lock_type;

// Native interface of the lock: nothing blocks, allocates or raises.
void ferrolode_async_lock_init(ferrolode_async_lock_obj_t *lock);
// False when held; otherwise takes it. Never queues.
bool ferrolode_async_lock_try(ferrolode_async_lock_obj_t *lock);
inline bool ferrolode_async_lock_held(const ferrolode_async_lock_obj_t *lock) { return lock->held; }
// Hands the lock to the oldest waiter (setting its done flag; the lock stays
// held), or frees it. Does not check who holds it.
void ferrolode_async_lock_release(ferrolode_async_lock_obj_t *lock);
// Releases while anyone waits, so each waiter in turn is handed the lock;
// held is left as it was.
void ferrolode_async_lock_deinit(ferrolode_async_lock_obj_t *lock);
