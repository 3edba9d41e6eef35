#!/bin/sh
# Web server benchmark against nginx; see run.py. usage: bench/http/run.sh BUILD_DIR [WORK_DIR] [SECONDS] [ROUNDS]
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
