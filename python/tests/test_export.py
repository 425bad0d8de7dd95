"""decode_many gives, texture for texture, the pixels `ferngate export` writes to PNG."""

import subprocess

import numpy as np
import pytest

import ferngate

Image = pytest.importorskip("PIL.Image")


def test_decode_many_matches_the_tools_pngs(sample, ferngate_tool, tmp_path):
    out = tmp_path / "textures"
    subprocess.run([ferngate_tool, "export", sample, out], capture_output=True)
    pngs = {int(p.stem, 16): p for p in out.glob("*.png")}
    assert pngs

    with ferngate.open(sample) as archive:
        ids = [int(i) for i in archive.ids() if i >> 24 in (0x06, 0x07)]
        decoded = {}
        for id, value in archive.decode_many(ids, palette="grey"):
            if isinstance(value, ferngate.Error):
                assert value.id == id
            else:
                decoded[id] = value
        formats = {archive.texture(id).format for id in decoded}
    # The same textures succeed, in every format the sample holds.
    assert decoded.keys() == pngs.keys()
    assert {"Dxt2", "Dxt4", "P8", "Index16", "CustomRawJpeg"} <= formats
    for id, rgba in decoded.items():
        with Image.open(pngs[id]) as png:
            expected = np.asarray(png.convert("RGBA"))
        assert np.array_equal(rgba, expected), f"{id:08X}"
