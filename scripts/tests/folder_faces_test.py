#!/usr/bin/env python3
"""Checks scripts/folder-faces on a small tree of feature folders: which includes cross into
another folder past its face, however the include is written and however deep the file lies."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "folder-faces")

README = """The program's own code

| `meeting/` | the meeting | `meeting_face.hpp` |
| `history/` | the history | `history_face.hpp` |
"""


def crossings(includes_by_file):
    """The lines folder-faces writes about a tree whose files include what they are given."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        files = {"meeting/meeting_face.hpp": "", "meeting/private.hpp": "",
                 "history/history_face.hpp": "", "history/deep/helper.hpp": ""}
        files.update(includes_by_file)
        for name, included in files.items():
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(f'#include "{i}"\n' for i in included.split()))
        with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
            f.write(README)
        run = subprocess.run(["bash", SCRIPT], capture_output=True, text=True,
                             env=dict(os.environ, VELSOR_PROGRAM_SRC=src,
                                      VELSOR_README=os.path.join(root, "README.md")))
        lines = [line.replace(src + "/", "") for line in run.stderr.splitlines()]
        return run.returncode, lines


class FolderFaces(unittest.TestCase):
    def test_each_way_of_naming_a_header_of_another_folder(self):
        cases = [
            ("from the source root", "history/a.cpp", "meeting/private.hpp", True),
            ("relative to the file", "history/a.cpp", "../meeting/private.hpp", True),
            ("from a file deeper in its folder", "history/deep/a.cpp", "meeting/private.hpp",
             True),
            ("relative, from deeper", "history/deep/a.cpp", "../../meeting/private.hpp", True),
            ("a face, relatively", "history/deep/a.cpp", "../../meeting/meeting_face.hpp", False),
            ("a face", "history/a.cpp", "meeting/meeting_face.hpp", False),
            ("the folder's own header, deeper", "history/a.cpp", "deep/helper.hpp", False),
            ("the folder's own header, relatively", "history/deep/a.cpp", "../history_face.hpp",
             False),
            ("a header of no folder", "history/a.cpp", "velsor/core/log.hpp", False),
        ]
        for name, file, included, crosses in cases:
            with self.subTest(name):
                status, lines = crossings({file: included})
                self.assertEqual(status, 1 if crosses else 0, lines)
                if crosses:
                    self.assertEqual(lines, [f"folder-faces: {file}:1 includes {included}, "
                                             "which is not a face of meeting/"])


if __name__ == "__main__":
    unittest.main()
