#!/bin/sh
# Runs a command as the remote end of an exec: line with its standard error
# kept off the line. lrzsz's sz and rz write their progress and "rz waiting to
# receive." to standard error, which an exec: line's pty would otherwise carry
# to the program in the middle of the transfer.
#   PALVERO_COM1="exec:tools/line_peer.sh LOG rz -b"
# LOG receives the messages (appended); "-" throws them away.
if [ $# -lt 2 ]; then
  echo "usage: line_peer.sh LOG COMMAND [ARG...]" >&2
  exit 2
fi
log=$1
shift
if [ "$log" = - ]; then log=/dev/null; fi
exec "$@" 2>>"$log"
