// The simulator's command line: a table of options that parts of the program
// register before the command line is parsed, the parser, and --help.
#pragma once

#include <cstddef>

// One option: "--option=value" or, for a switch, "--option".
struct rtos_cmdline_opt_t {
    bool is_switch;
    const char *option;   // name without the leading dashes
    const char *name;     // value name shown by --help
    char type;            // 'i' int32, 's' text, 'b' switch (bool)
    void *dest;           // where the value goes
    const char *descript; // help text
};

// Adds the options of [opts] (terminated by a record with a null option).
// Call before rtos_cmdline_parse; at most RTOS_MAX_CMDLINE_OPTS in all.
void rtos_add_command_line_opts(const rtos_cmdline_opt_t *opts);
constexpr size_t RTOS_MAX_CMDLINE_OPTS = 16;

// Parses the arguments. "--help" lists every option with its help text and
// ends the process with status 0; an unknown option or a value that does not
// parse prints an error on standard error and ends it with status 2.
void rtos_cmdline_parse(int argc, char **argv);
