# Sourced by scripts/test and scripts/build-wheels: finds the CPythons to
# build and test with.
#
# find_pythons prints one line per CPython minor version from 3.9 to 3.14,
# "3.X PATH", with PATH empty when none was found: python3.X on PATH, else
# the newest 3.X under pyenv. A pyenv shim on PATH may stand for an
# interpreter that is not active: only one that runs counts.

python_runs() { [ -n "$1" ] && "$1" -c 'import sys' >/dev/null 2>&1; }

find_pythons() {
  local minor found
  for minor in 9 10 11 12 13 14; do
    found=$(command -v "python3.$minor" 2>/dev/null || true)
    python_runs "$found" || found=""
    if [ -z "$found" ] && command -v pyenv >/dev/null; then
      found=$(ls -d "$(pyenv root)"/versions/3."$minor".*/bin/python 2>/dev/null | sort -V | tail -n 1 || true)
      python_runs "$found" || found=""
    fi
    printf '3.%s %s\n' "$minor" "$found"
  done
}

# The "3.X" of an interpreter.
python_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'; }
