"""ferngate.open and the Archive: the directory, stored files, records, errors, threads."""

import errno
import pickle
import threading

import numpy as np
import pytest

import ferngate


def test_archive_is_a_context_manager_over_its_directory(sample):
    with ferngate.open(sample) as archive:
        ids = archive.ids()
        assert ids.dtype == np.uint32
        assert list(ids) == sorted(ids) and len(ids) == len(archive) > 60
        assert list(archive) == list(ids)
        assert all(int(i) in archive for i in ids)
        assert 0x7FFFFFFF not in archive and -1 not in archive and 6.0 not in archive
        # IDs as text, as the tool takes them.
        first = int(ids[0])
        assert f"{first:08X}" in archive and f"0x{first:x}" in archive and "zz" not in archive
        assert archive.read(f"{first:08X}") == archive.read(first)
        textures = archive.ids(top=0x06)
        assert len(textures) > 0 and all(i >> 24 == 0x06 for i in textures)
        assert set(archive.ids(top=0x06)) | set(archive.ids(top=0x07)) >= {
            t.id for t in archive.textures()}
        assert archive.header.file_size == sample.stat().st_size
        assert archive.header.block_size > 0 and len(archive.header.version_string) == 16
        assert list(archive.ids(top="0x6")) == list(textures)
        with pytest.raises(ValueError):
            archive.ids(top=0x100)
        with pytest.raises(ValueError, match="06"):
            archive.read("6")  # not an ID: eight hex digits, or 0x and fewer
    assert archive.closed
    with pytest.raises(ValueError, match="closed"):
        archive.read(int(ids[0]))


def test_read_gives_each_stored_file_decompressed(sample):
    with ferngate.open(sample) as archive:
        compressed = 0
        for id in archive.ids():
            entry = archive.entry(int(id))
            data = archive.read(int(id))
            assert entry.id == id
            if entry.compressed:
                compressed += 1
            else:
                assert len(data) == entry.size
        assert compressed > 0
        # A record read whole starts with its own ID.
        texture_id = int(archive.ids(top=0x06)[0])
        assert int.from_bytes(archive.read(texture_id)[:4], "little") == texture_id


def test_errors_carry_the_id_and_the_stage(sample):
    missing = 0x06FFFFFF
    with ferngate.open(sample) as archive:
        for call in (archive.read, archive.texture, archive.decode, archive.entry):
            for given in (missing, "06FFFFFF", "0x6ffffff"):
                with pytest.raises(ferngate.NotFoundError) as raised:
                    call(given)
                assert isinstance(raised.value, KeyError)
                assert raised.value.id == missing
                assert "06FFFFFF" in str(raised.value)
        with pytest.raises(ferngate.NotFoundError) as raised:
            archive.decode(missing)
        assert raised.value.stage == "get_file"
        # Errors cross process boundaries (multiprocessing) whole.
        copy = pickle.loads(pickle.dumps(raised.value))
        assert (type(copy), copy.id, copy.stage, copy.code, str(copy)) == (
            ferngate.NotFoundError, missing, "get_file", "NotFound", str(raised.value))
        # A record cut short fails to parse.
        texture_id = int(archive.ids(top=0x06)[0])
        with pytest.raises(ferngate.RecordError) as raised:
            ferngate.Texture.unpack(archive.read(texture_id)[:20])
        assert raised.value.stage == "unpack"
        assert str(raised.value) == "record ends early while parsing field 'length' in Texture"


def test_error_codes_tell_the_failures_apart(tmp_path, sample):
    with ferngate.open(sample) as archive:
        block_size = archive.header.block_size
        big = max((archive.entry(int(i)) for i in archive.ids(top=0x06)), key=lambda e: e.size)
        assert big.size > 2 * block_size
        with pytest.raises(ferngate.NotFoundError) as unknown:
            archive.decode(0x06FFFFFF)
        with pytest.raises(ferngate.RecordError) as bad_record:
            ferngate.Texture.unpack(archive.read(big.id)[:20])
    # The file's first block links back to itself: its chain loops.
    data = bytearray(sample.read_bytes())
    data[big.offset:big.offset + 4] = big.offset.to_bytes(4, "little")
    looped = tmp_path / "looped.dat"
    looped.write_bytes(data)
    with ferngate.open(looped) as archive:
        with pytest.raises(ferngate.ArchiveError) as damaged:
            archive.decode(big.id)
        [(_, handed_back)] = list(archive.decode_many([big.id]))
    assert (unknown.value.code, bad_record.value.code, damaged.value.code) == (
        "NotFound", "BinRead", "Corruption")
    assert (type(handed_back), handed_back.code) == (ferngate.ArchiveError, "Corruption")


def test_open_refuses_what_is_not_an_archive(tmp_path, sample):
    missing = tmp_path / "missing.dat"
    with pytest.raises(ferngate.OpenError) as raised:
        ferngate.open(missing)
    assert isinstance(raised.value, OSError) and raised.value.errno == errno.ENOENT
    assert (raised.value.stage, raised.value.code) == ("open", "PathError")

    noise = tmp_path / "noise.dat"
    noise.write_bytes(bytes(range(256)) * 4)
    with pytest.raises(ferngate.ArchiveError, match="not an archive.*force=True"):
        ferngate.open(noise)

    cut = tmp_path / "cut.dat"
    cut.write_bytes(sample.read_bytes()[:sample.stat().st_size // 2])
    with pytest.raises(ferngate.ArchiveError, match="header says .*force=True"):
        ferngate.open(cut)
    # force skips the check, as the tool's --force does: what fails then is the reading.
    try:
        ferngate.open(cut, force=True).close()
    except ferngate.ArchiveError as error:
        assert "force=True" not in str(error)


def test_textures_filters_on_the_record(sample):
    with ferngate.open(sample) as archive:
        every = list(archive.textures())
        assert [t.id for t in every] == sorted(t.id for t in every)
        formats = {t.format for t in every}
        assert {"Dxt1", "Dxt5", "P8"} <= formats
        dxt = list(archive.textures(formats=["Dxt1", 0x35545844]))
        assert dxt == [] or {t.format for t in dxt} <= {"Dxt1", "Dxt5"}
        assert [t.id for t in dxt] == [t.id for t in every if t.format in ("Dxt1", "Dxt5")]
        assert all(t.id >> 24 == 0x07 for t in archive.textures(top=0x07))
        for texture in every:
            assert texture.is_palette == (texture.format in ("P8", "Index16"))
            assert (texture.palette_id is not None) == texture.is_palette
        with pytest.raises(ValueError, match="Dxt9"):
            archive.textures(formats=["Dxt9"])


def test_one_archive_serves_many_threads(sample):
    with ferngate.open(sample) as archive:
        ids = [int(i) for i in archive.ids(top=0x06)]
        alone = {}
        for id in ids:
            try:
                alone[id] = archive.decode(id, palette="grey").tobytes()
            except ferngate.Error as error:
                alone[id] = type(error)
        seen = [{} for _ in range(4)]

        def decode_all(into):
            for id in reversed(ids):
                try:
                    into[id] = archive.decode(id, palette="grey").tobytes()
                except ferngate.Error as error:
                    into[id] = type(error)

        threads = [threading.Thread(target=decode_all, args=(s,)) for s in seen]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert all(s == alone for s in seen)
