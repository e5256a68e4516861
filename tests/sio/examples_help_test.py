"""The example servers explain their options.

    examples_help_test.py <sio_echo binary> <sio_fanout binary>
"""
import subprocess
import sys
import unittest

PROGRAMS = {}

OPTIONS = {
    "sio_echo": ["--port N", "--ping-interval MS", "--ping-timeout MS", "--max-payload BYTES",
                 "--connect-timeout MS", "--max-buffered-bytes BYTES"],
    "sio_fanout": ["--port N", "--io-threads N"],
}


def run(name, *args):
    return subprocess.run([PROGRAMS[name], *args], capture_output=True, text=True, timeout=10)


class Help(unittest.TestCase):
    def test_help_lists_the_options_and_exits_0(self):
        for name, options in OPTIONS.items():
            with self.subTest(program=name):
                result = run(name, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(f"usage: {name} [--help]"))
                self.assertIn("listening on PORT", result.stdout)
                for option in options:
                    self.assertIn(f"  {option}  ", result.stdout)

    def test_an_unknown_option_points_to_help(self):
        for name in OPTIONS:
            with self.subTest(program=name):
                result = run(name, "--no-such-option", "1")
                self.assertEqual(result.returncode, 1)
                self.assertIn("--help lists the options", result.stderr)


if __name__ == "__main__":
    PROGRAMS["sio_echo"], PROGRAMS["sio_fanout"] = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
