# The scalar compile of a unit that includes its lane registrations
# (cmake/LaneCompile.cmake writes them), as a compiler launcher:
#
#   sh LaneUnitCompile.sh <compiler> <argument>...
#
# A registration the lane pass spelt can parse and yet name nothing the
# compiler finds from the end of the unit, which would break a build that
# nvcc takes. Such a compile is run again with each registration the
# compiler's messages point at replaced by its fallback (the macro
# CUDACPU_LANES_UNTAKEN_<i>: the kernel runs scalar, with the reason), until
# it compiles or no message points at one. A compile that succeeds costs
# nothing more.
{ out=$("$@" 2>&1 1>&3 3>&-); status=$?; } 3>&1
if [ "$status" -eq 0 ]; then
  [ -n "$out" ] && printf '%s\n' "$out" >&2
  exit 0
fi

# The unit: the source after -c, a wrapper whose last line includes the
# registrations.
source=""
previous=""
for argument in "$@"; do
  [ "$previous" = "-c" ] && source=$argument
  previous=$argument
done
include=""
[ -f "$source" ] && include=$(sed -n 's/^#include "\(.*\.inc\)"$/\1/p' "$source" | tail -n 1)
if [ -z "$include" ] || [ ! -f "$include" ]; then
  printf '%s\n' "$out" >&2
  exit "$status"
fi

taken=""
while :; do
  # The registrations whose lines the messages name: each line's
  # "#ifndef CUDACPU_LANES_UNTAKEN_<i>" ... "#endif".
  lines=$(printf '%s\n' "$out" | grep -F "$include:" | sed -n "s|^.*$include:\([0-9][0-9]*\):.*|\1|p" | sort -un)
  found=""
  for line in $lines; do
    i=$(awk -v last="$line" 'NR > last { exit } /^#ifndef CUDACPU_LANES_UNTAKEN_[0-9]+$/ { i = substr($2, 23) }
                             /^#endif/ { i = "" } END { print i }' "$include")
    if [ -n "$i" ] && ! printf ' %s ' "$taken" | grep -q " $i "; then
      found="$found $i"
      taken="$taken $i"
    fi
  done
  if [ -z "$found" ]; then
    printf '%s\n' "$out" >&2
    exit "$status"
  fi
  set -- "$@" $(for i in $found; do printf ' -DCUDACPU_LANES_UNTAKEN_%s' "$i"; done)
  { out=$("$@" 2>&1 1>&3 3>&-); status=$?; } 3>&1
  if [ "$status" -eq 0 ]; then
    [ -n "$out" ] && printf '%s\n' "$out" >&2
    printf '%s: the registrations of kernels%s do not compile; those kernels run scalar (%s)\n' \
      "$source" "$taken" "$include" >&2
    exit 0
  fi
done
