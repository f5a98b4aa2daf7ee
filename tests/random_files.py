#!/usr/bin/env python3
"""Writes COUNT files of random bytes and random sizes (0 to 1 MiB) into DIR, named f00000.bin,
f00001.bin and so on; the same SEED gives the same files.

Usage: tests/random_files.py DIR COUNT SEED
"""
import os
import random
import sys

work, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
for i in range(count):
    with open(os.path.join(work, f"f{i:05d}.bin"), "wb") as f:
        f.write(rng.randbytes(rng.randint(0, 1 << 20)))
