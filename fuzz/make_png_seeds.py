#!/usr/bin/env python3
"""Writes the seed corpus of the PNG fuzzer (fuzz/corpus/png/): small PNGs of every colour type
and bit depth the host reads, made here from scratch so that no image comes from elsewhere."""
import os
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, colour_type, depth, rows, extra=b""):
    """rows: the filtered scanlines' raw sample bytes (without the filter byte)."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def pack(samples, depth):
    """Packs sample values of `depth` bits (1, 2, 4, 8 or 16) into bytes, big-endian."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = [], 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def palette(n):
    return chunk(b"PLTE", b"".join(bytes([(17 * i) & 0xFF, (40 * i) & 0xFF, (255 - 16 * i) & 0xFF])
                                   for i in range(n)))


def seeds():
    w, h = 16, 16
    out = {}
    for depth in (1, 2, 4, 8):
        n = min(16, 1 << depth)
        rows = [pack([(x + 3 * y) % n for x in range(w)], depth) for y in range(h)]
        out[f"indexed-{depth}bit.png"] = png(w, h, 3, depth, rows, palette(n))
    rows = [pack([(3 * x + y) % 20 for x in range(8)], 8) for y in range(8)]
    out["indexed-too-many-colours.png"] = png(8, 8, 3, 8, rows, palette(20))
    rows = [pack([x % 4 for x in range(8)], 8) for y in range(8)]
    out["indexed-short-palette.png"] = png(8, 8, 3, 8, rows, palette(4))
    rows = [pack([x % 4 for x in range(8)], 8) for y in range(8)]
    out["indexed-trns.png"] = png(8, 8, 3, 8, rows, palette(4) + chunk(b"tRNS", b"\x00\xff"))
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        rows = [pack([top * ((x + y) % 4) // 3 for x in range(w)], depth) for y in range(h)]
        out[f"grey-{depth}bit.png"] = png(w, h, 0, depth, rows)
    for depth in (8, 16):
        top = (1 << depth) - 1
        colours = [(top, 0, 0), (0, top, 0), (0, 0, top), (top, top, top)]
        rows = [pack([c for x in range(w) for c in colours[(x // 4 + y // 4) % 4]], depth)
                for y in range(h)]
        out[f"rgb-{depth}bit.png"] = png(w, h, 2, depth, rows)
        rows = [pack([c for x in range(w) for c in colours[(x + y) % 4] + (top if x % 2 else 0,)],
                     depth) for y in range(h)]
        out[f"rgba-{depth}bit.png"] = png(w, h, 6, depth, rows)
        rows = [pack([c for x in range(w) for c in ((x * top) // 15, top)], depth)
                for y in range(h)]
        out[f"grey-alpha-{depth}bit.png"] = png(w, h, 4, depth, rows)
    rows = [pack([c for x in range(8) for c in (x * 30, y * 30, (x ^ y) * 30)], 8)
            for y in range(8)]
    out["rgb-too-many-colours.png"] = png(8, 8, 2, 8, rows)
    out["one-pixel.png"] = png(1, 1, 3, 8, [b"\x00"], palette(1))
    out["odd-size.png"] = png(17, 9, 3, 4, [pack([x % 16 for x in range(17)], 4)] * 9,
                              palette(16))
    whole = out["indexed-4bit.png"]
    out["truncated.png"] = whole[: len(whole) // 2]
    out["huge-header.png"] = png(0x7FFFFFFF, 0x7FFFFFFF, 3, 8, [b"\x00"], palette(1))
    # Headers that claim the largest square a plug-in takes over about 100 bytes of IDAT.
    little = zlib.compress(bytes(100000), 9)[:100]
    for name, colour_type, depth, interlace in (("rgb-8bit", 2, 8, 0), ("rgba-16bit", 6, 16, 0),
                                                ("indexed-interlaced", 3, 4, 1)):
        ihdr = struct.pack(">IIBBBBB", 46340, 46340, depth, colour_type, 0, 0, interlace)
        out[f"claims-46340-{name}.png"] = (
            b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + (palette(16) if colour_type == 3 else b"")
            + chunk(b"IDAT", little) + chunk(b"IEND", b""))
    return out


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "png")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
