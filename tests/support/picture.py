#!/usr/bin/env python3
"""Reads the tests' screen pictures (PNG) with Python's standard library alone, so that no image
tool has to be installed where the tests run (on a Mac runner a package manager would build one
from source).

  picture.py pixel FILE X Y [X Y ...]   the colour at each point, one RRGGBB line each
  picture.py colours FILE               how many different colours the picture has

Exit status 2, with the reason on standard error, for anything it cannot read.
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # PNG colour type -> samples per pixel


class Picture:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG file")
        at, idat, self.palette = 8, [], None
        while at + 8 <= len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            at += 12 + length
            if kind == b"IHDR":
                (self.width, self.height, self.depth, self.kind, _, _,
                 interlace) = struct.unpack(">IIBBBBB", body)
                if interlace:
                    raise ValueError("interlaced PNG is not read here")
                if self.kind not in CHANNELS:
                    raise ValueError("unknown PNG colour type %d" % self.kind)
            elif kind == b"PLTE":
                self.palette = [body[i:i + 3] for i in range(0, len(body) - 2, 3)]
            elif kind == b"IDAT":
                idat.append(body)
            elif kind == b"IEND":
                break
        raw = zlib.decompress(b"".join(idat))
        bits = CHANNELS[self.kind] * self.depth
        self.stride = (self.width * bits + 7) // 8
        step = max(1, bits // 8)  # the filters' byte distance to the pixel on the left
        rows, prior, at = [], bytearray(self.stride), 0
        for _ in range(self.height):
            method, line = raw[at], bytearray(raw[at + 1:at + 1 + self.stride])
            at += 1 + self.stride
            if len(line) != self.stride:
                raise ValueError("the picture's data ends early")
            for i in range(self.stride):
                left = line[i - step] if i >= step else 0
                up = prior[i]
                corner = prior[i - step] if i >= step else 0
                if method == 1:
                    line[i] = (line[i] + left) & 255
                elif method == 2:
                    line[i] = (line[i] + up) & 255
                elif method == 3:
                    line[i] = (line[i] + (left + up) // 2) & 255
                elif method == 4:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                    line[i] = (line[i] + pred) & 255
                elif method != 0:
                    raise ValueError("unknown PNG filter %d" % method)
            rows.append(bytes(line))
            prior = line
        self.rows = rows

    def sample(self, row, index):
        """The index-th sample of a row, scaled to 8 bits (palette indexes stay as they are)."""
        if self.depth == 16:
            value = int.from_bytes(self.rows[row][2 * index:2 * index + 2], "big")
            return (value * 255 + 32767) // 65535
        if self.depth == 8:
            return self.rows[row][index]
        per_byte = 8 // self.depth
        byte = self.rows[row][index // per_byte]
        shift = 8 - self.depth * (index % per_byte + 1)
        value = (byte >> shift) & ((1 << self.depth) - 1)
        return value if self.kind == 3 else value * 255 // ((1 << self.depth) - 1)

    def rgb(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise ValueError("point %d,%d lies outside the %dx%d picture" %
                             (x, y, self.width, self.height))
        n = CHANNELS[self.kind]
        if self.kind == 3:
            return tuple(self.palette[self.sample(y, x)])
        if self.kind in (0, 4):
            grey = self.sample(y, x * n)
            return (grey, grey, grey)
        return tuple(self.sample(y, x * n + c) for c in range(3))

    def colours(self):
        if self.depth == 8 and self.kind in (2, 6):
            size = CHANNELS[self.kind]
            seen = set()
            for line in self.rows:
                seen.update(line[i:i + size] for i in range(0, len(line), size))
            return len(seen)
        return len({self.rgb(x, y) for y in range(self.height) for x in range(self.width)})


def main(args):
    try:
        if len(args) >= 4 and args[0] == "pixel" and len(args) % 2 == 0:
            picture = Picture(args[1])
            points = [int(v) for v in args[2:]]
            for x, y in zip(points[0::2], points[1::2]):
                print("%02X%02X%02X" % picture.rgb(x, y))
        elif len(args) == 2 and args[0] == "colours":
            print(Picture(args[1]).colours())
        else:
            sys.stderr.write(__doc__)
            return 2
    except (OSError, ValueError, zlib.error, struct.error, IndexError) as e:
        sys.stderr.write("picture.py: %s: %s\n" % (args[1] if len(args) > 1 else "", e))
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
