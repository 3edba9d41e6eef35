#!/bin/sh
# Script pages against the same output as static files; see run_pages.py.
# usage: bench/pages/run_pages.sh BUILD_DIR [WORK_DIR] [SECONDS] [ROUNDS]
exec /usr/bin/python3 "$(dirname "$0")/run_pages.py" "$@"
