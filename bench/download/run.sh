#!/bin/sh
# Download benchmark against curl; see run.py. usage: bench/download/run.sh BUILD_DIR [WORK_DIR] [ROUNDS]
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
