#!/usr/bin/python3
"""The Debian package as CPack makes it from the build: it holds the programs, their resources, the menu
entries and icons under /usr; it depends on the package of every shared library the programs load (found
independently here, through ldd and dpkg -S); and apt, asked to install it (a simulation, which changes
nothing), finds every dependency.

Usage: deb_test.py BUILD_DIR PROGRAM..."""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "pages", "tests"))
from site_support import Checks, report  # noqa: E402


def run(*command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def linked_packages(programs):
    """The Debian packages of the shared libraries the programs link directly (their NEEDED entries, found where
    the loader finds them)."""
    paths = set()
    for program in programs:
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run("readelf", "-d", program).stdout)
        found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", program).stdout, re.M))
        for name in needed:
            if name in found:
                # Under the merged /usr, dpkg knows a library by one of its two paths.
                paths.update({found[name], os.path.realpath(found[name])})
    owners = run("dpkg", "-S", *sorted(paths)).stdout
    return {line.split(":")[0] for line in owners.splitlines() if ": /" in line}


def with_their_dependencies(packages):
    """The packages and the packages they depend on (one level: a package may ship its library through
    another, as libtag1v5 does through libtag1v5-vanilla)."""
    out = set(packages)
    listed = run("dpkg-query", "-W", "-f", "${Depends}, ${Pre-Depends}\n", *sorted(packages)).stdout
    for item in re.split(r"[,|\n]", listed):
        if item.strip():
            out.add(item.strip().split(" ")[0].split(":")[0])
    return out


def main(build, programs):
    work = tempfile.mkdtemp(prefix="tn-deb-")
    failures = Checks()
    check = failures.check

    made = run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work)
    debs = glob.glob(os.path.join(work, "tunaro_*.deb"))
    if not check("cpack made one tunaro_*.deb", made.returncode == 0 and len(debs) == 1, made.stdout[-3000:]):
        report(failures, "package test")
    deb = debs[0]

    fields = run("dpkg-deb", "--field", deb).stdout
    check("package name", re.search(r"^Package: tunaro$", fields, re.M), fields)
    depends = re.search(r"^Depends: (.*)$", fields, re.M)
    named = {d.strip().split(" ")[0] for d in depends.group(1).split(",")} if depends else set()
    linked = linked_packages([os.path.join(build, "bin", program) for program in programs])
    check("libraries found", {"libqt6core6", "libmp3lame0", "libsqlite3-0"} <= linked, str(sorted(linked)))
    missing = linked - with_their_dependencies(named)
    check("a dependency for every linked library", not missing, "missing %s in %s" % (sorted(missing), sorted(named)))

    contents = run("dpkg-deb", "--contents", deb).stdout
    paths = {line.split()[-1].lstrip(".") for line in contents.splitlines()}
    wanted = ["/usr/bin/" + p for p in programs] + [
        "/usr/share/tunaro/Lang/English.lng", "/usr/share/tunaro/data.blk", "/usr/share/tunaro/Server/Scripts/index.tns",
        "/usr/share/applications/tunaro.desktop", "/usr/share/applications/tunaro-server-manager.desktop",
        "/usr/share/icons/hicolor/scalable/apps/tunaro.svg", "/usr/share/icons/hicolor/48x48/apps/tunaro.png"]
    for path in wanted:
        check("in the package", path in paths, path)
    check("nothing outside /usr", all(p.startswith("/usr") or p in ("/", "") for p in paths),
          str(sorted(p for p in paths if not p.startswith("/usr"))[:10]))

    # What Debian asks of every package: the copyright file in the machine-readable format, naming the licence
    # and where the icons come from, the package's changelog at the package's version, a manual page per
    # program; lintian, Debian's own checker, finds no error and nothing to warn about.
    doc = "/usr/share/doc/tunaro/"
    for path in [doc + "copyright", doc + "changelog.Debian.gz"] + ["/usr/share/man/man1/%s.1.gz" % p
                                                                     for p in programs]:
        check("in the package", path in paths, path)
    unpacked = os.path.join(work, "root")
    run("dpkg-deb", "--extract", deb, unpacked)
    copyright_file = os.path.join(unpacked, doc.lstrip("/"), "copyright")
    if os.path.isfile(copyright_file):
        with open(copyright_file, encoding="utf-8") as f:
            text = f.read()
        check("machine-readable copyright", text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), text[:200])
        check("licence named", re.search(r"^Files: \*\n(.+\n)*License: GPL-3.0-or-later$", text, re.M), text)
        check("icons' origin", re.search(r"^Files: .*tunaro\.svg.*\n(.+\n)*Comment: .*drawn", text, re.M), text)
    changelog = os.path.join(unpacked, doc.lstrip("/"), "changelog.Debian.gz")
    if os.path.isfile(changelog):
        with gzip.open(changelog, "rt", encoding="utf-8") as f:
            top = f.readline()
        version = re.search(r"^Version: (.*)$", fields, re.M)
        check("changelog at the package's version", version and top.startswith(
            "tunaro (%s) " % version.group(1)), "%r %r" % (top, version and version.group(1)))
    license_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")
    with open(license_file, encoding="utf-8") as f:
        check("LICENSE is the GPL version 3", "GNU GENERAL PUBLIC LICENSE\n                       Version 3"
              in f.read())
    linted = run("lintian", "--tag-display-limit", "0", deb)
    complaints = [line for line in linted.stdout.splitlines() if re.match(r"[EW]: ", line)]
    check("lintian ran", linted.returncode == 0, linted.stdout[-2000:])
    check("lintian: no error or warning", not complaints, "\n".join(complaints[:40]))

    simulated = run("apt-get", "install", "--simulate", "--no-install-recommends", deb)
    check("apt finds every dependency", simulated.returncode == 0 and re.search(r"^Inst tunaro ", simulated.stdout,
                                                                                  re.M), simulated.stdout[-3000:])

    shutil.rmtree(work, ignore_errors=True)
    report(failures, "package test of " + os.path.basename(deb))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
