// Command-line option table and parser of the simulated board.
#include "rtos/cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Exit status of a command line that does not parse. Not 1: whoever runs the
// board restarts it on status 1.
constexpr int USAGE_STATUS = 2;

// Holds pointers into the callers' tables, not copies, so each registered table must stay alive
// until parsing and help are done.
const rtos_cmdline_opt_t *opts[RTOS_MAX_CMDLINE_OPTS];
size_t opt_count;

void print_help(const char *prog) {
    std::printf("Usage: %s [options]\n\nOptions:\n", prog);
    for (size_t i = 0; i < opt_count; i++) {
        const rtos_cmdline_opt_t *o = opts[i];
        char head[96];
        if (o->is_switch) {
            std::snprintf(head, sizeof(head), "--%s", o->option);
        } else {
            std::snprintf(head, sizeof(head), "--%s=<%s>", o->option, o->name);
        }
        std::printf("  %-28s %s\n", head, o->descript);
    }
    std::printf("  %-28s %s\n", "--help", "Print this help and exit");
}

// Passes fmt straight to fprintf with arg alone, so fmt needs exactly one %s. It never returns,
// and the parser relies on that: after the unknown-option check it dereferences o without testing
// it again.
[[noreturn]] void fail(const char *prog, const char *fmt, const char *arg) {
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "Run %s --help for the options.\n", prog);
    std::exit(USAGE_STATUS);
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16 and "010" gives 8. On failure *out
// keeps its old value. Empty text is refused first, because strtol would return 0 with end at the
// terminator and pass for a number.
bool parse_int32(const char *text, int *out) {
    if (*text == '\0') {
        return false;
    }
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *out = (int)v;
    return true;
}

}  // namespace

void rtos_add_command_line_opts(const rtos_cmdline_opt_t *table) {
    for (const rtos_cmdline_opt_t *o = table; o->option != nullptr; o++) {
        if (opt_count == RTOS_MAX_CMDLINE_OPTS) {
            std::fprintf(stderr, "rtos: too many command-line options\n");
            std::exit(USAGE_STATUS);
        }
        opts[opt_count++] = o;
    }
}

// Applies arguments from left to right, so a repeated value option keeps its last value, and an
// error before --help ends the process first.
void rtos_cmdline_parse(int argc, char **argv) {
    const char *prog = argc > 0 ? argv[0] : "ferrolite";
    for (int a = 1; a < argc; a++) {
        const char *arg = argv[a];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            print_help(prog);
            std::exit(0);
        }
        if (std::strncmp(arg, "--", 2) != 0) {
            fail(prog, "Error: unexpected argument '%s'\n", arg);
        }
        const char *body = arg + 2;
        const char *eq = std::strchr(body, '=');
        // Only the first '=' splits: "--ab=c=d" gives name_len 2 and the value "c=d".
        size_t name_len = eq ? (size_t)(eq - body) : std::strlen(body);
        const rtos_cmdline_opt_t *o = nullptr;
        // The scan has no early exit, so of two options with the same name the one registered last
        // wins.
        for (size_t i = 0; i < opt_count; i++) {
            if (std::strlen(opts[i]->option) == name_len && std::strncmp(opts[i]->option, body, name_len) == 0) {
                o = opts[i];
            }
        }
        if (o == nullptr) {
            fail(prog, "Error: unknown option '%s'\n", arg);
        }
        if (o->is_switch) {
            if (eq != nullptr) {
                fail(prog, "Error: option '%s' takes no value\n", arg);
            }
            *static_cast<bool *>(o->dest) = true;
            continue;
        }
        if (eq == nullptr) {
            fail(prog, "Error: option '%s' needs a value (--option=value)\n", arg);
        }
        // Any type but 'i' is stored as text, pointing into argv without a copy; "--option="
        // stores an empty string here but fails as an integer.
        if (o->type == 'i') {
            if (!parse_int32(eq + 1, static_cast<int *>(o->dest))) {
                fail(prog, "Error: incorrect value in '%s': an integer is expected\n", arg);
            }
        } else {
            *static_cast<const char **>(o->dest) = eq + 1;
        }
    }
}
