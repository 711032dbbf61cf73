#!/usr/bin/env python3
"""Writes a zip archive with Python's zipfile, the way scripts and build
pipelines use it, for the interop tests.

    make_zipfile.py OUT INPUT... [--folders] [--descriptors] [--stored]
                    [--level N] [--code-page CP]

Each INPUT is a file or a folder (walked, in sorted order) relative to the
current folder, stored under that relative name with '/' separators.
--folders    adds an entry for every folder ("name/"), as ZipFile.write does
--descriptors writes to a stream that cannot seek, so that zipfile puts each
             entry's CRC and sizes in a data descriptor after its data
--stored     stores the entries; otherwise they are deflated
--level N    the deflate level (zipfile's default otherwise)
--code-page  writes non-ASCII names in that code page with the UTF-8 flag
             (general-purpose bit 11) clear, as a Windows tool of that locale
             does ("949" for Korean)
"""
import argparse
import io
import os
import sys
import zipfile

ENTRY_TIME = (2009, 1, 1, 12, 0, 0)


class CodePageInfo(zipfile.ZipInfo):
    """An entry whose name is written in a code page, without the UTF-8 flag.

    zipfile writes every non-ASCII name as UTF-8 with bit 11 set, through this
    one method, for the local header and the central directory alike.
    """

    code_page = None

    def _encodeFilenameFlags(self):
        if self.code_page is None:
            return super()._encodeFilenameFlags()
        return self.filename.encode(self.code_page), self.flag_bits & ~0x800


class Unseekable(io.RawIOBase):
    """A file that cannot tell or seek: zipfile then writes data descriptors."""

    def __init__(self, target):
        super().__init__()
        self._target = target

    def writable(self):
        return True

    def write(self, data):
        return self._target.write(data)


def entries(inputs, folders):
    """(archive name, path or None for a folder) of every input, sorted."""
    for given in inputs:
        if not os.path.isdir(given):
            yield given.replace(os.sep, "/"), given
            continue
        for here, subfolders, files in os.walk(given):
            subfolders.sort()
            if folders:
                yield here.replace(os.sep, "/") + "/", None
            for name in sorted(files):
                path = os.path.join(here, name)
                yield path.replace(os.sep, "/"), path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("inputs", nargs="+")
    parser.add_argument("--folders", action="store_true")
    parser.add_argument("--descriptors", action="store_true")
    parser.add_argument("--stored", action="store_true")
    parser.add_argument("--level", type=int)
    parser.add_argument("--code-page")
    args = parser.parse_args()
    code_page = "cp" + args.code_page if args.code_page else None
    method = zipfile.ZIP_STORED if args.stored else zipfile.ZIP_DEFLATED

    with open(args.out, "wb") as out:
        target = Unseekable(out) if args.descriptors else out
        with zipfile.ZipFile(target, "w", method, compresslevel=args.level) as archive:
            for name, path in entries(args.inputs, args.folders):
                info = CodePageInfo(name, ENTRY_TIME)
                info.code_page = code_page
                info.compress_type = method
                # An entry given as a ZipInfo keeps its own level, not the archive's.
                info._compresslevel = args.level
                if path is None:
                    info.external_attr = (0o40755 << 16) | 0x10
                    info.compress_type = zipfile.ZIP_STORED
                    archive.writestr(info, b"")
                    continue
                info.external_attr = (0o100644 << 16)
                with open(path, "rb") as f:
                    archive.writestr(info, f.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
