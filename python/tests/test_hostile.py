"""The hostile archives of the test kit, from Python: every failure is a ferngate.Error, and
nothing takes the interpreter down."""

import subprocess
import sys
import textwrap


def test_hostile_archives_end_in_errors_never_in_a_crash(hostile_writer, tmp_path):
    listing = subprocess.run([hostile_writer, tmp_path], check=True, capture_output=True,
                             text=True).stdout
    paths = [line.split("\t")[0] for line in listing.splitlines()]
    assert paths
    # One child walks them all, so that a crash shows as its exit status and the last archive it
    # named.
    script = textwrap.dedent("""
        import sys
        import ferngate

        for path in sys.argv[1:]:
            print("archive", path, flush=True)
            for force in (False, True):
                try:
                    archive = ferngate.open(path, force=force)
                except ferngate.Error:
                    continue
                with archive:
                    ids = [int(i) for i in archive.ids()]
                    for id in ids:
                        try:
                            archive.read(id)
                        except ferngate.Error:
                            pass
                    for id, value in archive.decode_many(ids, threads=2, palette="grey"):
                        assert value is not None
                    try:
                        for texture in archive.textures():
                            texture.to_rgba(palette="grey")
                    except ferngate.Error:
                        pass
        print("done")
    """)
    result = subprocess.run([sys.executable, "-c", script, *paths], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-2000:]
    assert result.stdout.endswith("done\n")
