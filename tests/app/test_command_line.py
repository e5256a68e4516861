"""The launcher's command line, through the real binary."""

import subprocess
import unittest

from lvservice import BINARY


def run(*args):
    return subprocess.run([BINARY, *args], capture_output=True, text=True, timeout=10)


class CommandLine(unittest.TestCase):
    def test_help_lists_every_option(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("LV GUI Application", result.stdout)
        for option, text in [
            ("--fe-url", "Select front-end URL (default: "),
            ("--dev", "Enable dev mode (allow user to select frontend URL)"),
            ("--debug", "Set logging level to DEBUG"),
            ("--log-file", "Enable file logging and set the destination path."),
            ("--headless", "without the web window"),
            ("--port", "5000"),
            ("--relay-port", "8081"),
            ("--backend-url", "(default: https://api.lumivane.com/v2/, or"),
            ("--simulate", "Run a simulated workstation"),
            ("--workstation", "With --simulate"),
            ("--allow-origin", "repeatable"),
            ("--camera-backend", "none, genicam (GenICam cameras through Aravis) or simulator"),
            ("--list-cameras", "Print the cameras the camera backend finds"),
            ("--version", "version"),
        ]:
            with self.subTest(option=option):
                self.assertIn(option, result.stdout)
                self.assertIn(text, result.stdout)

    def test_bad_options_give_usage_and_exit_code_2(self):
        for args in (["--no-such-option"], ["--port", "not-a-number"], ["--fe-url"],
                     ["--backend-url", "ftp://backend.test/v2/"],
                     ["--backend-url", "https://backend.test/v2"],
                     ["--allow-origin", "https://frontend.test/app"], ["--allow-origin", "null"],
                     ["--camera-backend", "daheng"], ["--camera-backend", "simulator"],
                     ["--simulate", "--camera-backend", "genicam"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage:", result.stderr)
                self.assertIn("error:", result.stderr)

    def test_list_cameras_prints_what_the_camera_backend_finds(self):
        simulated = run("--simulate", "--list-cameras")
        self.assertEqual(simulated.returncode, 0, simulated.stderr)
        self.assertIn("SIMQM0001\tSimulated\t", simulated.stdout)
        self.assertIn("SIMTW0001\tSimulated\t", simulated.stdout)
        absent = run("--camera-backend", "none", "--list-cameras")
        self.assertEqual(absent.returncode, 1)
        self.assertIn("Warning: Galaxy SDK drivers are not installed.", absent.stdout)

    def test_version(self):
        result = run("--version")
        self.assertEqual(result.returncode, 0)
        self.assertIn("4.3.2", result.stdout)


if __name__ == "__main__":
    unittest.main()
