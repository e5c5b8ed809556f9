#!/usr/bin/env python3
"""Checks scripts/chinese-literals: which literals it counts, and the tree against its
allow-list."""
import os
import unittest

from script_module import SCRIPTS, load

chinese_literals = load("chinese_literals", "chinese-literals")


class Counting(unittest.TestCase):
    def test_counts_literals_with_chinese_text_only(self):
        cases = [
            ("a plain literal", 'auto s = "我说";', 1),
            ("an English literal", 'auto s = "Speak";', 0),
            ("full-width punctuation", 'auto s = "Speak：";', 1),
            ("two on a line", 'f("我说", "Speak", "我听");', 2),
            ("a line comment", '// "我说"\nint x = 0;', 0),
            ("a block comment", '/* "我说" */ auto s = "x";', 0),
            ("an escaped quote", 'auto s = "a\\"b 我";', 1),
            ("a raw string", 'auto s = R"x(我 ")" 说)x";', 1),
            ("a digit separator", "int n = 1'000; auto s = \"我\";", 1),
            ("a Chinese comment after code", 'int x = 0;  // 我说\n', 0),
        ]
        for name, source, expected in cases:
            with self.subTest(name):
                self.assertEqual(chinese_literals.count(source), expected)

    def test_a_file_over_its_allowance_is_named(self):
        found = {"a.cpp": 3, "b.cpp": 1, "c.cpp": 2}
        allow = {"a.cpp": 3, "c.cpp": 1}
        self.assertEqual(chinese_literals.over(found, allow), [("b.cpp", 1, 0), ("c.cpp", 2, 1)])

    def test_the_tree_keeps_to_its_allow_list(self):
        allow = chinese_literals.allowed(
            os.path.join(SCRIPTS, "chinese-literals.allow"))
        self.assertEqual(chinese_literals.over(chinese_literals.counts(), allow), [])


if __name__ == "__main__":
    unittest.main()
