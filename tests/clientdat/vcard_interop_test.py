"""clientdat's vCards read back by other programs that people keep their
contacts in: python3-vobject validates every card, khard shows each field
and can edit the card, abook keeps the phone and the address.

Run by ctest with CLIENTDAT_BIN naming the program; khard and abook come
from Debian (scripts/deps.sh's test packages).
"""

import os
import pathlib
import subprocess
import tempfile
import textwrap
import unittest

import vobject
from ruamel.yaml import YAML

CLIENTDAT = os.environ["CLIENTDAT_BIN"]

HEAD = ("ClientName,StreetAddress,City,Zip,Phone,QuotedPrice,DateStarted,HowOften,"
        "Description1,Description2,Description3\r\n")
# Each client as the texts of its fields, in the order of HEAD.
CLIENTS = [
    ["SMITH, JOHN", "12 ELM ST", "SPRINGFIELD", "12345", "555-0100", "40.00", "06/01/90",
     "WEEKLY", "MOW AND EDGE; BAG \\ HAUL", "",
     "TRIM EVERY HEDGE AROUND THE HOUSE AND THE GARAGE, THEN SWEEP"],
    ["GREEN LAWNS INC", "4 OAK AVE, REAR", "SHELBYVILLE", "08001", "(555) 0199", "", "", "",
     "GATE CODE 4711", "", ""],
    ["Müller & Söhne", "", "", "", "555.0123", "", "", "", "", "", ""],
    ["JONES", "9 LAKE RD; UNIT 2", "", "", "555-0142", "", "", "AS NEEDED", "", "", ""],
]


def csv_field(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def note_of(client):
    """The NOTE's text as darodu writes it: the descriptions up to the last
    one given, then the other service fields, labelled."""
    lines = client[8:11]
    while lines and not lines[-1]:
        lines = lines[:-1]
    for label, value in (("PRICE: ", client[5]), ("STARTED: ", client[6]),
                         ("HOW OFTEN: ", client[7])):
        if value:
            lines = lines + [label + value]
    return "\n".join(lines)


def family_and_given(name):
    family, comma, given = name.partition(",")
    if comma and family.strip() and given.strip() and "," not in given:
        return family.strip(), given.strip()
    return name, ""


class ExportedCards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        csv = HEAD + "".join(",".join(csv_field(f) for f in c) + "\r\n" for c in CLIENTS)
        (cls.dir / "clients.csv").write_text(csv, encoding="utf-8")
        cls.run_clientdat("import", "clients.csv")
        cls.cards = {}
        for fmt in ("vcard", "vcard3"):
            cls.cards[fmt] = cls.run_clientdat("export", "--format", fmt)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def run_clientdat(cls, *args):
        done = subprocess.run([CLIENTDAT, *args], cwd=cls.dir, capture_output=True, check=True)
        return done.stdout.decode("utf-8")

    def test_vobject_validates_every_card_and_reads_every_field(self):
        for fmt, text in self.cards.items():
            cards = list(vobject.readComponents(text, validate=True))
            self.assertEqual(len(cards), len(CLIENTS), fmt)
            for number, (card, client) in enumerate(zip(cards, CLIENTS), start=1):
                with self.subTest(fmt=fmt, client=number):
                    self.assertEqual(card.version.value, "4.0" if fmt == "vcard" else "3.0")
                    self.assertEqual(card.uid.value, f"darodu-client-{number}")
                    self.assertEqual(card.fn.value, client[0])
                    family, given = family_and_given(client[0])
                    self.assertEqual((card.n.value.family, card.n.value.given), (family, given))
                    self.assertEqual(card.tel.value, client[4])
                    if any(client[1:4]):
                        adr = card.adr.value
                        self.assertEqual((adr.street, adr.city, adr.code), tuple(client[1:4]))
                    else:
                        self.assertNotIn("adr", card.contents)
                    if note_of(client):
                        self.assertEqual(card.note.value, note_of(client))
                    else:
                        self.assertNotIn("note", card.contents)

    def khard(self, book, *args, editor="true"):
        config = book.parent / "khard.conf"
        config.write_text(textwrap.dedent(f"""\
            [addressbooks]
            [[clients]]
            path = {book}
            [general]
            editor = {editor}
            merge_editor = true
            """))
        return subprocess.run(["khard", "-c", str(config), *args], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)

    def test_khard_shows_every_field_and_edits_the_card(self):
        yaml = YAML(typ="safe")
        for fmt, text in self.cards.items():
            with tempfile.TemporaryDirectory() as tmp:
                book = pathlib.Path(tmp) / "book"
                book.mkdir()
                # khard keeps one card a file.
                for number, card in enumerate(text.split("BEGIN:VCARD")[1:], start=1):
                    (book / f"{number}.vcf").write_text("BEGIN:VCARD" + card, encoding="utf-8")
                # Sets the nickname: the change khard then writes back.
                editor = pathlib.Path(tmp) / "edit"
                editor.write_text("#!/bin/sh\nsed -i 's/^Nickname *:.*/Nickname: edited/' \"$1\"\n")
                editor.chmod(0o755)
                for number, client in enumerate(CLIENTS, start=1):
                    with self.subTest(fmt=fmt, client=number):
                        uid = f"uid:darodu-client-{number}"
                        shown = self.khard(book, "show", "--format", "yaml", uid)
                        self.assertEqual(shown.returncode, 0, shown.stderr)
                        fields = yaml.load(shown.stdout)
                        self.assertEqual(fields["Formatted name"], client[0])
                        family, given = family_and_given(client[0])
                        self.assertEqual((fields["Last name"], fields["First name"] or ""),
                                         (family, given))
                        self.assertEqual(list(fields["Phone"].values()), [client[4]])
                        address = fields["Address"]["home"]
                        self.assertEqual((address["Street"] or "", address["City"] or "",
                                          str(address["Code"] or "")), tuple(client[1:4]))
                        self.assertEqual(fields["Note"] or "", note_of(client))
                        edited = self.khard(book, "edit", uid, editor=str(editor))
                        self.assertEqual(edited.returncode, 0, edited.stdout + edited.stderr)
                        self.assertIn("Modification successful", edited.stdout)
                        written = (book / f"{number}.vcf").read_text(encoding="utf-8")
                        self.assertIn("NICKNAME:edited", written)

    def test_abook_keeps_the_phone_address_and_note(self):
        for fmt, text in self.cards.items():
            path = self.dir / f"cards-{fmt}.vcf"
            path.write_text(text, encoding="utf-8")
            converted = subprocess.run(
                ["abook", "--convert", "--informat", "vcard", "--infile", str(path),
                 "--outformat", "abook", "--outfile", "-"],
                capture_output=True, text=True, check=True).stdout
            entries = [dict(line.split("=", 1) for line in block.splitlines() if "=" in line)
                       for block in converted.split("\n[")[1:] if block[0].isdigit()]
            self.assertEqual(len(entries), len(CLIENTS), fmt)
            # abook takes every value as written, escapes and all, and
            # keeps 80 bytes of it; it splits ADR at a semicolon even where
            # it is escaped, so the address of such a street is not looked
            # for there.
            def escaped(value):
                value = value.replace("\\", "\\\\").replace(",", "\\,").replace("\n", "\\n")
                return value.replace(";", "\\;") if fmt == "vcard3" else value
            for number, (entry, client) in enumerate(zip(entries, CLIENTS), start=1):
                with self.subTest(fmt=fmt, client=number):
                    self.assertEqual(entry.get("name"), escaped(client[0]))
                    self.assertEqual(entry.get("phone"), client[4])
                    split = any(";" in value for value in client[1:4])
                    for key, value in (("address", client[1]), ("city", client[2]),
                                       ("zip", client[3])):
                        if split:
                            break
                        self.assertEqual(entry.get(key, ""),
                                         value.replace("\\", "\\\\").replace(",", "\\,"))
                    note = escaped(note_of(client)).encode("utf-8")[:80].decode("utf-8")
                    self.assertEqual(entry.get("notes", ""), note)


if __name__ == "__main__":
    unittest.main()
