#!/usr/bin/env python3
"""Generates the interned-string enumeration and the two constant pools.

Every KR_QSTR_<name> used in a scanned source becomes a built-in string. The
static pool (numbers 0..216) has a fixed order, kept in qstrdefs_static.txt
beside this script; all other names form the main pool, sorted by their bytes.

The output header holds the enumeration for every includer and, only where
KR_DEFINE_QSTR_POOLS is defined (py/qstr.cpp), the hashes, blobs and offsets
of both pools.

Naming: a character that cannot stand in an identifier is written as a word
between underscores (ESCAPES); any other such byte as _0xNN_. Reading a name
back, a dunder name (__lt__, __hash__) is taken literally, as is any name of
the static list; elsewhere the escape words are decoded.
"""
import argparse
import os
import re
import sys

from genutil import write_if_changed

# Characters that cannot stand in an identifier, and their spelling in names.
ESCAPES = {
    " ": "space", "\n": "0x0a", "*": "star", "/": "slash", "<": "lt", ">": "gt",
    "-": "hyphen", ".": "dot", "%": "percent", "#": "hash", "{": "brace_open",
    "}": "brace_close", ":": "colon",
}
# Longest words first, so that brace_open is not read as a shorter word.
UNESCAPES = sorted(((w, c) for c, w in ESCAPES.items()), key=lambda p: -len(p[0]))
HEX_ESCAPE_RE = re.compile(r"_0x([0-9a-f]{2})_")
DUNDER_RE = re.compile(r"^__[A-Za-z0-9]+(?:_[A-Za-z0-9]+)*__$")
NAME_RE = re.compile(r"\bKR_QSTR_(\w+)")

STATIC_COUNT = 215       # texts of the static pool after numbers 0 and 1
CONST_POOL_ALLOC = 10    # alloc of a constant pool: sets the first run-time pool's size
MAX_LEN = 255            # a length is stored in one byte
MAX_BLOB = 65535         # offsets are 16 bits wide
# Names the scanner meets that are not interned strings.
NOT_STRINGS = {"number_of", "number_of_static"}


def compute_hash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    return (h & 0xFF) or 1


def ident_of(text):
    """The identifier part of a constant's name for [text] (bytes)."""
    out = []
    for b in text:
        c = chr(b)
        if c in ESCAPES:
            out.append("_%s_" % ESCAPES[c])
        elif c.isascii() and (c.isalnum() or c == "_"):
            out.append(c)
        else:
            out.append("_0x%02x_" % b)
    return "".join(out)


def text_of(ident):
    """Inverse of ident_of for a name not in the static list."""
    if DUNDER_RE.match(ident):
        return ident.encode()
    out = bytearray()
    i = 0
    while i < len(ident):
        if ident[i] == "_":
            m = HEX_ESCAPE_RE.match(ident, i)
            if m:
                out.append(int(m.group(1), 16))
                i = m.end()
                continue
            for word, c in UNESCAPES:
                esc = "_%s_" % word
                if ident.startswith(esc, i):
                    out += c.encode()
                    i += len(esc)
                    break
            else:
                out.append(ord("_"))
                i += 1
            continue
        out += ident[i].encode()
        i += 1
    return bytes(out)


def read_static(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#") or line == "":
                continue
            names.append(line.replace("\\s", " ").replace("\\n", "\n").encode("utf-8"))
    if len(names) != STATIC_COUNT:
        sys.exit("%s: %d static texts, expected %d" % (path, len(names), STATIC_COUNT))
    if len(set(names)) != len(names):
        sys.exit("%s: duplicate static texts" % path)
    return names


def c_string(text):
    """[text] (bytes) as the inside of a C string literal."""
    out = []
    for b in text:
        c = chr(b)
        if c in "\\\"?":
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)  # three digits: never swallows a following digit
    return "".join(out)


def check_texts(texts):
    for t in texts:
        if len(t) > MAX_LEN:
            sys.exit("interned text longer than %d bytes: %r" % (MAX_LEN, t))
        if b"\0" in t:
            sys.exit("interned text holds a NUL byte: %r" % t)


def emit_pool(lines, suffix, texts, hashes):
    """Hashes, blob and offsets of one constant pool (texts in pool order)."""
    lines.append("const qstr_hash_t kr_qstr_const_hashes%s[%d] = {" % (suffix, len(texts)))
    for i in range(0, len(hashes), 16):
        lines.append("    " + ", ".join(str(h) for h in hashes[i:i + 16]) + ",")
    lines.append("};")
    # Every text followed by a NUL; the literal's own NUL is the blob's final one.
    lines.append("const char kr_qstr_const_blob%s[] =" % suffix)
    offsets = [0]
    for t in texts:
        lines.append('    "%s\\0"' % c_string(t))
        offsets.append(offsets[-1] + len(t) + 1)
    lines.append("    ;")
    if offsets[-1] > MAX_BLOB:
        sys.exit("constant pool%s: blob of %d bytes exceeds %d" % (suffix, offsets[-1], MAX_BLOB))
    lines.append("const qstr_offset_t kr_qstr_const_offsets%s[%d] = {" % (suffix, len(offsets)))
    for i in range(0, len(offsets), 12):
        lines.append("    " + ", ".join(str(o) for o in offsets[i:i + 12]) + ",")
    lines.append("};")


def generate(static, found_idents):
    static_by_ident = {ident_of(t): t for t in static}
    found = set()
    for ident in found_idents:
        if ident in NOT_STRINGS:
            continue
        found.add(static_by_ident.get(ident) or text_of(ident))
    found.discard(b"")
    main_pool = sorted(t for t in found if t not in static_by_ident.values())
    check_texts(static)
    check_texts(main_pool)

    all_texts = [b""] + static + main_pool
    idents = [ident_of(t) for t in all_texts]
    if len(set(idents)) != len(idents):
        sys.exit("two interned texts share a constant name")

    n_static = 2 + len(static)
    lines = ["// Generated by tools/makeqstrdata.py; do not edit.", "#pragma once", "",
             "enum : qstr {", "    KR_QSTRnull = 0,"]
    for number, (t, ident) in enumerate(zip(all_texts, idents), start=1):
        if number == n_static:
            lines.append("    KR_QSTRnumber_of_static = %d," % n_static)
        lines.append('    KR_QSTR_%s = %d,  // "%s"' % (ident, number, c_string(t)))
    if len(all_texts) + 1 == n_static:
        lines.append("    KR_QSTRnumber_of_static = %d," % n_static)
    lines.append("    KR_QSTRnumber_of = %d," % (len(all_texts) + 1))
    lines.append("};")
    lines.append("")
    lines.append("#define QSTR_CONST_POOL_ALLOC (%d)" % CONST_POOL_ALLOC)
    lines.append("")
    lines.append("#ifdef KR_DEFINE_QSTR_POOLS")
    # Entry 0 (no string) stores hash 0; every other entry the hash of its text.
    static_texts = [b""] + [b""] + static
    static_hashes = [0] + [compute_hash(t) for t in static_texts[1:]]
    emit_pool(lines, "_static", static_texts, static_hashes)
    emit_pool(lines, "", main_pool, [compute_hash(t) for t in main_pool])
    lines.append("#endif")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    static = read_static(os.path.join(here, "qstrdefs_static.txt"))

    idents = set()
    for src in args.sources:
        try:
            with open(src, encoding="utf-8", errors="replace") as f:
                data = f.read()
        except OSError:
            continue
        idents.update(m.group(1) for m in NAME_RE.finditer(data))
    text = generate(static, idents)

    write_if_changed(args.out, text)


if __name__ == "__main__":
    sys.exit(main())
