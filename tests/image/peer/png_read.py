"""A small PNG reader for the render tests: grey or RGB, 8 or 16 bits, not
interlaced, all five row filters. Returns a numpy array (rows, columns[, 3])."""

import struct
import zlib

import numpy as np


def read_png(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    position = 8
    idat = b""
    header = None
    while position < len(data):
        (length,) = struct.unpack(">I", data[position:position + 4])
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if interlace != 0 or colour not in (0, 2) or depth not in (8, 16):
        raise ValueError(f"{path}: unsupported PNG form {header}")
    channels = 3 if colour == 2 else 1
    step = channels * depth // 8
    stride = width * step
    raw = zlib.decompress(idat)
    rows = np.zeros((height, stride), dtype=np.uint8)
    previous = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind = line[0]
        current = np.frombuffer(line[1:], dtype=np.uint8).astype(np.int32)
        out = np.zeros(stride, dtype=np.int32)
        for x in range(stride):
            left = out[x - step] if x >= step else 0
            up = previous[x]
            upper_left = previous[x - step] if x >= step else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = left
            elif kind == 2:
                predictor = up
            elif kind == 3:
                predictor = (left + up) // 2
            else:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
            out[x] = (current[x] + predictor) & 0xFF
        rows[y] = out
        previous = out
    if depth == 16:
        samples = rows.reshape(height, width * channels, 2).astype(np.uint16)
        samples = (samples[:, :, 0] << 8) | samples[:, :, 1]
    else:
        samples = rows
    return samples.reshape((height, width, channels)) if channels == 3 else samples.reshape((height, width))
