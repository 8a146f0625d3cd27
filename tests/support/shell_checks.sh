# SPDX-License-Identifier: GPL-3.0-or-later
# What the shell tests share; sourced, never run:
#
#   source "$here/../support/shell_checks.sh"
#
# A test sets test_label (the name a failure line gives it) before it can fail, and may define
# fail_evidence: `fail` runs it to show what there is to see (the program's output, a screenshot).

# Says why the test failed, shows the evidence and ends the script with status 1.
fail() {
  echo "FAIL (${test_label:-$(basename "$0")}): $*" >&2
  if declare -F fail_evidence >/dev/null; then fail_evidence || true; fi
  exit 1
}

# Waits up to $2 seconds (default 30) for the condition command $1 to succeed; status 1 when it
# never does.
wait_until() {
  local condition=$1 limit=${2:-30} deadline
  deadline=$(($(date +%s) + limit))
  until eval "$condition"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
