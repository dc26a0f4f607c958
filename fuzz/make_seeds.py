#!/usr/bin/env python3
"""Writes the seed corpora of the plug-in fuzzers and of the readers' (fuzz/corpus/<target>/).

Each plug-in seed is one host session in the input language of plugin_fuzzer.cpp: one byte picks
the export, the bytes after it its arguments. The same seeds serve both plug-ins.

The manifest seeds (manifest_fuzzer.cpp) are manifests; the map seeds (map_fuzzer.cpp) a byte
that picks what is drawn and a map listing the files that target writes. Both hold the hostile
cases the readers refuse: nesting deeper than they take, long strings, control characters and
claims larger than the map holds, each made here at a size that shows it while staying small.

The input language also passes null pointers: a name-kind byte of 0x80 is a null name, bit 4 and
5 of initialize's byte null out-pointers, and op 4 is a write whose first byte makes the pixels
(bit 0) or the palette (bit 1) null.
"""
import json
import os
import struct

SET_NAME, BEGIN, WRITE, WRITE_NULLABLE, FINISH, INIT_OR_CALLBACK, QUERY = 0, 1, 3, 4, 5, 6, 7
PIECES = ["x", ".spr", ".fix", ".pal", ".SPR", "d/", "f/", "/", ".", "./", "pal", "PAL", "a",
          "\\", " ", "\u00e9", "\u20ac", "\U0001F600", "lone-high", "lone-low", "pair",
          "x.pal", "hero.spr", "d/x.spr", "full", "hard", "soft"]


def piece(name):
    return PIECES.index(name)


def callback(on=True):
    return bytes([INIT_OR_CALLBACK, 0x41 if on else 0x40])


def initialize(null_language=False, null_flag=False):
    flags = (0x10 if null_language else 0) | (0x20 if null_flag else 0)
    return bytes([INIT_OR_CALLBACK, flags]) + struct.pack("<i", 7)


def name(*pieces):
    return bytes([SET_NAME, 3, len(pieces)] + [piece(p) for p in pieces])


def null_name():
    return bytes([SET_NAME, 0x80])


def same_name():
    return bytes([SET_NAME, 1])


def case_changed(at):
    return bytes([SET_NAME, 2, at])


def raw_name(units):
    return bytes([SET_NAME, 5, len(units)]) + b"".join(struct.pack("<H", u) for u in units)


def long_name(repeat, total_byte, tail):
    return bytes([SET_NAME, 6, piece(repeat), total_byte, piece(tail)])


def size(value):
    if 0 <= value < 256:
        return bytes([0, value])
    return bytes([2]) + struct.pack("<i", value)


def begin(width, height):
    return bytes([BEGIN]) + size(width) + size(height) + struct.pack("<i", 0)


def write(pattern=b"\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\xf3",
          palette=bytes(range(0, 144, 3)), cap=None):
    """A write; cap, if given, limits the size of every file it writes (in bytes)."""
    if cap is None:
        limit = bytes([0xFF])
    elif cap < 16:
        limit = bytes([cap])
    else:
        limit = bytes([16]) + struct.pack("<H", cap)
    return bytes([WRITE]) + palette + bytes([len(pattern) - 1]) + pattern + limit


def write_null(pixels=False, palette=False):
    """A write with a null pixel buffer and/or a null palette."""
    return bytes([WRITE_NULLABLE, (1 if pixels else 0) | (2 if palette else 0)]) + write()[1:]


def finish():
    return bytes([FINISH])


def queries():
    out = b""
    for q in range(14):
        out += bytes([QUERY, q])
        if q == 10:
            out += struct.pack("<5i", 1, -1, 0, 2**31 - 1, -2**31)
    return out


SEEDS = {
    "one-write": callback() + name("hero.spr") + begin(16, 16) + write() + finish(),
    "repeated-writes": callback() + name("a", ".spr") + begin(32, 32) + write()
    + write(b"\x0f" * 3 + b"\xa5") + same_name() + write() + finish() + begin(48, 16) + write(),
    "tile-less": callback() + name("a", ".fix") + begin(4, 2) + write() + begin(8, 8) + write()
    + begin(12, 8) + write(),
    "odd-sizes": callback() + name("x", ".fix") + begin(3, 3) + write() + begin(17, 17) + write()
    + begin(24, 16) + write(),
    "negative-and-reset": callback() + name("a", "pal") + write() + begin(-8, 1) + write()
    + begin(16, -16) + write() + finish() + write(),
    "overflowing": callback() + name("a", ".SPR") + begin(2**31 - 1, 8) + write()
    + begin(65536, 65536) + write() + begin(46341, 46341) + write() + begin(16 << 14, 16 << 13)
    + write(),
    "long-names": callback() + long_name("./", 15, "hero.spr") + begin(16, 16) + write()
    + long_name("./", 16, "hero.spr") + begin(16, 16) + write() + long_name("\u20ac", 15, "a")
    + begin(16, 16) + write() + long_name("pair", 15, "a") + begin(16, 16) + write(),
    "non-ascii": callback() + name("\u00e9", "\U0001F600", ".spr") + begin(16, 16) + write()
    + name("a", "lone-high", ".spr") + begin(16, 16) + write() + name("lone-low", ".fix")
    + begin(16, 16) + write() + raw_name([0x61, 0xD83D, 0xDE00, 0x2E, 0x73]) + begin(16, 16)
    + write(),
    "cannot-open": callback() + name("d/") + begin(16, 16) + write() + name("f/", "a")
    + begin(16, 16) + write() + name("x", ".spr") + begin(16, 16) + write() + name("x", ".pal")
    + begin(16, 16) + write() + name() + begin(16, 16) + write(),
    "cut-short": callback() + name("a", ".spr") + begin(64, 64) + write(cap=0) + write(cap=1)
    + write(cap=1000) + write(cap=2047) + begin(8, 8) + write(cap=0) + write(cap=31)
    + begin(1024, 16) + write(cap=40000),
    "full-disk": callback() + name("full", ".spr") + begin(16, 16) + write() + name("a", ".spr")
    + begin(16, 16) + write() + name("full", ".fix") + begin(16, 16) + write()
    + name("full", "pal") + begin(16, 16) + write() + name("full", ".fix") + begin(4, 2)
    + write() + begin(0, 97) + write(),
    "null-pointers": callback() + name("a", ".spr") + begin(16, 16) + write() + null_name()
    + begin(16, 16) + write() + null_name() + name("a", ".spr") + begin(16, 16)
    + write_null(pixels=True) + write_null(palette=True) + write_null(pixels=True, palette=True)
    + write_null() + begin(8, 8) + write_null(pixels=True) + begin(-8, 1)
    + write_null(pixels=True, palette=True) + begin(65536, 65536) + write_null(pixels=True)
    + initialize(True, True) + initialize(True, False) + initialize(False, True) + same_name()
    + begin(16, 16) + write(),
    "linked-palette": callback() + name("hard", ".spr") + begin(16, 16) + write()
    + name("soft", ".spr") + begin(32, 16) + write() + begin(8, 8) + write() + name("hard", ".pal")
    + begin(16, 16) + write() + name("soft", ".fix") + begin(16, 16) + write(),
    "names-and-state": callback() + name("a", ".SPR") + begin(16, 16) + same_name()
    + case_changed(0) + initialize() + write() + name() + callback(False) + begin(16, 16)
    + write() + queries(),
}


CART = '[target]\nsystem = "cart"\nname = "game"\ncrom_size = "1MiB"\n'


def deep(opening, closing, depth, inner=""):
    return opening * depth + inner + closing * depth


MANIFEST_SEEDS = {
    "cart": CART + """crom_pairs = 2
srom_size = "128KiB"
first_sprite_tile = 16
reserved_sprite_tiles = [300, 301]
reserved_fix_tiles = [0, 1, 2]
first_palette = 3
colour = "plugin"
alpha_threshold = 128

[[sprite]]
name = "hero"
image = "art/hero.png"
frame = "32x48"
frames = 6
animate = 4
flips = false
alternates = ["art/hero-p2.png", "art/hero-p3.png"]

[[fix]]
name = "font"
image = "art/font.png"
first_tile = 32
""",
    "cd": """# A CD game.
[target]
system = "cd"
name = "cdgame"
output = "build"
colour = "nearest"
palettes = [["#000000", "#ff8000"], ["#FFFFFF"]]

[[sprite]]
name = "boss"
image = 'art/boss.png'
""",
    "palettes-image": CART + 'palettes = "art/shared.pal.png"\n',
    "reduce": CART + 'reduce = true\nmax_palettes = 8\npalettes = [["#100000", "#f0f0f0"]]\n'
    '[[sprite]]\nname = "noise"\nimage = "noise.png"\nframe = "256x256"\n'
    '[[fix]]\nname = "hud"\nimage = "hud.png"\nreduce = false\n',
    "mistakes": CART + 'frist_palette = 4\n[[sprite]]\nname = "2nd"\nimage = ""\n'
    '[[fix]]\nname = "HERO"\nimage = "a.png"\n[[sprite]]\nname = "hero"\nimage = "b.png"\n',
    "crlf": (CART + '[[sprite]]\nname = "hero"\nimage = "hero.png"\n').replace("\n", "\r\n"),
    "deep-header": CART + "[" + ".".join(["a"] * 1000) + "]\n",
    "deep-array-of-tables": CART + "[[" + ".".join(["a"] * 1000) + "]]\n",
    "deep-dotted-key": CART + "[x]\n" + ".".join(["a"] * 1000) + " = 1\n",
    "deep-lists": CART + "q = " + deep("[", "]", 1000) + "\n",
    "deep-inline-tables": CART + "q = " + deep("{" + ".".join(["a"] * 30) + " = ", "}", 30, "1")
    + "\n",
    "brackets-in-strings": CART + "# " + "[{." * 200 + '\ncolour = """\n' + "[{." * 200
    + '\\""""\n"' + "[{." * 200 + "\" = '" + "[{." * 200 + "'\n",
    "control-in-name": '[target]\nsystem = "cart"\nname = "g\\nerror: \\u001b[31m\\u0085"\n',
    # A NUL in each key that names a file: each is refused, naming the key.
    "nul-in-output": CART + 'output = "gfx\\u0000y"\n',
    "nul-in-palettes": CART + 'palettes = "pal.png\\u0000x"\n',
    "nul-in-entry-paths": CART + '[[sprite]]\nname = "ship"\nimage = "ship.png\\u0000../x"\n'
    '[[sprite]]\nname = "alt"\nimage = "ship.png"\nalternates = ["ship.png\\u0000../x"]\n'
    '[[fix]]\nname = "font"\nimage = "\\u0000"\n',
    # Entries each refused for its own value, between good ones: every one reported, with its name.
    "bad-entry-values": CART + '[[sprite]]\nname = "a"\nimage = "a.png"\nframe = "17x16"\n'
    '[[sprite]]\nname = "b"\nimage = "b.png"\nframe = "16x20"\n'
    '[[sprite]]\nname = "c"\nimage = "c.png"\nfirst_tile = 2000000\n'
    '[[sprite]]\nname = "ok"\nimage = "ok.png"\n'
    '[[fix]]\nname = "d"\nimage = "d.png"\nfirst_tile = 5000\nfrist = 1\n'
    '[[sprite]]\nname = "2nd"\nimage = "e.png"\n[[sprite]]\nimage = "f.png"\n',
}

FILES = {"cart": ("roms", ["fuzz-c1.c1", "fuzz-c2.c2"], "fuzz-s1.s1"),
         "cd": ("cd_files", ["FUZZ_0.SPR"], "FUZZ.FIX")}


def game_map(system="cart", sprite=None, fix=None):
    """A map listing the files map_fuzzer.cpp writes: four tiles in each, palettes 1 and 2."""
    key, files, fix_file = FILES[system]
    entry = {"tile": 1, "palette": 1, "hflip": True, "vflip": False}
    return {
        "name": "fuzz", "system": system,
        "sprites": {"a": sprite if sprite is not None else {
            "first_tile": 0, "width": 2, "height": 1, "palette": 1,
            "frames": [{"strips": [[entry], [dict(entry, tile=3, palette=2)]]},
                       {"strips": [[dict(entry, tile=2)], [dict(entry, vflip=True)]]}]}},
        "fix": {"a": fix if fix is not None else {
            "width": 2, "height": 2, "palette": 1,
            "rows": [[{"tile": 0, "palette": 1}, {"tile": 3, "palette": 2}],
                     [{"tile": 2, "palette": 1}, {"tile": 1, "palette": 1}]]}},
        "first_palette": 1, "palettes": [[0, 1], [2, 3]],
        key: [{"file": f, "first_tile": 0, "tiles": 4} for f in files],
        "fix_file": {"file": fix_file, "tiles": 4},
    }


def map_seed(request, value, raw=None):
    """`request`: map_fuzzer.cpp's first byte; `raw` replaces the value "@" in the map's text."""
    text = json.dumps(value, separators=(",", ":"))
    if raw is not None:
        text = text.replace('"@"', raw, 1)
    return bytes([request]) + text.encode()


SPRITE_ALL, FIX, SPRITE_FRAME_1 = 2, 1, 4


def with_roms(change):
    m = game_map()
    change(m["roms"])
    return m


MAP_SEEDS = {
    "cart-sprite": map_seed(SPRITE_ALL, game_map()),
    "cart-fix": map_seed(FIX, game_map()),
    "cd-frame": map_seed(SPRITE_FRAME_1, game_map("cd")),
    "names": map_seed(0, dict(game_map(), sprites={"hero": {}, "heroes": {}})),
    "wide": map_seed(SPRITE_ALL, game_map(sprite={"width": 4096, "height": 1, "frames": [{}] * 20})),
    # 65536x65536 pixels in one frame: within a PNG's sides, past the pixels a preview draws.
    "many-pixels": map_seed(0, game_map(sprite={"width": 4096, "height": 4096, "frames": [{}]})),
    # A second chip pair whose files are not there, and a pair without its even chip.
    "missing-chips": map_seed(SPRITE_ALL, with_roms(lambda r: r.extend(
        [{"file": "fuzz-c3.c3", "first_tile": 4, "tiles": 4},
         {"file": "fuzz-c4.c4", "first_tile": 4, "tiles": 4}]))),
    "odd-chip": map_seed(SPRITE_ALL, with_roms(lambda r: r.append(
        {"file": "fuzz-c3.c3", "first_tile": 4, "tiles": 4}))),
    "deep-entry": map_seed(SPRITE_ALL, with_roms(lambda r: r.__setitem__(0, "@")),
                           deep("[", "]", 1000)),
    "long-file-name": map_seed(SPRITE_ALL, with_roms(lambda r: r[0].update(file="a" * 3000))),
    "nul-in-file": map_seed(SPRITE_ALL, with_roms(lambda r: r[0].update(file="fuzz-c1.c1\0x"))),
    "file-twice": map_seed(SPRITE_ALL, with_roms(lambda r: r[1].update(file=r[0]["file"]))),
    "claimed-fix-image": map_seed(FIX, game_map(fix={"width": 4096, "height": 4096,
                                                     "rows": [[] for _ in range(4096)]})),
    "not-json": bytes([0]) + b'{"sprites": {"a": [1, 2,',
}


def write_seeds(here, target, seeds):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for seed, data in seeds.items():
        with open(os.path.join(folder, seed), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for target in ("planecast", "glyphcast"):
        write_seeds(here, target, SEEDS)
    write_seeds(here, "manifest", MANIFEST_SEEDS)
    write_seeds(here, "map", MAP_SEEDS)


if __name__ == "__main__":
    main()
