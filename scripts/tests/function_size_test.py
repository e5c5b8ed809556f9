#!/usr/bin/env python3
"""Checks scripts/function-size on small sources: what counts as a function's body and where the
threshold lies."""
import os
import tempfile
import unittest

from script_module import load

function_size = load("function_size", "function-size")

LIMIT = 5


def body(lines):
    return "".join(f"  step({i});\n" for i in range(lines))


def long_ones(source):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
        f.write(source)
    try:
        return [(line, size) for line, size, _ in function_size.long_functions(f.name, LIMIT)]
    finally:
        os.unlink(f.name)


class FunctionSize(unittest.TestCase):
    def test_the_threshold_is_the_last_allowed_length(self):
        self.assertEqual(long_ones("void a() {\n" + body(5) + "}\n"), [])
        self.assertEqual(long_ones("void a() {\n" + body(6) + "}\n"), [(1, 6)])

    def test_lambdas_and_blocks_count_for_their_function(self):
        source = ("int run(int argc, char** argv) {\n  auto f = [&] {\n" + body(3) +
                  "  };\n  if (argc) {\n" + body(1) + "  }\n}\n")
        self.assertEqual(long_ones(source), [(1, 8)])

    def test_members_qualifiers_and_braces_in_texts(self):
        source = ("class A {\n public:\n  int get() const noexcept {\n" + body(6) + "  }\n"
                  "  void text() {\n    const char* t = \"{ {\";\n    // } }\n  }\n};\n")
        self.assertEqual(long_ones(source), [(3, 6)])

    def test_a_brace_in_a_text_or_comment_closes_nothing(self):
        for opener in ('  const char* t = "}";\n', "  char c = '}';\n", "  // }\n",
                       '  auto r = R"x("})x";\n', "  /* } */\n", "  char32_t c = U'}';\n",
                       "  auto w = u8'}' + L'}';\n", "  int n = 0xFF'FF + 1'000; // }\n"):
            with self.subTest(opener=opener):
                self.assertEqual(long_ones("void a() {\n" + opener + body(5) + "}\n"), [(1, 6)])

    def test_a_local_class_counts_for_the_function_around_it(self):
        source = ("void a() {\n  struct Joined {\n    ~Joined() {\n" + body(6) + "    }\n  };\n}\n")
        self.assertEqual(long_ones(source), [(1, 10)])

    def test_statements_namespaces_and_initialisers_are_no_functions(self):
        source = ("namespace x {\nstruct S {\n" + body(7) + "};\n"
                  "int v[] = {\n" + body(7) + "};\n}  // namespace x\n")
        self.assertEqual(long_ones(source), [])


if __name__ == "__main__":
    unittest.main()
