#!/usr/bin/env python3
"""Oracle of the subset test over every installed face, in one process. Each line of the manifest
(argv[1]) names a face and its subset, tab-separated: id, source path, face index (-1 for a plain
file), subset path, the used codes and the glyphs chosen (space-separated decimals).

fontTools reads each subset with its table checksums checked and the tables the writer makes
decoded, and prints "checked ID GLYPHS" (GLYPHS: how many glyphs hold data) or "error ID TEXT"
for each fault. The subset must hold the kept glyphs (the chosen ones, .notdef and the components
of chosen ones at any depth) and nothing else, numbered anew in their order in the source. Faults:
a table set other than the source's tables that a PDF font uses, a copied table that differs from
the source's, a wrong head adjustment, a glyph count other than the kept glyphs', advance widths
other than the source's, a post table with glyph names, a character map other than the used
16-bit codes mapped as in the source onto the new numbers, a kept glyph missing, or a kept glyph
whose outline (components resolved) or whose components differ from the source's."""
import struct
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph


def open_font(path, number=-1, checksums=0):
    """The font with glyphs named by number: reading the names of large fonts costs seconds."""
    font = TTFont(path, fontNumber=number, checkChecksums=checksums, lazy=True)
    font.setGlyphOrder(["g%d" % i for i in range(font["maxp"].numGlyphs)])
    return font


# The tables the writer makes; it copies the other tables a PDF font uses and leaves out the rest.
WRITTEN = {"head", "cmap", "name", "glyf", "loca", "maxp", "hhea", "hmtx", "vhea", "vmtx", "post"}
KEPT = WRITTEN | {"cvt ", "fpgm", "prep", "OS/2"}


class SourceGlyphs:
    """The glyphs of a source font read one at a time through its loca: decoding the whole glyf
    table of a large font would cost more than the rest of the check."""

    def __init__(self, font, path):
        self.loca = font["loca"].locations
        self.at = font.reader.tables["glyf"].offset
        self.file = open(path, "rb")
        self.glyphs = {}

    def __getitem__(self, name):
        glyph = self.glyphs.get(name)
        if glyph is None:
            g = int(name[1:])
            self.file.seek(self.at + self.loca[g])
            glyph = Glyph(self.file.read(self.loca[g + 1] - self.loca[g]))
            glyph.expand(self)
            self.glyphs[name] = glyph
        return glyph

    def getGlyphName(self, glyph_id):
        return "g%d" % glyph_id


def adjustment_error(path, font):
    data = open(path, "rb").read()
    head = font.reader.tables["head"].offset + 8
    zeroed = data[:head] + b"\0" * 4 + data[head + 4:]
    zeroed += b"\0" * (-len(zeroed) % 4)
    expected = (0xB1B0AFBA - sum(struct.unpack(">%dI" % (len(zeroed) // 4), zeroed))) & 0xFFFFFFFF
    written = font["head"].checkSumAdjustment
    return None if written == expected else "adjustment %d, expected %d" % (written, expected)


def closure(glyf, count, chosen):
    """The chosen glyphs, .notdef and every component below them."""
    kept, stack = set(), [0] + list(chosen)
    while stack:
        g = stack.pop()
        if g in kept or g >= count:
            continue
        kept.add(g)
        glyph = glyf["g%d" % g]
        if glyph.isComposite():
            stack.extend(int(c.glyphName[1:]) for c in glyph.components)
    return kept


def outline(glyf, name, rename=lambda n: n):
    """A glyph's contours and points (components resolved) and its components, named by rename."""
    glyph = glyf[name]
    coords, ends, flags = glyph.getCoordinates(glyf)
    parts = None
    if glyph.isComposite():
        parts = [(rename(c.glyphName), c.x, c.y, getattr(c, "transform", None)) for c in glyph.components]
    return glyph.numberOfContours, coords, list(ends), [f & 1 for f in flags], parts


def check(fields, out):
    face_id, source_path, index, subset_path = fields[:4]
    codes = [int(c) for c in fields[4].split()]
    chosen = [int(g) for g in fields[5].split()]
    errors = []
    source = open_font(source_path, int(index))
    try:
        subset = open_font(subset_path, checksums=2)
        # Every table is read with its checksum checked; those the writer makes are decoded.
        for tag in subset.reader.keys():
            subset.reader[tag]
            if tag in WRITTEN or tag in ("maxp", "hhea"):
                subset[tag]
    except Exception as e:  # any failure to read is the finding
        out.append("error %s fontTools cannot read the subset: %s" % (face_id, str(e).replace("\n", " ")))
        return
    tags = set(source.reader.keys()) & KEPT
    if "vhea" not in tags or "vmtx" not in tags:
        tags -= {"vhea", "vmtx"}
    if "post" in tags and source.reader.tables["post"].length < 32:
        tags.discard("post")
    if set(subset.reader.keys()) != tags:
        errors.append("tables %s, expected %s" % (sorted(subset.reader.keys()), sorted(tags)))
    for tag in sorted(tags & set(subset.reader.keys()) - WRITTEN):
        if subset.reader[tag] != source.reader[tag]:
            errors.append("table %s not copied as it was" % tag)
    problem = adjustment_error(subset_path, subset)
    if problem:
        errors.append(problem)
    count = source["maxp"].numGlyphs
    source_glyf = SourceGlyphs(source, source_path)
    kept = sorted(closure(source_glyf, count, chosen))
    number = {g: n for n, g in enumerate(kept)}
    if subset["maxp"].numGlyphs != len(kept):
        errors.append("numGlyphs %d, expected %d" % (subset["maxp"].numGlyphs, len(kept)))
        kept = kept[:subset["maxp"].numGlyphs]
    if "post" in subset and subset["post"].formatType != 3:
        errors.append("post format %s" % subset["post"].formatType)
    source_metrics, subset_metrics = source["hmtx"].metrics, subset["hmtx"].metrics
    for n, g in enumerate(kept):
        if subset_metrics["g%d" % n][0] != source_metrics["g%d" % g][0]:
            errors.append("glyph %d advance %d, expected %d" % (g, subset_metrics["g%d" % n][0],
                                                                source_metrics["g%d" % g][0]))
    source_cmap = source.getBestCmap()
    expected_cmap = {}
    for c in codes:
        if c <= 0xFFFF and c in source_cmap:
            expected_cmap[c] = "g%d" % number.get(int(source_cmap[c][1:]), 0)
    subset_cmap = subset.getBestCmap()
    if subset_cmap != expected_cmap:
        extra = sorted(set(subset_cmap.items()) ^ set(expected_cmap.items()))[:5]
        errors.append("cmap differs (first differences %s)" % extra)
    subset_glyf = subset["glyf"]
    source_loca, subset_loca = source["loca"].locations, subset["loca"].locations
    holding = 0
    for n, g in enumerate(kept):
        has_data = subset_loca[n + 1] > subset_loca[n]
        holding += has_data
        if g < count and source_loca[g + 1] > source_loca[g] and not has_data:
            errors.append("used glyph %d lost" % g)
        elif has_data and outline(source_glyf, "g%d" % g, lambda c: "g%d" % number.get(int(c[1:]), 0)) != \
                outline(subset_glyf, "g%d" % n):
            errors.append("glyph %d (now %d) outline differs" % (g, n))
    for e in errors[:10]:
        out.append("error %s %s" % (face_id, e))
    out.append("checked %s %d" % (face_id, holding))


def main():
    out = []
    with open(sys.argv[1]) as manifest:
        for line in manifest:
            if line.strip():
                check(line.rstrip("\n").split("\t"), out)
    print("\n".join(out))


main()
