"""The files of a corpus, for the sweep and comparison scripts."""

import os


def files_under(paths, suffixes, packed=False):
    """Yields each path that is a file, and the files under each directory (sorted within a
    folder) whose name ends in one of the suffixes; with packed, a name ending in ".gz" counts by
    the name without it."""
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, _, names in os.walk(path):
            for name in sorted(names):
                bare = name[:-3] if packed and name.endswith(".gz") else name
                if any(bare.endswith(s) for s in suffixes):
                    yield os.path.join(root, name)
