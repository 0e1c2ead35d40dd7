"""clientdat due --format ics, read back by another implementation of
iCalendar (python3-icalendar) with its recurrences expanded by dateutil:
every client's services fall on the days that the table below and
clientdat due itself give."""

import csv
import datetime
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from dateutil.rrule import rrulestr
from icalendar import Calendar

CLIENTDAT = os.environ.get("CLIENTDAT_BIN", "clientdat")

# Name, street, city, zip, phone, DATE STARTED, HOW OFTEN, the first services.
CLIENTS = [
    ("SMITH", "12 ELM ST", "SPRINGFIELD", "12345", "555-0100", "1/2/91", "WEEKLY",
     ["1991-01-02", "1991-01-09", "1991-01-16", "1991-01-23"]),
    ("JONES, ANN", "4; OAK AVE", "SHELBYVILLE", "", "", "03/05/24", "EVERY 2 WEEKS",
     ["2024-03-05", "2024-03-19", "2024-04-02", "2024-04-16"]),
    ("BAKER", "", "", "", "555-0102", "01/01/24", "EVERY 10 DAYS",
     ["2024-01-01", "2024-01-11", "2024-01-21", "2024-01-31"]),
    # From the 29th to the 31st: the last day of a shorter month, and back.
    ("M\u00dcLLER & SONS", "1 \u263a WAY", "", "", "", "01/31/24", "MONTHLY",
     ["2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"]),
    ("CARTER", "", "", "", "", "11/30/23", "QUARTERLY",
     ["2023-11-30", "2024-02-29", "2024-05-30", "2024-08-30"]),
    ("EVANS", "", "", "", "", "02/29/24", "YEARLY",
     ["2024-02-29", "2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29"]),
    ("GRAY", "", "", "", "", "08/31/23", "TWICE A YEAR",
     ["2023-08-31", "2024-02-29", "2024-08-31", "2025-02-28"]),
    ("HALL", "", "", "", "", "12/30/99", "daily",
     ["1999-12-30", "1999-12-31", "2000-01-01", "2000-01-02"]),
    ("IRWIN", "", "", "", "", "06/15/20", "EVERY 2 YEARS",
     ["2020-06-15", "2022-06-15", "2024-06-15", "2026-06-15"]),
]
UNREADABLE = [("DAVIS", "SPRING", "MONTHLY"), ("FOX", "01/15/24", "BIMONTHLY")]


def day(text):
    return datetime.date.fromisoformat(text)


class CalendarReadBack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="darodu-ics-")
        rows = io.StringIO()
        out = csv.writer(rows)
        out.writerow(["ClientName", "StreetAddress", "City", "Zip", "Phone", "DateStarted",
                      "HowOften", "Description1"])
        for name, street, city, zip_code, phone, started, often, _ in CLIENTS:
            out.writerow([name, street, city, zip_code, phone, started, often,
                          "SERVICE FOR " + name])
        for name, started, often in UNREADABLE:
            out.writerow([name, "", "", "", "", started, often, ""])
        cls.clientdat("import", "-", input=rows.getvalue())
        cls.result = cls.clientdat("due", "--format", "ics")
        cls.events = {}
        for event in Calendar.from_ical(cls.result.stdout).walk("VEVENT"):
            cls.events[str(event["UID"])] = event

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    @classmethod
    def clientdat(cls, *args, input=""):
        result = subprocess.run([CLIENTDAT, *args], cwd=cls.dir, input=input.encode(),
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"clientdat {' '.join(args)}: {result.returncode} "
                                 f"{result.stderr.decode()}")
        return result

    def rule(self, event):
        start = event["DTSTART"].dt
        return rrulestr(event["RRULE"].to_ical().decode(),
                        dtstart=datetime.datetime(start.year, start.month, start.day))

    def test_one_event_per_client_with_a_schedule(self):
        self.assertEqual(sorted(self.events),
                         sorted(f"darodu-client-{n}" for n in range(1, len(CLIENTS) + 1)))
        self.assertTrue(self.result.stdout.startswith(b"BEGIN:VCALENDAR\r\n"))
        self.assertNotIn(b"\n", self.result.stdout.replace(b"\r\n", b""), "lines end in CR LF")
        self.assertEqual(self.result.stderr.decode().splitlines(), [
            'clientdat: warning: cannot tell when client 10 (DAVIS) is due: DATE STARTED "SPRING"',
            'clientdat: warning: cannot tell when client 11 (FOX) is due: HOW OFTEN "BIMONTHLY"',
        ])

    def test_each_event_names_the_client_where_and_how_to_reach_it(self):
        for n, (name, street, city, zip_code, phone, started, _, first) in enumerate(CLIENTS, 1):
            with self.subTest(name):
                event = self.events[f"darodu-client-{n}"]
                self.assertEqual(str(event["SUMMARY"]), name)
                where = ", ".join(p for p in [street, " ".join(p for p in [city, zip_code] if p)]
                                  if p)
                self.assertEqual(str(event.get("LOCATION", "")), where)
                lines = ([f"Phone: {phone}"] if phone else []) + ["SERVICE FOR " + name]
                self.assertEqual(str(event["DESCRIPTION"]), "\n".join(lines))
                self.assertEqual(event["DTSTART"].dt, day(first[0]))
                self.assertNotIsInstance(event["DTSTART"].dt, datetime.datetime,
                                         "an all-day event")

    def test_the_recurrences_are_the_services(self):
        for n, (name, *_, first) in enumerate(CLIENTS, 1):
            with self.subTest(name):
                rule = self.rule(self.events[f"darodu-client-{n}"])
                got = [d.date() for d, _ in zip(rule, first)]
                self.assertEqual(got, [day(d) for d in first])

    def test_the_calendar_agrees_with_due(self):
        for on in ["1991-01-05", "2024-02-15", "2024-03-01", "2025-03-01", "2026-12-21"]:
            listed = self.clientdat("due", "--on", on, "--within", "800", "--format", "json")
            due = {c["ClientNumber"]: c["NextService"] for c in json.loads(listed.stdout)}
            after = datetime.datetime.combine(day(on), datetime.time())
            for n in range(1, len(CLIENTS) + 1):
                with self.subTest(on=on, client=n):
                    rule = self.rule(self.events[f"darodu-client-{n}"])
                    next_service = rule.after(after, inc=True).date()
                    if n in due:
                        self.assertEqual(next_service.isoformat(), due[n])
                    else:
                        self.assertGreater(next_service, day(on) + datetime.timedelta(800))


if __name__ == "__main__":
    unittest.main()
