"""decode_many: the order asked, errors as values, bounded work ahead, clean stops."""

import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import ferngate


def outcome(value):
    return value.tobytes() if isinstance(value, np.ndarray) else (type(value), value.id)


@pytest.mark.parametrize("threads", [1, 2, 3])
def test_results_come_in_the_order_of_ids(sample, threads):
    with ferngate.open(sample) as archive:
        ids = [int(i) for i in archive.ids(top=0x06)]
        # Reversed, with a repeat, an unknown ID and a file that is not a record.
        other = int(archive.ids(top=0x01)[0]) if len(archive.ids(top=0x01)) else 0x01000001
        wanted = ids[::-1] + [ids[0], 0x06FFFFFF, other]
        expected = []
        for id in wanted:
            try:
                expected.append((id, outcome(archive.decode(id, palette="grey"))))
            except ferngate.Error as error:
                expected.append((id, outcome(error)))
        got = [(id, outcome(value))
               for id, value in archive.decode_many(wanted, threads, palette="grey")]
        assert got == expected
        assert expected[-2][1] == (ferngate.NotFoundError, 0x06FFFFFF)
        # numpy arrays of IDs serve too, and an empty list yields nothing.
        assert [id for id, _ in archive.decode_many(np.array(ids, dtype=np.uint32))] == ids
        assert list(archive.decode_many([])) == []


def test_work_ahead_is_bounded_and_a_break_stops_it(sample):
    with ferngate.open(sample) as archive:
        p8 = next(archive.textures(formats=["P8"])).id
        calls = []

        def lookup(palette_id):
            calls.append(palette_id)
            return [0xFF000000 | i for i in range(256)]

        many = archive.decode_many([p8] * 2000, threads=2, palette=lookup)
        next(many)
        time.sleep(0.5)
        # The threads wait a window ahead of the caller (32 images a thread), not 2000.
        assert len(calls) <= 2 * 32 + 2
        for _ in many:
            break
        many.close()
        settled = len(calls)
        time.sleep(0.2)
        assert len(calls) == settled <= 2 * 32 + 3
        assert list(many) == []


def test_a_palette_callable_that_raises_gives_its_exception_as_the_value(sample):
    with ferngate.open(sample) as archive:
        p8 = next(archive.textures(formats=["P8"])).id

        def broken(_):
            raise LookupError("no palettes here")

        [(id, value)] = list(archive.decode_many([p8], palette=broken))
        assert id == p8 and isinstance(value, LookupError)


def test_ctrl_c_stops_the_loop_and_the_threads(sample):
    # A child process, so that the signal and a hang stay there. The palette lookup is slow, so
    # the loop waits inside decode_many when the signal comes (sent from a worker thread).
    script = textwrap.dedent(f"""
        import os, signal, time
        import ferngate

        calls = 0

        def slow(_):
            global calls
            calls += 1
            if calls == 5:
                os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.2)
            return [0xFF000000 | i for i in range(256)]

        with ferngate.open({str(sample)!r}) as archive:
            p8 = next(archive.textures(formats=["P8"])).id
            taken = 0
            try:
                for id, image in archive.decode_many([p8] * 10000, threads=2, palette=slow):
                    taken += 1
            except KeyboardInterrupt:
                print("interrupted after", taken, "of", calls)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    words = result.stdout.split()
    assert words[:2] == ["interrupted", "after"], result.stdout
    # Stopped within a window of the signal, not after the 10000.
    assert int(words[-1]) < 20, result.stdout
