#!/usr/bin/env python3
"""Turns a copy of a depot folder into a later version of it, as a game's next release is:

    bench/update_version.py FOLDER [--seed N] [--insert-anywhere]

In every large file (2 MiB or more), 2% of its 1 MiB pieces (at least one) get 4 KiB of new
bytes at a random place inside the piece, written in place; every other large file also gets
4 KiB inserted, into its last piece (with fixed 1 MiB chunks, bytes inserted at an offset
change every chunk after it, so the last piece keeps the change small) or, with
--insert-anywhere (for content-defined chunks), into a random piece. Of the small files, 2%
are removed and as many new ones added beside them, of the same sizes. The same seed gives the
same version. Prints what it changed on one line.
"""
import argparse
import os
import random

MIB = 1 << 20
CHANGE = 4096


def large_and_small(folder):
    large, small = [], []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            (large if os.path.getsize(path) >= 2 * MIB else small).append(path)
    return large, small


def change_in_place(path, rng):
    pieces = (os.path.getsize(path) + MIB - 1) // MIB
    chosen = rng.sample(range(pieces), max(1, pieces // 50))
    with open(path, "r+b") as file:
        for piece in chosen:
            end = min(os.path.getsize(path), (piece + 1) * MIB)
            at = rng.randrange(piece * MIB, max(piece * MIB + 1, end - CHANGE))
            file.seek(at)
            file.write(rng.randbytes(min(CHANGE, end - at)))
    return len(chosen)


def insert(path, rng, anywhere):
    size = os.path.getsize(path)
    pieces = (size + MIB - 1) // MIB
    piece = rng.randrange(pieces) if anywhere else pieces - 1
    at = rng.randrange(piece * MIB, min(size, (piece + 1) * MIB))
    staged = path + ".inserting"
    with open(path, "rb") as source, open(staged, "wb") as target:
        left = at
        while left > 0:
            block = source.read(min(left, 64 * MIB))
            target.write(block)
            left -= len(block)
        target.write(rng.randbytes(CHANGE))
        while block := source.read(64 * MIB):
            target.write(block)
    os.chmod(staged, os.stat(path).st_mode & 0o7777)
    os.replace(staged, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=2)
    parser.add_argument("--insert-anywhere", action="store_true")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    large, small = large_and_small(args.folder)
    changed = sum(change_in_place(path, rng) for path in large)
    inserted = 0
    for path in large[::2]:
        insert(path, rng, args.insert_anywhere)
        inserted += 1
    removed = small[7::50]
    for number, path in enumerate(removed):
        size = os.path.getsize(path)
        os.remove(path)
        with open(os.path.join(os.path.dirname(path), f"new-{number}.bin"), "wb") as file:
            file.write(rng.randbytes(size))
    print(f"{len(large)} large files: {changed} pieces of 1 MiB changed in place, 4 KiB inserted into "
          f"{inserted}; {len(removed)} of {len(small)} small files removed, as many added")


if __name__ == "__main__":
    main()
