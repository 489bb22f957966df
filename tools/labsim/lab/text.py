"""Windows-1252 text at the edges, as the client and the laboratory exchange it."""

import codecs
from xml.sax.saxutils import escape


def _undefined_bytes_as_code_points(err):
    # The five bytes Windows-1252 leaves undefined map to the code points of the same value.
    if isinstance(err, UnicodeDecodeError):
        chunk = err.object[err.start:err.end]
        return ("".join(chr(b) for b in chunk), err.end)
    if isinstance(err, UnicodeEncodeError):
        chunk = err.object[err.start:err.end]
        if all(ord(c) < 256 for c in chunk):
            return ("".join(chr(ord(c)) for c in chunk).encode("latin-1"), err.end)
        return ("".join("&#%d;" % ord(c) for c in chunk).encode("ascii"), err.end)
    raise err


codecs.register_error("lab-cp1252", _undefined_bytes_as_code_points)


def decode(data: bytes) -> str:
    return data.decode("cp1252", "lab-cp1252")


def encode(text: str) -> bytes:
    return text.encode("cp1252", "lab-cp1252")


def _hex(c: int) -> int:
    if 0x30 <= c <= 0x39:
        return c - 0x30
    if 0x41 <= c <= 0x46:
        return c - 0x37
    if 0x61 <= c <= 0x66:
        return c - 0x57
    return -1


def form_unquote(raw: bytes) -> str:
    """Standard form decoding ("+" is a space, %XX a byte), bytes read as Windows-1252."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == 0x2B:
            out.append(0x20)
            i += 1
        elif c == 0x25 and i + 2 < len(raw) and _hex(raw[i + 1]) >= 0 and _hex(raw[i + 2]) >= 0:
            out.append(_hex(raw[i + 1]) * 16 + _hex(raw[i + 2]))
            i += 3
        else:
            out.append(c)
            i += 1
    return decode(bytes(out))


def parse_form(raw: bytes):
    """The fields of a form body or query string as an ordered list of (name, value)."""
    if not raw:
        return []
    fields = []
    for piece in raw.split(b"&"):
        name, sep, value = piece.partition(b"=")
        fields.append((form_unquote(name), form_unquote(value) if sep else ""))
    return fields


def attr(value) -> str:
    """An attribute value in double quotes."""
    return '"' + escape(str(value), {'"': "&quot;"}) + '"'
