// The regular-expression engine: the byte program record and its instruction
// set, the two-pass compiler (compilecode) and the recursive backtracking
// matcher with its character classes (recursiveloop, charclass). The engine
// allocates nothing and reports by result codes; the only exceptions that
// leave it are the native-stack guard's RuntimeError and a pending exception
// (Ctrl-C) that the matcher's periodic background pass raises.
#pragma once

#include <cstdint>

// Opcodes. Everything below ASSERTS consumes exactly one byte of the text.
enum : uint8_t {
    CONSUMERS = 0x01,
    Char = CONSUMERS,  // operand: the byte
    Any = 0x02,
    Class = 0x03,      // operands: count n, then n (low, high) pairs
    ClassNot = 0x04,
    NamedClass = 0x05, // operand: d D s S w W
    ASSERTS = 0x50,
    Bol = ASSERTS,
    Eol = 0x51,
    JUMPS = 0x60,
    Jmp = JUMPS,       // operand: signed offset from the next instruction
    Split = 0x61,      // try the next instruction first, then the target
    RSplit = 0x62,     // try the target first, then the next instruction
    Save = 0x7e,       // operand: slot number
    Match = 0x7f,
};

// A compiled program; insts has bytelen bytes, sized by re1_5_sizecode.
struct ByteProg {
    int32_t bytelen;
    int32_t len;   // instructions emitted
    int32_t sub;   // capturing groups, 0..63
    char insts[];
};

// The text window handed to the matcher: begin_line <= begin <= end.
struct Subject {
    const char *begin_line;  // Bol matches only here
    const char *begin;       // where matching starts
    const char *end;         // one past the last byte that may be consumed; Eol matches here
};

// Bytes of program [re] (zero-terminated) needs, or -1 when it cannot be compiled.
int re1_5_sizecode(const char *re);
// Writes the program of [re] into [prog] (room as re1_5_sizecode said); 0 on
// success, 1 otherwise (the record is then partial and must not be run).
int re1_5_compilecode(ByteProg *prog, const char *re);
// 1 when [prog] matches in [input] (at begin when [is_anchored], else at the
// leftmost position from begin on), with the first [nsubp] save slots of
// [subp] filled; 0 otherwise, the slots as they were.
int re1_5_recursiveloopprog(ByteProg *prog, Subject *input, const char **subp, int nsubp, int is_anchored);

// What every match of a program begins with, worked out once per program so
// that a search passes over the positions where no match can begin.
struct ReStart {
    static constexpr int PREFIX_MAX = 16;
    bool at_line_start;   // every match begins with ^: only begin_line can match
    bool has_set;         // every match consumes a byte of [set] first
    uint8_t prefix_len;   // every match begins with these bytes (0: none known)
    char prefix[PREFIX_MAX];
    uint64_t set[4];      // bit b: a match can begin with byte b
};

// Fills [start] for [prog] (compiled with success).
void re1_5_start_info(const ByteProg *prog, ReStart *start);
// The unanchored search of re1_5_recursiveloopprog with [start] as
// re1_5_start_info made it for [prog].
int re1_5_searchprog(ByteProg *prog, const ReStart *start, Subject *input, const char **subp, int nsubp);

// Class tests: [pc] at the count byte of a Class/ClassNot instruction (the
// opcode is the byte before it), or at a class letter; [sp] at the text byte.
int _re1_5_classmatch(const char *pc, const char *sp);
int _re1_5_namedclassmatch(const char *pc, const char *sp);
