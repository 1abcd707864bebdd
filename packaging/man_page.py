#!/usr/bin/env python3
"""Writes a program's manual page from its own --help and a short text of what it is.

   man_page.py PROGRAM PAGE.txt VERSION OUT.1.gz

PAGE.txt: the summary for NAME on its first line, then paragraphs (blank lines between) of plain
text for DESCRIPTION after what --help says; a paragraph that starts with "SEE ALSO:" lists the
pages referred to. From a line that starts with ".SH" on, the rest is roff, kept as it is after
OPTIONS: sections that --help has no room for (keys, environment, exit status). The options are
--help's, so the page cannot drift from the program."""
import gzip
import os
import re
import subprocess
import sys


def roff(text):
    # Backslashes first; a leading dot or quote would be a request; "-" in options is a minus.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def parse_help(text):
    """The usage line, the option entries (term, description) and the other lines, in order."""
    lines = text.rstrip("\n").split("\n")
    if not lines or not lines[0].startswith("usage: "):
        sys.exit("man_page: --help does not start with a usage line")
    usage = lines[0][len("usage: "):]
    options, prose = [], []
    for line in lines[1:]:
        option = re.match(r"^ {1,4}(-\S.*?)(?: {2,}(\S.*))?$", line)
        if option:
            options.append([option.group(1), option.group(2) or ""])
        elif re.match(r"^ {5,}\S", line) and options:
            options[-1][1] = (options[-1][1] + " " + line.strip()).strip()
        elif line.strip():
            # Prose after the options closes the description; prose before them opens it.
            prose.append((bool(options), line.strip()))
    return usage, options, prose


def page(program, usage, options, prose, page_text, version):
    verbatim = ""
    at = re.search(r"^\.SH ", page_text, re.M)
    if at:
        page_text, verbatim = page_text[:at.start()], page_text[at.start():].rstrip("\n")
    summary, *paragraphs = [p.strip() for p in page_text.strip().split("\n\n")]
    see_also = []
    body = []
    for paragraph in paragraphs:
        if paragraph.startswith("SEE ALSO:"):
            see_also = paragraph[len("SEE ALSO:"):].split()
        else:
            body.append(" ".join(paragraph.split()))
    name, _, synopsis = usage.partition(" ")
    if name != program:
        sys.exit("man_page: the usage line names %s, not %s" % (name, program))
    # The usage line names the two options every program has; --help need not describe them.
    described = {term.split()[0].rstrip(",") for term, _ in options}
    for option, what in (("--version", "print the version"),
                         ("--help", "print the usage line and the options")):
        if option in synopsis and option not in described:
            options.append([option, what])
    out = [
        '.TH "%s" 1 "" "Orvex %s" "User Commands"' % (roff(program.upper()), version),
        ".SH NAME",
        "%s \\- %s" % (roff(program), roff(summary)),
        ".SH SYNOPSIS",
        ".B %s" % roff(program),
        roff(synopsis),
        ".SH DESCRIPTION",
    ]
    opening = " ".join(line for after, line in prose if not after)
    closing = " ".join(line for after, line in prose if after)
    for paragraph in ([opening] if opening else []) + body + ([closing] if closing else []):
        out += [".PP", roff(paragraph)]
    out.append(".SH OPTIONS")
    for term, description in options:
        out += [".TP", ".B %s" % roff(term), roff(description)]
    if verbatim:
        out.append(verbatim)
    if see_also:
        out.append(".SH SEE ALSO")
        refs = [".BR %s (1)" % roff(ref) for ref in see_also]
        out += [ref + ("," if i + 1 < len(refs) else "") for i, ref in enumerate(refs)]
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: man_page.py PROGRAM PAGE.txt VERSION OUT.1.gz")
    program_path, page_path, version, out_path = sys.argv[1:]
    program = os.path.basename(program_path)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["LC_ALL"] = "C.UTF-8"
    # In a sanitized build the program is the instrumented one: what it leaves allocated at exit
    # after printing its help is no reason to fail the build.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    done = subprocess.run([program_path, "--help"], capture_output=True, text=True, env=env,
                          timeout=60)
    if done.returncode != 0:
        sys.exit("man_page: %s --help exited with status %d" % (program, done.returncode))
    usage, options, prose = parse_help(done.stdout)
    with open(page_path, encoding="utf-8") as f:
        text = page(program, usage, options, prose, f.read(), version)
    # Fixed time stamp and no file name inside, so that the same page gives the same bytes.
    with open(out_path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as z:
            z.write(text.encode("utf-8"))


if __name__ == "__main__":
    main()
