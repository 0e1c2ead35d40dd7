"""clientdat's spreadsheet files through the real spreadsheet programs:
an xlsx export opened and saved again as xlsx by LibreOffice (soffice
--headless) and by Gnumeric (ssconvert), then imported with
--keep-numbers into an empty directory, gives back CLIENT.DAT byte for
byte; a CSV as LibreOffice saves it (Windows-1252, its own dates)
imports, with --fit for what the program changed; and a row that falls
across the end of a block of the inflated sheet reads whole."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

CLIENTDAT = os.environ.get("CLIENTDAT_BIN", "clientdat")
SOFFICE = shutil.which("soffice")
SSCONVERT = shutil.which("ssconvert")

# Values a spreadsheet is tempted to change: zips and phones with leading
# zeros and +, prices typed with their decimals, texts that look like
# numbers, dates or formulas, letters and glyphs of code page 437, leading
# blanks, free slots between clients.
CSV = (
    "ClientNumber,ClientName,StreetAddress,City,Zip,Phone,QuotedPrice,DateStarted,HowOften,"
    "Description1,Description2,Description3\r\n"
    "1,SMITH,12 ELM ST,SPRINGFIELD,08001,+1 555 0100,120.50,06/01/90,WEEKLY,MOW FRONT AND BACK,,\r\n"
    "2,M\u00dcLLER & SONS,  4 OAK AVE,K\u00d6LN,,0049 221 1,$40,1/2/91,EVERY 2 WEEKS,"
    "\"LINE, WITH COMMA\",'=SUM(A1),\u266a \u263a \u00bd\r\n"
    "4,JONES,,,00123,,045,90-06-01,,''+1,,\r\n"
    "7,1E3,,TRUE,12345,1/2,1e3,,,-5,@x,0.50\r\n"
    "9,ZERO,,,,,0,12,,,,\r\n"
)


def run(args, cwd, check=True):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}): {result.stderr}")
    return result


class SpreadsheetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="clientdat-sheets-")
        self.addCleanup(shutil.rmtree, self.dir)
        # The programs keep their settings in HOME: one of their own.
        self.env_home = os.path.join(self.dir, "home")
        os.mkdir(self.env_home)
        self.source = os.path.join(self.dir, "source")
        os.mkdir(self.source)
        with open(os.path.join(self.source, "in.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(CSV)
        run([CLIENTDAT, "import", "--keep-numbers", "in.csv"], self.source)
        run([CLIENTDAT, "export", "--output", "clients.xlsx"], self.source)
        with open(os.path.join(self.source, "CLIENT.DAT"), "rb") as f:
            self.client_dat = f.read()

    def program(self, *args, cwd):
        env = dict(os.environ, HOME=self.env_home)
        result = subprocess.run(args, cwd=cwd, capture_output=True, text=True, env=env, timeout=240)
        self.assertEqual(result.returncode, 0, f"{args}: {result.stderr}")

    def imported(self, xlsx):
        """CLIENT.DAT of an empty directory after import --keep-numbers."""
        into = tempfile.mkdtemp(dir=self.dir)
        result = run([CLIENTDAT, "import", "--keep-numbers", xlsx], into)
        self.assertEqual(result.stdout, "added 5 clients\n")
        with open(os.path.join(into, "CLIENT.DAT"), "rb") as f:
            return f.read()

    def test_own_file_reads_back_whole(self):
        self.assertEqual(self.imported(os.path.join(self.source, "clients.xlsx")), self.client_dat)

    def test_saved_again_by_libreoffice(self):
        if not SOFFICE:
            self.skipTest("LibreOffice (soffice) is not installed: apt-get install libreoffice-calc-nogui")
        out = os.path.join(self.dir, "libreoffice")
        os.mkdir(out)
        self.program(SOFFICE, "--headless", "--convert-to", "xlsx", "--outdir", out,
                     os.path.join(self.source, "clients.xlsx"), cwd=self.dir)
        self.assertEqual(self.imported(os.path.join(out, "clients.xlsx")), self.client_dat)

    def test_saved_again_by_gnumeric(self):
        if not SSCONVERT:
            self.skipTest("Gnumeric (ssconvert) is not installed: apt-get install gnumeric")
        saved = os.path.join(self.dir, "gnumeric.xlsx")
        self.program(SSCONVERT, os.path.join(self.source, "clients.xlsx"), saved, cwd=self.dir)
        self.assertEqual(self.imported(saved), self.client_dat)

    def test_cells_across_the_end_of_an_inflated_block(self):
        """The sheet is inflated and parsed 64 KiB at a time: a row whose
        text, number and tags fall across the end of the first block at
        each of its bytes reads whole."""
        rels = ("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxml"
                "formats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet1.xml\"/></Relationships>")
        workbook = ("<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/"
                    "2006/relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" "
                    "r:id=\"rId1\"/></sheets></workbook>")
        head = ("<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>ClientName</t>"
                "</is></c><c t=\"inlineStr\"><is><t>City</t></is></c><c t=\"inlineStr\"><is>"
                "<t>QuotedPrice</t></is></c></row>")
        row = ("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>SMITH &amp; SONS</t></is></c>"
               "<c r=\"B2\" t=\"inlineStr\"><is><t>SPRINGFIELD</t></is></c>"
               "<c r=\"C2\"><v>120</v></c></row>")
        tail = "</sheetData></worksheet>"
        block = 64 * 1024
        for shift in range(len(row) + 1):
            with self.subTest(shift=shift):
                # A comment before the row puts its first byte shift bytes
                # before the end of the block.
                padding = block - shift - len(head) - len("<!---->")
                sheet = head + "<!--" + "x" * padding + "-->" + row + tail
                into = tempfile.mkdtemp(dir=self.dir)
                path = os.path.join(into, "edge.xlsx")
                with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
                    z.writestr("xl/workbook.xml", workbook)
                    z.writestr("xl/_rels/workbook.xml.rels", rels)
                    z.writestr("xl/worksheets/sheet1.xml", sheet)
                self.assertEqual(run([CLIENTDAT, "import", "edge.xlsx"], into).stdout,
                                 "added 1 client\n")
                exported = run([CLIENTDAT, "export"], into).stdout.splitlines()[1]
                self.assertEqual(exported, "1,SMITH & SONS,,SPRINGFIELD,,,120,,,,,")

    def test_csv_saved_by_libreoffice_imports(self):
        """LibreOffice opens a CSV of typed data and saves it in
        Windows-1252: import reads it as such, says so, and --fit makes
        its 4-digit years MM/DD/YY; the zeros it took off a zip are gone
        for good (hence xlsx, or Text columns)."""
        if not SOFFICE:
            self.skipTest("LibreOffice (soffice) is not installed: apt-get install libreoffice-calc-nogui")
        typed = os.path.join(self.dir, "typed.csv")
        with open(typed, "w", encoding="utf-8", newline="") as f:
            f.write("ClientName,City,Zip,QuotedPrice,DateStarted\r\n"
                    "M\u00dcLLER,K\u00f6ln,08001,120.50,1990-06-01\r\n"
                    "SMITH,Ume\u00e5,12345,45,12/25/2001\r\n")
        out = os.path.join(self.dir, "saved")
        os.mkdir(out)
        # Read as UTF-8 (76), written as Windows-1252 (1), commas and quotes.
        self.program(SOFFICE, "--headless", "--infilter=CSV:44,34,76",
                     "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,1", "--outdir", out, typed,
                     cwd=self.dir)
        saved = os.path.join(out, "typed.csv")
        with open(saved, "rb") as f:
            self.assertIn(b"M\xdcLLER", f.read())
        into = tempfile.mkdtemp(dir=self.dir)
        refused = run([CLIENTDAT, "import", saved], into, check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("not UTF-8, so read as Windows-1252", refused.stderr)
        self.assertIn("--fit would import 2 of 2 rows", refused.stderr)
        fitted = run([CLIENTDAT, "import", "--fit", saved], into)
        self.assertIn('changed DateStarted "1990-06-01" to "06/01/90"', fitted.stdout)
        self.assertIn("imported 2, skipped 0", fitted.stdout)
        shown = run([CLIENTDAT, "show", "1"], into).stdout
        self.assertIn("M\u00dcLLER", shown)
        self.assertIn("K\u00f6ln", shown)
        self.assertIn("06/01/90", shown)


if __name__ == "__main__":
    unittest.main()
