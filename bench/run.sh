#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# What a run of certificate_decoder costs, beside the floor: bench/run.py,
# under Debian's python3.
#   bench/run.sh [--annotate]
exec python3 "$(dirname "$0")/run.py" "$@"
