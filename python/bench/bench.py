#!/usr/bin/env python3
"""The Python package's benchmarks: scripts/bench runs this after the C++ suite.

    bench.py SAMPLE_ARCHIVE RATIOS_JSON [--quick]

Adds the keys of KEYS to RATIOS_JSON (written by the C++ suite's ratios.py; created when
missing) and prints them as a table with their targets. Every ratio is peer time / our time
(higher is better), the median of repetitions whose arms run interleaved in random order:
- python_decode_vs_cpp: a fixed subset of the sample (every 20th texture) decoded as
  Archive.decode does, in a C++ loop inside the module, over the same through a.decode in a
  Python loop; CPU time of the calling thread (both arms run on it).
- python_decode_many_jobs2_vs_jobs1: decode_many(ids, threads=1) over threads=2 on that subset,
  wall time.
- python_dxt1_vs_pillow: Pillow opening a DXT1 DDS of 1024 x 1024 and turning it into a numpy
  array, over decode_dxt of the same blocks (the sample's own DXT1 blocks, tiled); CPU time.
- python_rgba_copy_bytes: bytes allocated through Python's allocators (tracemalloc, which sees
  numpy's buffers) while to_rgba converts a 4096 x 4096 DXT1 record: an array that copied the
  decoder's buffer would show its 64 MiB here. The growth of the peak resident set beyond the
  image itself is printed beside it.
The module is imported from PYTHONPATH (scripts/bench points it at build/default/python).
"""

import io
import json
import random
import statistics
import struct
import subprocess
import sys
import time

import numpy as np

import ferngate
from ferngate import _ferngate

KEYS = ("python_decode_vs_cpp", "python_decode_many_jobs2_vs_jobs1", "python_dxt1_vs_pillow",
        "python_rgba_copy_bytes")
TARGETS = {
    "python_decode_vs_cpp": (">=", 0.9, "C++ loop CPU time / a.decode in a Python loop, "
                             "every 20th texture of the sample"),
    "python_decode_many_jobs2_vs_jobs1": (">=", 1.7, "decode_many threads=1 wall time / "
                                          "threads=2, same subset"),
    "python_dxt1_vs_pillow": (">=", 3.0, "Pillow DDS to array CPU time / decode_dxt, DXT1 1024²"),
    "python_rgba_copy_bytes": (None, None, "bytes Python allocates in to_rgba beyond the image, "
                               "4096² (aim 0)"),
}


def interleaved(arms, repetitions):
    """Median time of each arm (name -> callable returning seconds), the arms of each
    repetition in random order."""
    times = {name: [] for name in arms}
    for _ in range(repetitions):
        order = list(arms)
        random.shuffle(order)
        for name in order:
            times[name].append(arms[name]())
    return {name: statistics.median(t) for name, t in times.items()}


def cpu_timed(call):
    def run():
        started = time.thread_time()
        call()
        return time.thread_time() - started
    return run


def wall_timed(call):
    def run():
        started = time.perf_counter()
        call()
        return time.perf_counter() - started
    return run


def dxt1_blocks(archive, count):
    """`count` DXT1 blocks of the sample's DXT1 textures, repeated as needed."""
    data = b"".join(t.data for t in archive.textures(formats=["Dxt1"]))
    usable = len(data) // 8 * 8
    return (data[:usable] * (count * 8 // usable + 1))[:count * 8]


def dxt1_dds(blocks, side):
    """A DDS file of DXT1 blocks: the 128-byte header Pillow reads, then the blocks."""
    pixel_format = struct.pack("<II4s5I", 32, 0x4, b"DXT1", 0, 0, 0, 0, 0)
    header = struct.pack("<7I44x", 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000, side, side,
                         len(blocks), 0, 0)
    caps = struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    return b"DDS " + header + pixel_format + caps + blocks


def rgba_copy_child(record_hex):
    """In a fresh process: the traced bytes and the peak RSS growth of one to_rgba."""
    import tracemalloc
    texture = ferngate.Texture.unpack(bytes.fromhex(record_hex))

    def peak_kib():
        with open("/proc/self/status", encoding="ascii") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

    before = peak_kib()
    tracemalloc.start()
    rgba = texture.to_rgba()
    traced = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    grown = (peak_kib() - before) * 1024
    print(json.dumps({"traced": traced, "rss_grown": grown, "image": rgba.nbytes}))


def main(argv):
    if len(argv) >= 2 and argv[1] == "--rgba-copy-child":
        rgba_copy_child(sys.stdin.read())
        return 0
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    sample, ratios_path = argv[1], argv[2]
    repetitions = 5 if argv[3:] == ["--quick"] else 9
    out = {}
    notes = []
    with ferngate.open(sample) as archive:
        subset = [int(i) for i in archive.ids(top=0x06)[::20]]
        decoded = _ferngate._decode_loop(archive, subset, palette="grey")

        def python_loop():
            for id in subset:
                try:
                    archive.decode(id, palette="grey")
                except ferngate.Error:
                    pass

        medians = interleaved({
            "cpp": cpu_timed(lambda: _ferngate._decode_loop(archive, subset, palette="grey")),
            "python": cpu_timed(python_loop),
        }, repetitions)
        out["python_decode_vs_cpp"] = medians["cpp"] / medians["python"]
        notes.append(f"decode: {len(subset)} textures ({decoded} decode), C++ loop "
                     f"{medians['cpp'] * 1e3:.1f} ms, Python loop {medians['python'] * 1e3:.1f} ms")

        def drain(threads):
            return lambda: sum(1 for _ in archive.decode_many(subset, threads, palette="grey"))

        medians = interleaved({"jobs1": wall_timed(drain(1)), "jobs2": wall_timed(drain(2))},
                              repetitions)
        out["python_decode_many_jobs2_vs_jobs1"] = medians["jobs1"] / medians["jobs2"]
        notes.append(f"decode_many: threads=1 {medians['jobs1'] * 1e3:.1f} ms, threads=2 "
                     f"{medians['jobs2'] * 1e3:.1f} ms wall")

        side = 1024
        blocks = dxt1_blocks(archive, (side // 4) ** 2)
        big = dxt1_blocks(archive, (4096 // 4) ** 2)

    try:
        from PIL import Image
    except ImportError:
        Image = None
        notes.append("Pillow is not installed: python_dxt1_vs_pillow not measured")
    if Image is not None:
        dds = dxt1_dds(blocks, side)

        def pillow():
            with Image.open(io.BytesIO(dds)) as image:
                return np.asarray(image)

        assert pillow().shape == (side, side, 4)
        medians = interleaved({
            "pillow": cpu_timed(pillow),
            "ours": cpu_timed(lambda: ferngate.decode_dxt(blocks, side, side, "dxt1")),
        }, repetitions * 3)
        out["python_dxt1_vs_pillow"] = medians["pillow"] / medians["ours"]
        notes.append(f"DXT1 {side}²: Pillow {medians['pillow'] * 1e3:.2f} ms, decode_dxt "
                     f"{medians['ours'] * 1e3:.2f} ms")

    # A 4096 x 4096 DXT1 record: id, _unknown, width, height, format, length, then the blocks.
    record = struct.pack("<IiiiIi", 0x06FFFFFF, 0, 4096, 4096, 0x31545844, len(big)) + big
    child = subprocess.run([sys.executable, __file__, "--rgba-copy-child"], input=record.hex(),
                           capture_output=True, text=True, check=True)
    copy = json.loads(child.stdout)
    out["python_rgba_copy_bytes"] = copy["traced"]
    notes.append(f"to_rgba 4096²: {copy['traced']} bytes traced by Python, peak RSS grew "
                 f"{copy['rss_grown'] / 2**20:.1f} MiB for an image of {copy['image'] / 2**20:.0f} MiB")

    try:
        with open(ratios_path, encoding="utf-8") as f:
            ratios = json.load(f)
    except FileNotFoundError:
        ratios = {}
    for key in KEYS:
        value = out.get(key)
        ratios[key] = round(value, 4) if value is not None else None
    with open(ratios_path, "w", encoding="utf-8") as f:
        json.dump(ratios, f, indent=2)
        f.write("\n")

    print("| key | value | target | | meaning |")
    print("|---|---:|---|---|---|")
    for key in KEYS:
        op, bound, meaning = TARGETS[key]
        value = out.get(key)
        if op is None:
            mark = "printed"
        elif value is None:
            mark = "n/a"
        else:
            mark = "pass" if (value >= bound if op == ">=" else value <= bound) else "FAIL"
        shown = "—" if value is None else f"{value:.3f}" if value < 10 else f"{value:.0f}"
        target = "—" if bound is None else f"{op} {bound:.3g}"
        print(f"| `{key}` | {shown} | {target} | {mark} | {meaning} |")
    print()
    for note in notes:
        print(f"- {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
