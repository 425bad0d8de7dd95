"""Pixels: arrays that own the decoder's buffer, alpha, palettes, the raw DXT decoder."""

import numpy as np
import pytest

import ferngate


def unpremultiplied(rgba):
    """Colours divided by alpha, rounded to nearest, clamped; alpha 0 gives 0, 0, 0, 0."""
    out = rgba.astype(np.uint32)
    alpha = out[..., 3:4]
    colour = np.where(alpha == 0, 0,
                      np.minimum(255, (out[..., :3] * 255 + alpha // 2) // np.maximum(alpha, 1)))
    out[..., :3] = colour
    return out.astype(np.uint8)


def test_to_rgba_owns_the_decoders_buffer(sample):
    with ferngate.open(sample) as archive:
        texture = next(archive.textures(formats=["Dxt1"]))
        rgba = texture.to_rgba()
        assert rgba.shape == (texture.height, texture.width, 4) and rgba.dtype == np.uint8
        assert rgba.flags.c_contiguous and rgba.flags.writeable
        # The memory is the library's vector, held by a capsule: not a copy numpy owns.
        assert not rgba.flags.owndata and type(rgba.base).__name__ == "PyCapsule"
        again = archive.decode(texture.id)
        assert np.array_equal(rgba, again) and not np.shares_memory(rgba, again)
        rgba[:] = 0
        assert not np.array_equal(rgba, archive.decode(texture.id))


def test_straight_alpha_divides_only_premultiplied_formats(sample):
    with ferngate.open(sample) as archive:
        seen = set()
        divided = 0
        for texture in archive.textures():
            if texture.is_palette or texture.format.startswith("Other"):
                continue
            try:
                stored = texture.to_rgba(alpha="stored")
            except ferngate.ConversionError:
                continue
            straight = texture.to_rgba()
            seen.add(texture.format)
            if texture.format in ("Dxt2", "Dxt4"):
                assert np.array_equal(straight, unpremultiplied(stored)), texture
                divided += not np.array_equal(straight, stored)
            else:
                assert np.array_equal(straight, stored), texture
        assert {"Dxt2", "Dxt4", "Dxt1", "Dxt3", "Dxt5"} <= seen and divided > 0
        with pytest.raises(ValueError, match="straight"):
            archive.decode(next(iter(archive.ids(top=6))), alpha="premultiplied")


def test_palette_formats_take_their_colours_from_the_caller(sample):
    with ferngate.open(sample) as archive:
        p8 = next(archive.textures(formats=["P8"]))
        with pytest.raises(ferngate.ConversionError, match="palette") as raised:
            p8.to_rgba()
        assert (raised.value.id, raised.value.stage) == (p8.id, "to_rgba8")

        asked = []

        def red_ramp(palette_id):
            asked.append(palette_id)
            return [0xFF000000 | i << 16 for i in range(256)]

        red = archive.decode(p8.id, palette=red_ramp)
        assert asked == [p8.palette_id]
        indices = np.frombuffer(p8.data, dtype=np.uint8)[:p8.width * p8.height]
        assert np.array_equal(red[..., 0].ravel(), indices)
        assert not red[..., 1:3].any() and (red[..., 3] == 255).all()
        # An array of words serves as well as a list; the grey ramp is grey i for index i.
        as_array = p8.to_rgba(palette=lambda _: np.array(red_ramp(0), dtype=np.uint32))
        assert np.array_equal(as_array, red)
        grey = p8.to_rgba(palette="grey")
        assert np.array_equal(grey[..., 0].ravel(), indices)
        assert np.array_equal(grey[..., 0], grey[..., 2])

        class Gone(Exception):
            pass

        def gone(_):
            raise Gone()

        with pytest.raises(Gone):
            p8.to_rgba(palette=gone)
        with pytest.raises(TypeError):
            p8.to_rgba(palette=lambda _: "not colours")
        with pytest.raises(ferngate.ConversionError):
            p8.to_rgba(palette=lambda _: [0xFF000000])  # shorter than the indices in use
        with pytest.raises(ValueError):
            p8.to_rgba(palette="rainbow")


def dxt1_block(colour0, colour1, indices):
    return (colour0.to_bytes(2, "little") + colour1.to_bytes(2, "little")
            + indices.to_bytes(4, "little"))


def test_decode_dxt_reads_any_buffer_in_place():
    # Four blocks of 4 x 4: red, blue (all indices 1), and two of transparent black (index 3 of a
    # block whose colour0 <= colour1).
    blocks = (dxt1_block(0xF800, 0x001F, 0) + dxt1_block(0xF800, 0x001F, 0x55555555)
              + dxt1_block(0x0000, 0xFFFF, 0xFFFFFFFF) * 2)
    expected = np.zeros((8, 8, 4), dtype=np.uint8)
    expected[:4, :4] = (255, 0, 0, 255)
    expected[:4, 4:] = (0, 0, 255, 255)
    words = np.frombuffer(blocks, dtype=np.uint16)
    for data in (blocks, bytearray(blocks), memoryview(blocks), words, np.frombuffer(blocks, np.uint8)):
        assert np.array_equal(ferngate.decode_dxt(data, 8, 8, "dxt1"), expected), type(data)
    # Edge blocks are clipped; missing ones stay transparent black.
    assert np.array_equal(ferngate.decode_dxt(blocks, 6, 5, "DXT1"), expected[:5, :6])
    assert not ferngate.decode_dxt(blocks[:8], 8, 8, "dxt1")[4:].any()
    with pytest.raises((BufferError, ValueError), match="contiguous"):
        ferngate.decode_dxt(np.frombuffer(blocks * 2, np.uint8)[::2], 8, 8, "dxt1")
    with pytest.raises(ValueError, match="dxt1"):
        ferngate.decode_dxt(blocks, 8, 8, "dxt2")
    with pytest.raises(TypeError):
        ferngate.decode_dxt("not a buffer", 8, 8, "dxt1")


def test_pillow_takes_the_arrays_as_they_are(sample):
    Image = pytest.importorskip("PIL.Image")
    with ferngate.open(sample) as archive:
        texture = next(archive.textures(formats=["Dxt5"]))
        rgba = texture.to_rgba()
        image = Image.fromarray(rgba)
        assert image.mode == "RGBA" and image.size == (texture.width, texture.height)
        assert np.array_equal(np.asarray(image), rgba)
