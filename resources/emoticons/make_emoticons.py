#!/usr/bin/python3
"""Writes the 48 emoticon pictures, "Mazes_Mini_002.png" .. "Mazes_Mini_049.png"
(16 x 16 pixels) and "Mazes_Mini_002@2x.png" .. (32 x 32).

Each picture is the colour bitmap of one character of a colour emoji font
(an OpenType font with CBLC/CBDT tables holding PNG glyphs), chosen from the
meaning of the emoticon's code. The glyph is cut to its visible part, scaled
down by area averaging so that its longer side fills the square, centred
across and set on the square's bottom edge (in a line of text the picture's
bottom is the text's baseline, so the artwork rests on it as letters do),
and sharpened a little, so that eyes and mouths still read at 16 pixels.

Usage: make_emoticons.py FONT.ttf OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib

SIDE = 16
SCALES = ((1, ""), (2, "@2x"))
SHARPEN = 0.8

# Entry i of the emoticon table has the picture number i + 2; the code each
# picture stands for and the character drawn for it.
PICTURES = [
    (":)", 0x1F642),  # slightly smiling face
    (":D", 0x1F603),  # grinning face with big eyes
    (":P", 0x1F61B),  # face with tongue
    (";)", 0x1F609),  # winking face
    (":$", 0x1F633),  # flushed face: embarrassed
    (":(", 0x02639),  # frowning face
    ("(H)", 0x1F60E),  # smiling face with sunglasses: hot
    (":S", 0x1F615),  # confused face
    (":-O", 0x1F62E),  # face with open mouth: surprised
    (":^(", 0x1F61E),  # disappointed face
    ("8-|", 0x1F913),  # nerd face
    (":-p", 0x1F61C),  # winking face with tongue
    (":-@", 0x1F621),  # pouting face: angry
    (">_<", 0x1F623),  # persevering face
    (":'(", 0x1F622),  # crying face
    ("^_*", 0x1F92A),  # zany face: one eye wide, one narrowed
    ("^X^", 0x1F910),  # zipper-mouth face: lips sealed
    ("(A)", 0x1F607),  # smiling face with halo: angel
    ("8$", 0x1F911),  # money-mouth face
    ("U///U", 0x1F60A),  # smiling face with blushing cheeks: shy
    (":-#", 0x1F92B),  # shushing face: don't tell
    ("^o)", 0x1F928),  # face with raised eyebrow: sarcastic
    ("|-)", 0x1F62A),  # sleepy face
    ("(L)", 0x02764),  # red heart
    ("-_-", 0x1F611),  # expressionless face
    ("^*^", 0x1F619),  # kissing face with smiling eyes
    ("T_T", 0x1F62D),  # loudly crying face
    ("^D^", 0x1F606),  # grinning squinting face: laughing
    (":Z", 0x1F634),  # sleeping face
    ("^S^", 0x1F605),  # grinning face with sweat: awkward
    ("(K)", 0x1F48B),  # kiss mark
    ("*_*", 0x1F929),  # star-struck
    ("/o\\", 0x1F631),  # face screaming in fear, hands on the head
    ("-o-", 0x1F971),  # yawning face
    ("(YX)", 0x1F608),  # smiling face with horns: sly
    ("(SS)", 0x1F914),  # thinking face
    ("^O^", 0x1F604),  # grinning face with smiling eyes: cheerful
    ("(ZM)", 0x1F612),  # unamused face: frowning
    ("%&", 0x1F92C),  # face with symbols on mouth: cursing
    ("@#", 0x1F635),  # dizzy face
    ("(mp)", 0x1F4F1),  # mobile phone
    ("(O)", 0x023F0),  # alarm clock
    ("(F)", 0x1F339),  # rose
    ("(G)", 0x1F381),  # wrapped gift
    ("(JL)", 0x1F3C6),  # trophy: reward
    ("(M)", 0x1F4AC),  # speech balloon: messenger
    ("(D)", 0x1F378),  # cocktail glass: drink
    ("(WS)", 0x1F91D),  # handshake
]


def fail(message):
    sys.exit("make_emoticons.py: " + message)


class Font:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        count = struct.unpack_from(">H", self.data, 4)[0]
        self.tables = {}
        for i in range(count):
            tag, _, offset, length = struct.unpack_from(">4sIII", self.data, 12 + 16 * i)
            self.tables[tag.decode("latin-1")] = (offset, length)
        for tag in ("cmap", "CBLC", "CBDT"):
            if tag not in self.tables:
                fail("%s has no %s table (not a colour bitmap font)" % (path, tag))
        self.glyphs = self._read_cmap()
        self.strike = self._largest_strike()

    def _read_cmap(self):
        d = self.data
        base = self.tables["cmap"][0]
        count = struct.unpack_from(">H", d, base + 2)[0]
        glyphs = {}
        for i in range(count):
            _, _, offset = struct.unpack_from(">HHI", d, base + 4 + 8 * i)
            sub = base + offset
            form = struct.unpack_from(">H", d, sub)[0]
            if form == 12:
                groups = struct.unpack_from(">I", d, sub + 12)[0]
                for g in range(groups):
                    first, last, glyph = struct.unpack_from(">III", d, sub + 16 + 12 * g)
                    for c in range(first, last + 1):
                        glyphs.setdefault(c, glyph + c - first)
        if not glyphs:
            fail("the font has no full Unicode character map (cmap format 12)")
        return glyphs

    def _largest_strike(self):
        d = self.data
        base = self.tables["CBLC"][0]
        sizes = struct.unpack_from(">I", d, base + 4)[0]
        best = None
        for i in range(sizes):
            record = base + 8 + 48 * i
            array_offset, _, subtables = struct.unpack_from(">III", d, record)
            ppem = d[record + 44]
            if best is None or ppem > best[0]:
                best = (ppem, base + array_offset, subtables)
        if best is None:
            fail("the font has no bitmap strike")
        return best

    def png(self, code_point):
        """The PNG bytes of the glyph for code_point."""
        glyph = self.glyphs.get(code_point)
        if glyph is None:
            fail("the font has no glyph for U+%04X" % code_point)
        d = self.data
        _, array, subtables = self.strike
        for i in range(subtables):
            first, last, extra = struct.unpack_from(">HHI", d, array + 8 * i)
            if not first <= glyph <= last:
                continue
            header = array + extra
            index_format, image_format, image_offset = struct.unpack_from(">HHI", d, header)
            k = glyph - first
            if index_format == 1:
                start, end = struct.unpack_from(">II", d, header + 8 + 4 * k)
            elif index_format == 3:
                start, end = struct.unpack_from(">HH", d, header + 8 + 2 * k)
            elif index_format == 2:
                size = struct.unpack_from(">I", d, header + 8)[0]
                start, end = size * k, size * (k + 1)
            else:
                fail("bitmap index format %d is not read" % index_format)
            if end <= start:
                fail("the font has no bitmap for U+%04X" % code_point)
            at = self.tables["CBDT"][0] + image_offset + start
            if image_format == 17:
                at += 5
            elif image_format == 18:
                at += 8
            elif image_format != 19:
                fail("bitmap image format %d is not read" % image_format)
            length = struct.unpack_from(">I", d, at)[0]
            return d[at + 4 : at + 4 + length]
        fail("the font has no bitmap for U+%04X" % code_point)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    """(width, height, rows of premultiplied RGBA floats 0..1) of a PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("a glyph bitmap is not a PNG")
    at = 8
    idat = bytearray()
    palette, transparency = [], b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8 : at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i : i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            transparency = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if interlace or depth == 16 or colour not in (0, 2, 3, 4, 6):
        fail("a glyph bitmap has a PNG layout that is not read")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    raw = zlib.decompress(bytes(idat))
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b = previous[x]
            c = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[x] = (line[x] + paeth(a, b, c)) & 0xFF
        previous = line
        samples = []
        if depth < 8:
            mask = (1 << depth) - 1
            for x in range(width):
                bit = x * depth
                samples.append((line[bit // 8] >> (8 - depth - bit % 8)) & mask)
        else:
            samples = list(line)
        row = []
        for x in range(width):
            if colour == 3:
                index = samples[x]
                r, g, b = palette[index]
                alpha = transparency[index] if index < len(transparency) else 255
            elif colour == 6:
                r, g, b, alpha = samples[4 * x : 4 * x + 4]
            elif colour == 2:
                r, g, b = samples[3 * x : 3 * x + 3]
                alpha = 255
            elif colour == 4:
                r = g = b = samples[2 * x]
                alpha = samples[2 * x + 1]
            else:
                r = g = b = samples[x] * 255 // ((1 << depth) - 1)
                alpha = 255
            k = alpha / 255.0
            row.append((r / 255.0 * k, g / 255.0 * k, b / 255.0 * k, k))
        rows.append(row)
    return width, height, rows


def area_weights(source_start, source_length, target):
    """For each of target cells covering [source_start, +source_length):
    a list of (source index, weight) adding up to 1."""
    scale = source_length / target
    weights = []
    for t in range(target):
        left = source_start + t * scale
        right = left + scale
        cell = []
        i = int(left // 1)
        while i < right:
            overlap = min(right, i + 1) - max(left, i)
            if overlap > 0:
                cell.append((i, overlap / scale))
            i += 1
        weights.append(cell)
    return weights


def render(width, height, rows, side):
    """The glyph's visible part fitted into side x side, centred across and
    resting on the bottom edge; premultiplied RGBA rows."""
    visible = [(x, y) for y in range(height) for x in range(width) if rows[y][x][3] >= 1 / 16]
    if not visible:
        fail("a glyph bitmap is blank")
    left = min(x for x, _ in visible)
    right = max(x for x, _ in visible) + 1
    top = min(y for _, y in visible)
    bottom = max(y for _, y in visible) + 1
    extent = max(right - left, bottom - top)
    # A square of the longer side around the visible part: centred across,
    # its bottom on the visible part's bottom.
    columns = area_weights((left + right - extent) / 2, extent, side)
    lines = area_weights(bottom - extent, extent, side)
    clear = (0.0, 0.0, 0.0, 0.0)

    def sample(x, y):
        return rows[y][x] if 0 <= x < width and 0 <= y < height else clear

    out = []
    for line in lines:
        row = []
        for column in columns:
            total = [0.0, 0.0, 0.0, 0.0]
            for y, wy in line:
                for x, wx in column:
                    pixel = sample(x, y)
                    w = wx * wy
                    for c in range(4):
                        total[c] += pixel[c] * w
            row.append(total)
        out.append(row)
    return out


def sharpen(rows, amount):
    """Unsharp masking over each pixel's 3 x 3 neighbourhood: eyes and mouths
    thinned by the scaling get their contrast back. Colours are compared
    with the neighbours' alpha-weighted mean, so the transparent surround
    leaves the rim alone; alpha is kept."""
    side = len(rows)
    out = []
    for y in range(side):
        row = []
        for x in range(side):
            r, g, b, a = rows[y][x]
            if a <= 0:
                row.append((0.0, 0.0, 0.0, 0.0))
                continue
            total = [0.0, 0.0, 0.0, 0.0]
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    if 0 <= y + dy < side and 0 <= x + dx < side:
                        w = 4 >> (abs(dx) + abs(dy))
                        for c, value in enumerate(rows[y + dy][x + dx]):
                            total[c] += value * w
            sharp = []
            for c, value in enumerate((r, g, b)):
                own, mean = value / a, total[c] / total[3]
                sharp.append(min(1.0, max(0.0, own + amount * (own - mean))) * a)
            row.append((sharp[0], sharp[1], sharp[2], a))
        out.append(row)
    return out


def encode_png(rows):
    side = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for r, g, b, a in row:
            alpha = min(255, round(a * 255))
            if alpha == 0:
                raw += b"\0\0\0\0"
                continue
            raw += bytes(min(255, round(c / a * 255)) for c in (r, g, b))
            raw.append(alpha)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        fail("usage: make_emoticons.py FONT.ttf OUTPUT_FOLDER")
    font = Font(sys.argv[1])
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    for index, (_, code_point) in enumerate(PICTURES):
        width, height, rows = decode_png(font.png(code_point))
        for scale, suffix in SCALES:
            name = "Mazes_Mini_%03d%s.png" % (index + 2, suffix)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(encode_png(sharpen(render(width, height, rows, SIDE * scale), SHARPEN)))


if __name__ == "__main__":
    main()
