"""The alignment images, served read-only from the alignment output folder (the working
directory of an unpackaged build), through the real binary."""

import os
import pathlib
import tempfile
import unittest

import requests

from lvservice import Service

IMAGES = ("best_img.png", "matrix_scan_locating.png", "matrix_scan_refining.png", "autofocus.png")
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4


class AlignmentImages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.output = pathlib.Path(cls.folder.name)
        (cls.output / "notes.txt").write_text("not an alignment image")
        cls.service = Service(cwd=cls.folder.name).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.folder.cleanup()

    def tearDown(self):
        for name in IMAGES:
            path = self.output / name
            if path.is_dir():
                path.rmdir()
            else:
                path.unlink(missing_ok=True)

    def test_each_image_is_missing_until_written_then_served_uncached(self):
        for name in IMAGES:
            with self.subTest(name=name):
                missing = self.service.get(f"/alignment/{name}")
                self.assertEqual(missing.status_code, 404)
                self.assertEqual(missing.headers["Cache-Control"], "no-store")
                (self.output / name).write_bytes(PNG + name.encode())
                answer = self.service.get(f"/alignment/{name}?after=1")
                self.assertEqual(answer.status_code, 200)
                self.assertEqual(answer.headers["Content-Type"], "image/png")
                self.assertEqual(answer.headers["Cache-Control"], "no-store")
                self.assertEqual(answer.content, PNG + name.encode())

    def test_a_rewritten_image_is_served_anew(self):
        path = self.output / "autofocus.png"
        for content in (PNG + b"first", PNG + b"second, longer"):
            partial = self.output / "autofocus.png.part"
            partial.write_bytes(content)
            os.replace(partial, path)
            self.assertEqual(self.service.get("/alignment/autofocus.png").content, content)

    def test_only_the_four_names_are_served(self):
        (self.output / "best_img.png").write_bytes(PNG)
        for path in ("/alignment/notes.txt", "/alignment/", "/alignment", "/alignment/BEST_IMG.png",
                     "/alignment/best_img.png/", "/alignment/best_img.png.txt",
                     "/alignment/matrix_scan_other.png", "/alignment/..%2fnotes.txt",
                     "/alignment/%2e%2e/notes.txt", "/alignment/best_img.png/..%2fnotes.txt"):
            with self.subTest(path=path):
                self.assertEqual(self.service.get(path).status_code, 404)

    def test_read_only(self):
        (self.output / "best_img.png").write_bytes(PNG)
        for method in ("POST", "PUT", "DELETE"):
            with self.subTest(method=method):
                answer = requests.request(method, self.service.base + "/alignment/best_img.png",
                                          data=b"x", timeout=10)
                self.assertEqual(answer.status_code, 405)
        self.assertEqual((self.output / "best_img.png").read_bytes(), PNG)

    def test_a_folder_under_an_image_name_is_missing(self):
        (self.output / "best_img.png").mkdir()
        self.assertEqual(self.service.get("/alignment/best_img.png").status_code, 404)


if __name__ == "__main__":
    unittest.main()
