#!/usr/bin/env python3
"""Cases of the unity batching: which sources may share a translation unit."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unity_batches.py")


def batches(files, size=8, headers=None):
    """Writes the sources (name -> text) into a fresh folder and returns the batches as
    lists of names."""
    with tempfile.TemporaryDirectory() as d:
        for name, text in {**(headers or {}), **files}.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        paths = [os.path.join(d, n) for n in files]
        out = subprocess.run([sys.executable, SCRIPT, str(size), d, "--", *paths],
                             check=True, capture_output=True, text=True).stdout
        return [[os.path.relpath(p, d) for p in line.split(";")] for line in out.splitlines()]


def together(result, a, b):
    return any(a in batch and b in batch for batch in result)


HELPER_A = "namespace app {\nnamespace {\nbool has(int v) { return v > 0; }\n}\nint f() { return has(1); }\n}\n"


class UnityBatches(unittest.TestCase):
    def test_sources_kept_apart_or_together(self):
        cases = [
            # (why, second source, together?)
            ("no shared names", "namespace app {\nint g() { return 2; }\n}\n", True),
            ("same file-local helper", "namespace app {\nnamespace {\nbool has(int v) { return v < 0; }\n}\n}\n", False),
            # an overload of another signature would be picked silently by the other file
            ("other file calls a name the first declares for itself",
             "namespace app {\nbool has(double v);\nint g() { return has(2.0); }\n}\n", False),
            ("static function", "static int has(long) { return 0; }\n", False),
            ("file-local constant",
             "namespace app { constexpr int kLimit = 3; }\nint h() { return 0; }\n", True),
            ("macro the first file uses", "#define has(x) (x)\nint g() { return 0; }\n", False),
            ("using-declaration names nothing new", "namespace app {\nusing std::max;\n}\n", True),
            # a directive stays in force in the files after it, which are ordered to have it too
            ("using-directive the first file lacks", "using namespace app::detail;\nint g() { return 0; }\n", True),
            ("member of the same name", "bool g(app::Flags s, app::Flags* p) { return s.has && p->has; }\n", True),
            ("the same name in another namespace", "int g() { return other::has(1); }\n", True),
            ("the name in the first file's namespace", "int g() { return app::has(1); }\n", False),
            ("literals' using-directive", "using namespace std::literals;\nint g() { return 0; }\n", True),
            ("using-directive inside a function",
             "int g() {\n  using namespace app::detail;\n  return 0;\n}\n", True),
        ]
        for why, second, expect in cases:
            with self.subTest(why):
                result = batches({"a.cpp": HELPER_A, "b.cpp": second})
                self.assertEqual(together(result, "a.cpp", "b.cpp"), expect, result)

    def test_every_name_of_a_declaration_of_several(self):
        first = "namespace {\nconstexpr int kMine = 1, kFoe = 2, kArea[2] = {3, 4};\n}\nint f() { return kMine + kFoe + kArea[0]; }\n"
        for name in ("kFoe", "kArea"):
            second = f"int {name}();\nint g() {{ return {name}(); }}\n"
            self.assertFalse(together(batches({"a.cpp": first, "b.cpp": second}), "a.cpp", "b.cpp"), name)

    def test_using_directives_in_order(self):
        files = {"a.cpp": "using namespace app::detail;\nusing namespace app::more;\nint a();\n",
                 "b.cpp": "int b();\n",
                 "c.cpp": "using namespace app::detail;\nint c();\n",
                 "d.cpp": "using namespace app::other;\nint d();\n"}
        result = batches(files)
        # each file after those whose directives it has itself; d's are no other file's
        self.assertIn(["b.cpp", "c.cpp", "a.cpp"], result)
        self.assertIn(["d.cpp"], result)

    def test_constants_and_aliases(self):
        a = "namespace fs = std::filesystem;\nnamespace app { constexpr int kLimit = 3; }\n"
        self.assertTrue(together(batches({"a.cpp": a, "b.cpp": "namespace fs = std::filesystem;\n"}),
                                 "a.cpp", "b.cpp"))
        self.assertFalse(together(batches({"a.cpp": a, "b.cpp": "namespace fs = boost::filesystem;\n"}),
                                  "a.cpp", "b.cpp"))
        self.assertFalse(together(batches({"a.cpp": a, "b.cpp": "int x() { return kLimit; }\n"}),
                                  "a.cpp", "b.cpp"))

    def test_a_header_brings_the_clash(self):
        # b.cpp never names `has`, but a header it includes declares one.
        result = batches({"a.cpp": HELPER_A, "b.cpp": '#include "lib/has.h"\n'},
                         headers={"lib/has.h": "#pragma once\nnamespace app { bool has(long); }\n"})
        self.assertFalse(together(result, "a.cpp", "b.cpp"))

    def test_nested_namespace_hides_an_outer_one(self):
        a = "namespace app::test {\nint helper();\n}\n"
        b = "namespace app {\nint g() { return test::other(); }\n}\n"
        self.assertFalse(together(batches({"a.cpp": a, "b.cpp": b}), "a.cpp", "b.cpp"))
        c = "namespace app::test {\nint other();\n}\nnamespace app {\nint h() { return test::other(); }\n}\n"
        self.assertTrue(together(batches({"a.cpp": a, "c.cpp": c}), "a.cpp", "c.cpp"))

    def test_a_header_opens_the_hiding_namespace(self):
        # c.cpp's namespace app::test comes from its header, where b.cpp's test::other (of
        # the outer namespace ::test) would find it first
        headers = {"lib/app_test.h": "#pragma once\nnamespace app::test {\nint helper();\n}\n",
                   "lib/outer.h": "#pragma once\nnamespace test { int other(); }\n"}
        b = '#include "lib/outer.h"\nnamespace app {\nint g() { return test::other(); }\n}\n'
        c = '#include "lib/app_test.h"\nnamespace app {\nint h() { return test::helper(); }\n}\n'
        self.assertFalse(together(batches({"b.cpp": b, "c.cpp": c}, headers=headers), "b.cpp", "c.cpp"))
        e = '#include "lib/outer.h"\nnamespace app {\nint g() { using namespace test; return other(); }\n}\n'
        self.assertFalse(together(batches({"c.cpp": c, "e.cpp": e}, headers=headers), "c.cpp", "e.cpp"))
        # code outside namespace app finds ::test either way
        d = '#include "lib/outer.h"\nint g() { return test::other(); }\n'
        self.assertTrue(together(batches({"c.cpp": c, "d.cpp": d}, headers=headers), "c.cpp", "d.cpp"))

    def test_x11_users_compiled_alone(self):
        # Xlib's macros (None, Status, Bool) would break the files after it.
        result = batches({"a.cpp": "int a();\n", "b.cpp": '#include "lib/x.h"\nint b();\n',
                          "c.cpp": "int c();\n"},
                         headers={"lib/x.h": "#pragma once\n#include <X11/Xlib.h>\n"})
        self.assertIn(["b.cpp"], result)
        self.assertTrue(together(result, "a.cpp", "c.cpp"))

    def test_own_section_compiled_alone(self):
        own = '__attribute__((section(".init_array"), used)) void (*const g_entry)() = nullptr;\n'
        result = batches({"a.cpp": "int a();\n", "b.cpp": own, "c.cpp": "int c();\n"})
        self.assertIn(["b.cpp"], result)

    def test_batch_size_and_every_source_once(self):
        files = {f"f{i}.cpp": f"int f{i}();\n" for i in range(10)}
        result = batches(files, size=4)
        self.assertEqual(sorted(n for b in result for n in b), sorted(files))
        self.assertEqual([len(b) for b in result], [4, 4, 2])

    def test_check_after_an_edit(self):
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a.cpp"), os.path.join(d, "b.cpp")
            stamp, rebatch = os.path.join(d, "stamp"), os.path.join(d, "rebatch")
            open(rebatch, "w").close()
            os.utime(rebatch, (0, 0))
            open(a, "w").write(HELPER_A)
            open(b, "w").write("int g() { return 2; }\n")
            run = lambda: subprocess.run([sys.executable, SCRIPT, "--check", stamp, rebatch, d, "--",
                                          f"{a}|{b}"], capture_output=True, text=True)
            self.assertEqual(run().returncode, 0)
            self.assertTrue(os.path.exists(stamp))
            self.assertEqual(os.path.getmtime(rebatch), 0)
            # b.cpp now calls a `has` of its own, which a.cpp's helper would hide
            open(b, "w").write("bool has(double);\nint g() { return has(2.0); }\n")
            os.remove(stamp)
            result = run()
            self.assertEqual(result.returncode, 1)
            self.assertIn("can no longer share a batch", result.stderr)
            self.assertFalse(os.path.exists(stamp))
            self.assertGreater(os.path.getmtime(rebatch), 0)

    def test_check_keeps_the_directives_in_order(self):
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a.cpp"), os.path.join(d, "b.cpp")
            open(a, "w").write("int a();\n")
            open(b, "w").write("using namespace app::detail;\nint b();\n")
            stamp, rebatch = os.path.join(d, "stamp"), os.path.join(d, "rebatch")
            open(rebatch, "w").close()
            run = lambda batch: subprocess.run([sys.executable, SCRIPT, "--check", stamp, rebatch, d, "--",
                                                batch], capture_output=True, text=True).returncode
            self.assertEqual(run(f"{a}|{b}"), 0)
            # b's directive would be in force in a
            self.assertEqual(run(f"{b}|{a}"), 1)

    def test_plan_batches_each_group_apart_and_checks_only_what_changed(self):
        with tempfile.TemporaryDirectory() as d:
            names = ["a.cpp", "b.cpp", "c.cpp", "d.cpp"]
            for n in names:
                open(os.path.join(d, n), "w").write(f"int {n[0]}();\n")
            a, b, c, e = (os.path.join(d, n) for n in names)
            requests, manifest = os.path.join(d, "requests"), os.path.join(d, "manifest")
            # two groups (say, one target's -O3 files and the rest), and a group of one
            open(requests, "w").write(f"lib:o2\t{a}|{b}\nlib:o3\t{c}|{e}\nexe:o2\t{a}\n")
            out = subprocess.run([sys.executable, SCRIPT, "--plan", "8", requests, manifest, d],
                                 check=True, capture_output=True, text=True).stdout
            self.assertEqual(sorted(out.splitlines()),
                             sorted([f"lib:o2\t{a}|{b}", f"lib:o3\t{c}|{e}", f"exe:o2\t{a}"]))
            stamp, rebatch = os.path.join(d, "stamp"), os.path.join(d, "rebatch")
            open(rebatch, "w").close()
            check = lambda: subprocess.run([sys.executable, SCRIPT, "--check", stamp, rebatch,
                                            "--manifest", manifest, d, "--", f"{a}|{b}"],
                                           capture_output=True, text=True).returncode
            self.assertEqual(check(), 0)
            self.assertTrue(os.path.exists(stamp))
            # a.cpp gains a helper that b.cpp's call would find: the edited source is read again
            open(a, "w").write(HELPER_A)
            open(b, "w").write("bool has(double);\nint g() { return has(2.0); }\n")
            os.remove(stamp)
            self.assertEqual(check(), 1)
            self.assertFalse(os.path.exists(stamp))

    def test_test_cases_do_not_clash(self):
        t1 = "TEST(Suite, One) { EXPECT_TRUE(true); }\n"
        t2 = "TEST(Suite, Two) { EXPECT_TRUE(true); }\n"
        result = batches({"tests/a_test.cpp": t1, "tests/b_test.cpp": t2})
        self.assertTrue(together(result, "tests/a_test.cpp", "tests/b_test.cpp"))


if __name__ == "__main__":
    unittest.main()
