#!/usr/bin/env python3
"""Writes the resource files "cmaps.dat" and "umaps.dat" from the text CMaps of Debian's
poppler-data package.

usage: gen_cmap_data.py CMAP_DIR OUT_DIR [COPYRIGHT_FILE]

CMAP_DIR holds one folder per character collection (Adobe-GB1, Adobe-CNS1, Adobe-Japan1,
Adobe-Korea1) with the text CMaps in it. The two files are written into OUT_DIR, and
COPYRIGHT_FILE, when given, is copied beside them as "cmap-data-copyright.txt".

File layout (all integers little-endian, positions absolute):
  cmaps.dat: 59 u32 record offsets, one per CID CMap in the engine's slot order; each record is
    u16 WMode, u16 C codespace ranges, u16 S single mappings, u16 R ranges, 56 bytes of parent
    name (NUL-terminated, empty for none), then C x {low, high, bytes: u32},
    S x {code, CID: u32} ascending by code, R x {low, high, CID of low: u32} ascending by low.
  umaps.dat: 16 u32 record offsets; each record is u16 C, u16 S, u16 R, u16 L, 56 bytes of
    parent name, then C x {low, high, bytes: u32}, S x {code: u32, unit: u16, 0: u16},
    R x {low, high, first: u32} where the low 16 bits of first are the unit of low, and
    L x {code: u32, units: 4 x u16} for destinations of two to four UTF-16 units, the units past
    the last one 0. S and L are each ascending by code and share no code.

Rules, the same as the engine's text parser keeps:
  - codespace ranges keep their order; a range's byte count is half its low operand's digits,
    rounded up;
  - in a CID CMap a single code keeps its first mapping and the first range that covers a code
    gives its CID; in a Unicode map the last mapping of a code wins, a single or a range;
  - notdef sections are not read.

Destinations of several UTF-16 units. Leading transcoding hints (U+F860 to U+F87F) in front of
something else are dropped; of the rest at most four units are kept, never half a surrogate pair.
A range whose destination has several units counts up in the last unit, code by code; it is
written as single mappings, each of the code's own destination.
"""

import bisect
import heapq
import os
import re
import shutil
import struct
import sys

CMAP_NAMES = [
    "GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V", "GBKp-EUC-H",
    "GBKp-EUC-V", "GBK2K-H", "GBK2K-V", "UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H",
    "UniGB-UTF16-V", "B5pc-H", "B5pc-V", "HKscs-B5-H", "HKscs-B5-V", "ETen-B5-H", "ETen-B5-V",
    "ETenms-B5-H", "ETenms-B5-V", "CNS-EUC-H", "CNS-EUC-V", "UniCNS-UCS2-H", "UniCNS-UCS2-V",
    "UniCNS-UTF16-H", "UniCNS-UTF16-V", "83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V",
    "90msp-RKSJ-H", "90msp-RKSJ-V", "90pv-RKSJ-H", "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V",
    "Ext-RKSJ-H", "Ext-RKSJ-V", "H", "V", "UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H",
    "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V", "KSC-EUC-H", "KSC-EUC-V",
    "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H", "KSCms-UHC-HW-V", "KSCpc-EUC-H",
    "UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V",
]
UMAP_NAMES = [
    "Adobe-GB1-UCS2", "GBK-EUC-UCS2", "GBpc-EUC-UCS2", "GBpc-EUC-UCS2C", "Adobe-CNS1-UCS2",
    "B5pc-UCS2", "B5pc-UCS2C", "ETen-B5-UCS2", "90ms-RKSJ-UCS2", "90pv-RKSJ-UCS2",
    "90pv-RKSJ-UCS2C", "Adobe-Japan1-UCS2", "Adobe-Korea1-UCS2", "KSCms-UHC-UCS2",
    "KSCpc-EUC-UCS2", "KSCpc-EUC-UCS2C",
]
COLLECTIONS = ["Adobe-GB1", "Adobe-CNS1", "Adobe-Japan1", "Adobe-Korea1"]
HEADER_SIZE = 64
NAME_FIELD = 56

TOKEN = re.compile(
    rb"%[^\r\n]*"                 # comment
    rb"|<<|>>"                    # dictionary brackets
    rb"|<([0-9A-Fa-f\s]*)>"       # hexadecimal string
    rb"|\((?:\\.|[^\\)])*\)"      # literal string (the CMaps here hold no nested parentheses)
    rb"|\[|\]"
    rb"|/([^\s/<>\[\]()%{}]*)"    # name
    rb"|([^\s/<>\[\]()%{}]+)"     # number or keyword
    rb"|\S")


class Token:
    __slots__ = ("kind", "text", "digits", "data")

    def __init__(self, kind, text=b"", digits="", data=b""):
        self.kind = kind      # 'hex', 'name', 'word', 'num', '[', ']', 'other'
        self.text = text
        self.digits = digits  # hexadecimal digits of a 'hex' token
        self.data = data      # bytes of a 'hex' token

    @property
    def value(self):
        if self.kind == "hex":
            return int(self.digits[-8:] or "0", 16)
        return int(self.text) & 0xFFFFFFFF


def tokens(text):
    for m in TOKEN.finditer(text):
        whole = m.group(0)
        if whole.startswith(b"%") or whole in (b"<<", b">>"):
            if whole.startswith(b"%"):
                continue
            yield Token("other")
        elif m.group(1) is not None:
            digits = re.sub(rb"\s", b"", m.group(1)).decode()
            padded = digits + "0" * (len(digits) % 2)
            yield Token("hex", digits=digits, data=bytes.fromhex(padded))
        elif whole.startswith(b"("):
            yield Token("other")
        elif whole in (b"[", b"]"):
            yield Token(whole.decode())
        elif m.group(2) is not None:
            yield Token("name", text=m.group(2))
        elif m.group(3) is not None:
            word = m.group(3)
            if re.fullmatch(rb"[+-]?\d+", word):
                yield Token("num", text=word)
            else:
                yield Token("word", text=word)
        else:
            yield Token("other")


class ParsedMap:
    def __init__(self):
        self.parent = ""
        self.wmode = 0
        self.codespaces = []
        self.ranges = []   # (low, high, value, order) in stream order
        self.singles = []  # (code, value, order) in stream order
        self.order = 0

    def add_range(self, low, high, value):
        if low <= high:
            self.ranges.append((low, high, value & 0xFFFFFFFF, self.order))
            self.order += 1

    def add_single(self, code, value):
        self.singles.append((code, value, self.order))
        self.order += 1


def units_of(token):
    """Big-endian UTF-16 units of a destination string (whole pairs; none gives [0])."""
    data = token.data
    units = [data[i] << 8 | data[i + 1] for i in range(0, len(data) - 1, 2)]
    return units or [0]


def kept_units(units):
    """The units kept of a destination (see the module text)."""
    start = 0
    while start + 1 < len(units) and 0xF860 <= units[start] <= 0xF87F:
        start += 1
    kept = units[start:start + 4]
    if len(kept) > 1 and start + len(kept) < len(units) and 0xD800 <= kept[-1] <= 0xDBFF:
        kept.pop()
    return kept


def parse(text, unicode_map):
    m = ParsedMap()
    toks = list(tokens(text))
    i = 0
    n = len(toks)

    def section(end_word, two_codes, entry):
        nonlocal i
        while i < n:
            t = toks[i]
            if t.kind == "word":
                if t.text == end_word:
                    i += 1
                return
            i += 1
            if t.kind != "hex":
                continue
            high = t
            if two_codes:
                if i >= n or toks[i].kind != "hex":
                    continue
                high = toks[i]
                i += 1
            if i >= n or toks[i].kind == "word":
                continue
            dest = toks[i]
            i += 1
            entry(t.value, high.value, dest)

    def array_elements(low, high):
        """The elements of a bracketed list, one per code from low on."""
        nonlocal i
        code = low
        while i < n and code <= high:
            e = toks[i]
            if e.kind == "]":
                i += 1
                return
            if e.kind == "word":
                return
            i += 1
            if e.kind in ("hex", "num"):
                yield code, e
                code += 1
        while i < n and toks[i].kind not in ("]", "word"):
            i += 1
        if i < n and toks[i].kind == "]":
            i += 1

    def cid_range(low, high, dest):
        if dest.kind in ("hex", "num"):
            m.add_range(low, high, dest.value)
        elif dest.kind == "[":
            for code, e in array_elements(low, high):
                m.add_range(code, code, e.value)

    def cid_char(code, _, dest):
        if dest.kind in ("hex", "num"):
            m.add_single(code, dest.value)

    def bf_char(code, _, dest):
        if dest.kind == "hex":
            m.add_single(code, kept_units(units_of(dest)))

    def bf_range(low, high, dest):
        if dest.kind == "hex":
            units = kept_units(units_of(dest))
            if len(units) == 1:
                m.add_range(low, high, units[0])
            else:
                for code in range(low, high + 1):
                    m.add_single(code, units[:-1] + [(units[-1] + code - low) & 0xFFFF])
        elif dest.kind == "num":
            m.add_range(low, high, dest.value)
        elif dest.kind == "[":
            for code, e in array_elements(low, high):
                if e.kind == "hex":
                    m.add_single(code, kept_units(units_of(e)))
                else:
                    m.add_range(code, code, e.value)

    previous = None
    while i < n:
        t = toks[i]
        i += 1
        if t.kind == "name" and t.text == b"WMode" and i < n and toks[i].kind == "num":
            m.wmode = toks[i].value
            i += 1
        elif t.kind == "word" and t.text == b"usecmap":
            if previous is not None and previous.kind == "name" and not m.parent:
                m.parent = previous.text.decode()
        elif t.kind == "word" and t.text == b"begincodespacerange":
            while i + 1 < n and toks[i].kind == "hex" and toks[i + 1].kind == "hex":
                low, high = toks[i], toks[i + 1]
                i += 2
                m.codespaces.append((low.value, high.value, (len(low.digits) + 1) // 2))
        elif t.kind == "word" and not unicode_map and t.text == b"begincidrange":
            section(b"endcidrange", True, cid_range)
        elif t.kind == "word" and not unicode_map and t.text == b"begincidchar":
            section(b"endcidchar", False, cid_char)
        elif t.kind == "word" and unicode_map and t.text == b"beginbfchar":
            section(b"endbfchar", False, bf_char)
        elif t.kind == "word" and unicode_map and t.text == b"beginbfrange":
            section(b"endbfrange", True, bf_range)
        previous = t
    return m


def resolve_singles(singles, latest_wins):
    kept = {}
    for code, value, order in singles:
        if latest_wins or code not in kept:
            kept[code] = (value, order)
    return sorted((code, value, order) for code, (value, order) in kept.items())


def resolve_ranges(ranges, latest_wins, singles=()):
    """Non-overlapping pieces; where ranges overlap the earliest (or latest) one wins. A single
    mapped after the range that wins its code takes the code out of the range."""
    ranges = sorted(ranges, key=lambda r: r[0])
    cuts = sorted({r[0] for r in ranges} | {r[1] + 1 for r in ranges})
    later = sorted((code, order) for code, _, order in singles)
    heap = []
    out = []
    nxt = 0

    def emit(at, piece_high, low, value):
        piece_value = (value + at - low) & 0xFFFFFFFF
        if out and out[-1][1] + 1 == at and (out[-1][2] + at - out[-1][0]) & 0xFFFFFFFF == piece_value:
            out[-1] = (out[-1][0], piece_high, out[-1][2])
        else:
            out.append((at, piece_high, piece_value))

    for at, end in zip(cuts, cuts[1:]):
        while nxt < len(ranges) and ranges[nxt][0] == at:
            low, high, value, order = ranges[nxt]
            heapq.heappush(heap, (-order if latest_wins else order, nxt))
            nxt += 1
        while heap and ranges[heap[0][1]][1] < at:
            heapq.heappop(heap)
        if not heap:
            continue
        low, high, value, order = ranges[heap[0][1]]
        i = bisect.bisect_left(later, (at, -1))
        while i < len(later) and later[i][0] < end:
            code, single_order = later[i]
            i += 1
            if single_order > order:
                if code > at:
                    emit(at, code - 1, low, value)
                at = code + 1
        if at < end:
            emit(at, end - 1, low, value)
    return out


def find_text(cmap_dir, name):
    for collection in COLLECTIONS:
        path = os.path.join(cmap_dir, collection, name)
        if os.path.isfile(path):
            return path
    raise SystemExit("gen_cmap_data: no text CMap named %s in %s" % (name, cmap_dir))


def header_name(parent, names):
    # A parent that is not a map of the same file is no parent.
    name = parent if parent in names else ""
    raw = name.encode("ascii")
    if len(raw) >= NAME_FIELD:
        raise SystemExit("gen_cmap_data: parent name too long: %s" % name)
    return raw + b"\0" * (NAME_FIELD - len(raw))


def count16(n, what, name):
    if n > 0xFFFF:
        raise SystemExit("gen_cmap_data: %s has too many %s (%d)" % (name, what, n))
    return n


def cmap_record(name, m):
    singles = resolve_singles(m.singles, latest_wins=False)
    ranges = resolve_ranges(m.ranges, latest_wins=False)
    out = struct.pack("<4H", m.wmode, count16(len(m.codespaces), "codespace ranges", name),
                      count16(len(singles), "single mappings", name),
                      count16(len(ranges), "ranges", name))
    out += header_name(m.parent, CMAP_NAMES)
    out += b"".join(struct.pack("<3I", *r) for r in m.codespaces)
    out += b"".join(struct.pack("<2I", code, cid) for code, cid, _ in singles)
    out += b"".join(struct.pack("<3I", *r) for r in ranges)
    return out


def umap_record(name, m):
    singles = resolve_singles(m.singles, latest_wins=True)
    ranges = resolve_ranges(m.ranges, latest_wins=True, singles=singles)
    short = [(code, units[0]) for code, units, _ in singles if len(units) == 1]
    long = [(code, units + [0] * (4 - len(units))) for code, units, _ in singles if len(units) > 1]
    out = struct.pack("<4H", count16(len(m.codespaces), "codespace ranges", name),
                      count16(len(short), "single mappings", name),
                      count16(len(ranges), "ranges", name),
                      count16(len(long), "mappings of several units", name))
    out += header_name(m.parent, UMAP_NAMES)
    out += b"".join(struct.pack("<3I", *r) for r in m.codespaces)
    out += b"".join(struct.pack("<IHH", code, unit, 0) for code, unit in short)
    out += b"".join(struct.pack("<3I", *r) for r in ranges)
    out += b"".join(struct.pack("<I4H", code, *units) for code, units in long)
    return out


def build(cmap_dir, names, unicode_map):
    records = []
    for name in names:
        with open(find_text(cmap_dir, name), "rb") as f:
            m = parse(f.read(), unicode_map)
        records.append(umap_record(name, m) if unicode_map else cmap_record(name, m))
    offset = 4 * len(names)
    offsets = []
    for r in records:
        offsets.append(offset)
        offset += len(r)
    return struct.pack("<%dI" % len(names), *offsets) + b"".join(records)


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    if len(argv) not in (3, 4):
        raise SystemExit(__doc__)
    cmap_dir, out_dir = argv[1], argv[2]
    os.makedirs(out_dir, exist_ok=True)
    write(os.path.join(out_dir, "cmaps.dat"), build(cmap_dir, CMAP_NAMES, False))
    write(os.path.join(out_dir, "umaps.dat"), build(cmap_dir, UMAP_NAMES, True))
    if len(argv) == 4:
        shutil.copyfile(argv[3], os.path.join(out_dir, "cmap-data-copyright.txt"))


if __name__ == "__main__":
    main(sys.argv)
