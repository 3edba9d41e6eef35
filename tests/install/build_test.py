#!/usr/bin/python3
"""A build for installing, as the README's Install section makes it: configured with tests and benchmarks off
while GoogleTest and Qt Test cannot be found, it builds only the suite's programs and the tools that make their
resources, with the hardening flags Debian gives packages. `scripts/deps.sh --build` (run with apt-get and
dpkg-query replaced, so it asks for every package it lists) names no test or benchmark package, and every
header folder and library the build compiles and links against belongs to a package it names or one they
depend on (found independently, through dpkg -S).

Usage: build_test.py SOURCE_DIR PROGRAM..."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "pages", "tests"))
from site_support import Checks, finish, report  # noqa: E402

# Packages of the tests, their oracles, the benchmarks' peers and the fuzz build: none is the build's.
NOT_FOR_THE_BUILD = {"libgtest-dev", "libgmock-dev", "libbenchmark-dev", "clang", "lld", "libclang-rt-14-dev",
                     "python3-mutagen", "nginx-light", "wrk", "mpd", "mpc", "xvfb", "xdotool", "chromium",
                     "chromium-driver", "python3-selenium", "lintian", "desktop-file-utils", "ffmpeg", "sox",
                     "libtag1-dev"}
# What the build makes besides the programs: the tools that make the library template, the language files and
# the manual pages.
BUILD_TOOLS = {"tn_make_library_template", "tn_help2man"}


def run(*command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def packages_asked_for(source, work):
    """The packages `deps.sh --build` installs on a machine that has none: dpkg-query knows no package there,
    and apt-get records what it is asked."""
    stubs = os.path.join(work, "stubs")
    os.makedirs(stubs)
    asked = os.path.join(work, "apt-get.args")
    for name, body in (("dpkg-query", "exit 1"), ("apt-get", 'echo "$@" >>"%s"' % asked), ("sudo", '"$@"')):
        with open(os.path.join(stubs, name), "w") as f:
            f.write("#!/bin/sh\n%s\n" % body)
        os.chmod(os.path.join(stubs, name), 0o755)
    env = dict(os.environ, PATH=stubs + ":" + os.environ["PATH"])
    done = run(os.path.join(source, "scripts", "deps.sh"), "--build", env=env)
    if done.returncode != 0 or not os.path.exists(asked):
        return None, done.stdout
    with open(asked) as f:
        installs = [line.split() for line in f if line.split()[:1] == ["install"]]
    return {word for line in installs for word in line[1:] if not word.startswith("-")}, done.stdout


def with_dependencies(packages):
    """The packages and everything they depend on, as far as it is installed."""
    found, todo = set(), set(packages)
    while todo:
        found |= todo
        listed = run("dpkg-query", "-W", "-f", "${Package}\t${Depends}, ${Pre-Depends}\n", *sorted(todo)).stdout
        todo = set()
        for line in listed.splitlines():
            if "\t" not in line:
                continue
            for item in re.split(r"[,|]", line.split("\t", 1)[1]):
                name = item.strip().split(" ")[0].split(":")[0]
                if name and name not in found:
                    todo.add(name)
    return found


def owners(paths):
    """The packages that own the paths (by the path or by the file it resolves to, for the merged /usr)."""
    asked = set()
    for path in paths:
        asked.update({path, os.path.realpath(path)})
    listed = run("dpkg", "-S", *sorted(asked)).stdout
    owned = {}
    for line in listed.splitlines():
        if ": /" in line:
            names, path = line.split(": ", 1)
            for name in names.split(", "):
                owned.setdefault(path, set()).add(name.split(":")[0])
    return {path: owned.get(path, set()) | owned.get(os.path.realpath(path), set()) for path in paths}


def main(source, programs):
    work = tempfile.mkdtemp(prefix="tn-build-")
    build = os.path.join(work, "build")
    failures = Checks()
    check = failures.check

    # The build's packages.
    packages, said = packages_asked_for(source, work)
    if check("deps.sh --build asks apt-get for packages", packages, said[-2000:]):
        wrong = packages & NOT_FOR_THE_BUILD
        check("deps.sh --build installs no test or benchmark package", not wrong, str(sorted(wrong)))

    # Configured as the README says, where GoogleTest and Qt Test cannot be found.
    configured = run("cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DTN_BUILD_TESTS=OFF", "-DTN_BUILD_BENCHMARKS=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                     "-DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON")
    if not check("configured without GoogleTest and Qt Test", configured.returncode == 0, configured.stdout[-3000:]):
        report(failures, "build test")

    targets = run("ninja", "-C", build, "-t", "targets", "all").stdout
    made = {os.path.basename(t) for t in re.findall(r"^(bin/[^:]+|tests/[^:]+):", targets, re.M)}
    check("the programs and their build tools only", made == set(programs) | BUILD_TOOLS,
          "extra %s, missing %s" % (sorted(made - set(programs) - BUILD_TOOLS), sorted(set(programs) - made)))
    check("no test registered", not run("ctest", "--test-dir", build, "-N").stdout.count("Test #"))

    commands = run("ninja", "-C", build, "-t", "commands", "tnserver", "tndesk").stdout.splitlines()
    compiles = [c for c in commands if " -c " in c and c.split()[-1].startswith(source)]
    links = [c for c in commands if re.search(r" -o bin/(tnserver|tndesk) ", c)]
    check("sources compiled", compiles and links, "%d compiles, %d links" % (len(compiles), len(links)))
    for flag in ("-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-Werror=format-security"):
        unhardened = [c.split()[-1] for c in compiles if flag not in c.split()]
        check("compiled with " + flag, not unhardened, str(unhardened[:3]))
    for flag in ("-z,relro", "-z,now"):
        check("linked with " + flag, all(flag in c for c in links), str(links)[:300])

    # Every header folder and library outside the tree belongs to the build's packages.
    used = set()
    for command in compiles + links:
        for word in command.split():
            path = word[2:] if word.startswith("-I") else word
            if path.startswith("/usr/") and not path.startswith(build):
                used.add(path)
        for name in re.findall(r"(?:^| )-l([\w+.-]+)", command):
            for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib"):
                if os.path.exists(os.path.join(folder, "lib%s.so" % name)):
                    used.add(os.path.join(folder, "lib%s.so" % name))
                    break
    used = {p for p in used if os.path.exists(p)}
    check("headers and libraries found", len(used) > 20, str(sorted(used)))
    if packages:
        allowed = with_dependencies(packages)
        outside = sorted("%s (%s)" % (path, ", ".join(sorted(names)) or "no package")
                         for path, names in owners(used).items() if not names & allowed)
        check("every header folder and library comes from deps.sh --build", not outside, str(outside[:10]))

    finish(failures, work, "build test")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
