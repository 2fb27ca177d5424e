#!/bin/sh
# The demonstration is the whole fiscal day of scripts/day.sh (same options).
exec "$(dirname "$0")/day.sh" "$@"
