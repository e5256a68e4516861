"""The Debian package of the built tree, installed into this machine's system and taken out
again: build, lintian, install, run, upgrade, remove (test_package.Lifecycle), and the
systemd user unit (test_package.UserUnit).

Both need root and leave the system as they found it: they refuse to start where lv-service
is installed already and purge it at the end, also when a step fails. Run as
    python3 test_package.py Lifecycle|UserUnit BUILD_TREE
the exit status is 77 when the test was skipped, with the reason in its output.
"""

import os
import pathlib
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import requests

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from lvservice import Service, bearer, free_port  # noqa: E402

SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]
BUILD_TREE = None  # set from the command line
PACKAGE = "lv-service"
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"]
# The default simulated workstation's units, as the stand-in backend forms them.
SIMULATED_UNITS = ["K47310-0001", "KTRv1-0001", "K58640-0001"]


def run(command, **kwargs):
    """Runs `command`, failing with its output when it fails; returns its output."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"}, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} failed ({done.returncode}):\n{done.stdout}")
    return done.stdout


def package_status():
    """dpkg's status of the package: "install ok installed", "deinstall ok config-files", or
    None when dpkg does not know it."""
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True,
                          text=True)
    return done.stdout if done.returncode == 0 and "not-installed" not in done.stdout else None


def package_command(folder, version=None):
    """The command that packages the built tree into `folder` and prints the package's path."""
    command = [SOURCE_TREE / "scripts" / "package", "--no-build", "--tree", BUILD_TREE,
               "--output", folder]
    return command + ["--version", version] if version else command


def build_package(folder, version=None):
    return pathlib.Path(run(package_command(folder, version)).strip().splitlines()[-1])


def install(deb):
    """apt-get installs the local package; returns apt's output. Its dependencies are on the
    machine already (scripts/setup): apt must not go to the network for any."""
    command = [*APT, "install", f"./{deb.name}"]
    planned = run([*command, "--simulate"], cwd=deb.parent)
    others = [line.split()[1] for line in planned.splitlines()
              if line.startswith("Inst ") and line.split()[1] != PACKAGE]
    if others:
        raise AssertionError(f"installing {deb.name} would fetch {', '.join(others)}: run scripts/setup")
    return run(command, cwd=deb.parent)


class SystemPackageTest(unittest.TestCase):
    """Skips unless the package can be installed and removed here; purges it at the end."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the test installs the package into the system")
        if package_status():
            self.skipTest(f"{PACKAGE} is installed on this machine; the test would replace it")
        self.addCleanup(self.purge_if_installed)
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="lv-package-"))
        self.addCleanup(shutil.rmtree, self.folder)

    def purge_if_installed(self):
        if package_status():
            run([*APT, "purge", PACKAGE])

    def check_serving(self, service):
        """The installed service answers its health check and a hardware scan of the
        simulated workstation (through the stand-in backend, so libcurl was found), and serves
        its page and the browser client; returns the version it reports."""
        self.assertEqual(service.get("/api/ping").status_code, 200)
        scan = service.get("/scan_hardware", headers=bearer("package"))
        self.assertEqual((scan.status_code, scan.json()), (200, {"units": SIMULATED_UNITS}))
        self.assertEqual(service.get("/debug").status_code, 200)
        self.assertEqual(service.get("/socket.io/socket.io.min.js").status_code, 200)
        return service.get("/api/ping").json()["version"]


class Lifecycle(SystemPackageTest):
    def test_install_run_upgrade_and_remove(self):
        first = build_package(self.folder / "first")
        version = run(["dpkg-deb", "-f", first, "Version"]).strip()
        # lintian and the upgrade's package in the background, while the first is installed.
        lintian = self.background(["lintian", "--fail-on", "error", first])
        rebuild = self.background(package_command(self.folder / "second", version + "+1"))

        installed = install(first)
        self.assertIn("group dialout", installed)
        files = [pathlib.Path(p) for p in run(["dpkg", "-L", PACKAGE]).splitlines()]
        for wanted in ("/usr/bin/lv-service", "/usr/lib/lv-service/lv-backend-standin",
                       "/usr/share/lv-service/lv-service.packaged",
                       "/usr/share/applications/lv-service.desktop",
                       "/usr/lib/systemd/user/lv-service.service",
                       "/usr/share/man/man1/lv-service.1.gz"):
            self.assertIn(pathlib.Path(wanted), files)
        self.assertIn("Guillermo Rauch", pathlib.Path("/usr/share/doc/lv-service/copyright").read_text())

        # A user's own settings and log, which no step of the package may touch.
        home = self.folder / "home"
        settings = home / ".config" / "lv-service" / "lv-service.env"
        settings.parent.mkdir(parents=True)
        settings.write_text("LV_SERVICE_PORT=5001\n")
        log = home / ".local" / "state" / "Norvane" / "LV-Service" / "lv-service.log"
        user = {"HOME": str(home), "XDG_STATE_HOME": str(home / ".local" / "state"),
                "XDG_CONFIG_HOME": str(home / ".config")}

        with Service("--simulate", binary="/usr/bin/lv-service", env=user) as service:
            self.assertEqual(self.check_serving(service), version)
        self.assertEqual(log.read_text().count("Logging to file: "), 1)

        code, tags, errors = self.finish(lintian)
        self.assertEqual(code, 0, tags + errors)
        print(f"lintian: {tags.strip() or 'no tags'}")
        code, built, errors = self.finish(rebuild)
        self.assertEqual(code, 0, built + errors)
        upgraded = install(pathlib.Path(built.strip().splitlines()[-1]))
        self.assertEqual(run(["dpkg-query", "-W", "-f=${Version}", PACKAGE]), version + "+1")
        self.assertNotIn("group dialout", upgraded)
        with Service("--simulate", binary="/usr/bin/lv-service", env=user) as service:
            self.check_serving(service)
        self.assertEqual(settings.read_text(), "LV_SERVICE_PORT=5001\n")
        self.assertEqual(log.read_text().count("Logging to file: "), 2)

        files = [pathlib.Path(p) for p in run(["dpkg", "-L", PACKAGE]).splitlines()]
        run([*APT, "remove", PACKAGE])
        left = [str(f) for f in files if f.is_file() or f.is_symlink()]
        self.assertEqual(left, [])
        for folder in ("/usr/share/lv-service", "/usr/lib/lv-service", "/usr/share/doc/lv-service"):
            self.assertFalse(os.path.exists(folder), folder)
        self.assertTrue(settings.exists() and log.exists())

        # Without configuration files of its own, nothing of the package is left for purge.
        self.assertIsNone(package_status())
        run(["dpkg", "--purge", PACKAGE])
        self.assertTrue(settings.exists() and log.exists())

    def background(self, command):
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        self.addCleanup(process.communicate)
        self.addCleanup(process.kill)
        return process

    @staticmethod
    def finish(process):
        """(exit code, output, error output) of a background command."""
        output, errors = process.communicate(timeout=120)
        return process.returncode, output, errors


class UserUnit(SystemPackageTest):
    """`systemctl --user enable --now lv-service` with the port and options in the user's
    environment file, under root's own user manager."""

    def setUp(self):
        if not os.path.isdir("/run/systemd/system"):
            self.skipTest("no systemd user manager: systemd is not running on this machine")
        super().setUp()
        # The user manager's configuration folder, in root's home as the system knows it.
        config = pathlib.Path(pwd.getpwuid(os.getuid()).pw_dir) / ".config"
        self.settings_folder = config / "lv-service"
        if self.settings_folder.exists():
            self.skipTest(f"{self.settings_folder} exists: the test would change root's own settings")
        # The folders that the settings and `systemctl --user enable` add, removed again.
        for folder in (config, config / "systemd", config / "systemd" / "user",
                       config / "systemd" / "user" / "default.target.wants"):
            if not folder.exists():
                self.addCleanup(remove_if_empty, folder)
        self.start_user_manager()

    def start_user_manager(self):
        """Root's user manager, started for the test when it is not running."""
        manager = f"user@{os.getuid()}.service"
        if subprocess.run(["systemctl", "is-active", "--quiet", manager]).returncode != 0:
            started = subprocess.run(["systemctl", "start", manager], capture_output=True, text=True)
            if started.returncode != 0:
                self.skipTest(f"no systemd user manager: {manager} does not start: {started.stderr}")
            self.addCleanup(run, ["systemctl", "stop", manager])
        os.environ["XDG_RUNTIME_DIR"] = f"/run/user/{os.getuid()}"
        reached = subprocess.run(["systemctl", "--user", "show-environment"], capture_output=True,
                                 text=True)
        if reached.returncode != 0:
            self.skipTest(f"no systemd user manager: systemctl --user fails: {reached.stderr}")

    def test_enabled_unit_serves_on_the_configured_port(self):
        install(build_package(self.folder))
        port = free_port()
        state = self.folder / "state"
        self.addCleanup(shutil.rmtree, self.settings_folder, True)
        self.settings_folder.mkdir(parents=True)
        (self.settings_folder / "lv-service.env").write_text(
            f"LV_SERVICE_PORT={port}\nLV_SERVICE_OPTIONS=--simulate --relay-port {free_port()}\n"
            f"XDG_STATE_HOME={state}\n")
        run(["systemctl", "--user", "daemon-reload"])
        run(["systemctl", "--user", "enable", "--now", "lv-service"])
        self.addCleanup(run, ["systemctl", "--user", "disable", "--now", "lv-service"])

        base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 20
        while True:
            try:
                ping = requests.get(base + "/api/ping", timeout=1)
                break
            except requests.ConnectionError:
                if time.monotonic() > deadline:
                    status = subprocess.run(["systemctl", "--user", "status", "lv-service"],
                                            capture_output=True, text=True).stdout
                    self.fail(f"the unit did not serve on port {port}:\n{status}")
                time.sleep(0.2)
        self.assertEqual(ping.status_code, 200)
        scan = requests.get(base + "/scan_hardware", headers=bearer("package"), timeout=10)
        self.assertEqual((scan.status_code, scan.json()), (200, {"units": SIMULATED_UNITS}))
        self.assertTrue((state / "Norvane" / "LV-Service" / "lv-service.log").exists())


def remove_if_empty(folder):
    if folder.is_dir() and not any(folder.iterdir()):
        folder.rmdir()


def main(case, build_tree):
    global BUILD_TREE
    BUILD_TREE = build_tree
    suite = unittest.defaultTestLoader.loadTestsFromName(case, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 77 if len(result.skipped) == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
