// Host thread that stands for the RTOS main thread, with its stack in low memory.
#include "rtos/main_thread.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "rtos/lowmem.h"

// End of the program's static data, placed by the linker.
extern "C" char _end[];

namespace {

// Constant objects and static data are object words: the executable must lie
// below 4 GiB (linked non-PIE). Stops the process when it does not.
void check_static_data_is_low() {
    if ((uintptr_t)_end > 0xffffffffu) {
        std::fprintf(stderr, "rtos: static data ends at %p, above 4 GiB; link the program non-PIE\n",
                     (void *)_end);
        std::exit(1);
    }
}

void *g_stack_base;

struct launch_t {
    int (*fn)(void *);
    void *arg;
    int result;
};

void *trampoline(void *p) {
    auto *l = static_cast<launch_t *>(p);
    l->result = l->fn(l->arg);
    return nullptr;
}

}  // namespace

int rtos_run_main_thread(int (*fn)(void *), void *arg) {
    check_static_data_is_low();
    void *stack = rtos_lowmem_map(RTOS_MAIN_STACK_SIZE, false);
    if (stack == nullptr) {
        std::perror("rtos: cannot map the main thread's stack");
        std::exit(1);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, RTOS_MAIN_STACK_SIZE);
    launch_t l{fn, arg, 0};
    pthread_t th;
    g_stack_base = stack;
    if (pthread_create(&th, &attr, trampoline, &l) != 0) {
        std::perror("rtos: cannot start the main thread");
        std::exit(1);
    }
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    g_stack_base = nullptr;
    munmap(stack, RTOS_MAIN_STACK_SIZE);
    return l.result;
}

void *rtos_main_stack_base() { return g_stack_base; }
void *rtos_main_stack_end() {
    return g_stack_base ? static_cast<char *>(g_stack_base) + RTOS_MAIN_STACK_SIZE : nullptr;
}
