#!/usr/bin/env python3
"""Turns Unicode's IdnaTestV2.txt into the host cases a URL parser must meet.

Usage: idna_test_json.py IdnaTestV2.txt IdnaMappingTable.txt \
           > tests/data/idna/IdnaTestV2.json
(the two files of one Unicode version)

Each case is {"input", "output"}: parsing "https://" + input + "/x"
gives the host `output`, or fails when `output` is null. The URL rules run
UTS 46 with CheckHyphens, UseSTD3ASCIIRules, Transitional_Processing and
VerifyDnsLength off and CheckBidi and CheckJoiners on, so the status codes of
the checks that are off do not count as errors. Cases are left out when the
file's answer does not hold under those rules, or when the URL parser reads
the input before the host rules see it:
- a U1 status, or an input with a character that the mapping table marks
  disallowed_STD3_valid or disallowed_STD3_mapped: the file's answer assumes
  UseSTD3ASCIIRules=true (and marks some of those characters P1, not U1);
- an input with a character that the table dates to the file's own Unicode
  version: the file treats those as unassigned (P1), which they are not;
- an input with a character the URL parser treats specially, or ASCII only
  (the URL rules lower-case ASCII hosts without UTS 46);
- an answer that ends in a number (the URL parser reads such a host as an
  IPv4 address).
"""

import json
import re
import sys

# Codes of the checks the URL rules turn off (VerifyDnsLength, CheckHyphens).
# The file's header also lists P4 under VerifyDnsLength, but its P4 cases are
# Punycode labels that do not decode ("xn--a-ä"), which fail in browsers.
IGNORED = {"A4_1", "A4_2", "V2", "V3"}
SPECIAL = set("\t\n\r #%/:<>?@[\\]^|") | {chr(c) for c in range(0x20)} | {"\x7f"}


def unescape(text):
    text = re.sub(r"\\x\{([0-9A-Fa-f]+)\}", lambda m: chr(int(m.group(1), 16)), text)
    return re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), text)


def codes(status):
    return set(re.findall(r"[A-Z][0-9A-Z_]*", status))


def ends_in_number(host):
    labels = host.split(".")
    if labels[-1] == "" and len(labels) > 1:
        labels.pop()
    last = labels[-1]
    return last.isdigit() and last != "" or re.fullmatch(r"0[xX][0-9A-Fa-f]*", last) is not None


def skipped_characters(path):
    """The characters the file's answers do not hold for (see above)."""
    characters = set()
    version = None
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            found = re.match(r"# Version: (\d+\.\d+)", line)
            if found:
                version = found.group(1)
            data, _, comment = line.partition("#")
            fields = [field.strip() for field in data.split(";")]
            if len(fields) < 2:
                continue
            new = version is not None and comment.strip().startswith(version + " ")
            if not fields[1].startswith("disallowed_STD3") and not new:
                continue
            first, _, last = fields[0].partition("..")
            for code in range(int(first, 16), int(last or first, 16) + 1):
                characters.add(chr(code))
    return characters


def main(path, table):
    skipped = skipped_characters(table)
    cases = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            columns = [unescape(column.strip()) for column in line.split(";")]
            source, to_unicode, unicode_status, ascii_n, ascii_n_status = columns[:5]
            to_unicode = to_unicode or source
            ascii_n = ascii_n or to_unicode
            status = codes(ascii_n_status if ascii_n_status else unicode_status)
            if "U1" in status or source.isascii() or any(c in SPECIAL or c in skipped for c in source):
                continue
            output = None if status - IGNORED or ascii_n == "" else ascii_n
            if output is not None and ends_in_number(output):
                continue
            cases.append({"input": source, "output": output})
    json.dump(cases, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
