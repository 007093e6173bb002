#!/usr/bin/env bash
# Installing: `cmake --install` into a staging directory whose name holds
# blanks (as `make install DESTDIR=...` does) gives every program in bin,
# its manual page in share/man/man1 and KV.HLP in share/kv, and nothing
# else; the pages render without a warning and name every option the
# program's --help lists; the installed programs run and find KV.HLP from
# the installed tree; the uninstall script removes it all again; the Debian
# package holds the same tree and depends on the C library and ncurses.
set -euo pipefail
source "$KV_SOURCE_DIR/tests/e2e/lib.sh"
e2e_init

stage="$E2E_DIR/stage with spaces"
prefix=/usr/local
DESTDIR="$stage" cmake --install "$KV_BINARY_DIR" --prefix "$prefix" >/dev/null \
  || e2e_fail "cmake --install failed"
root="$stage$prefix"

# The tree, as paths under the prefix.
tree() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }
listing=$(tree "$root")
show_tree() { printf 'installed:\n%s\n' "$listing" >&2; }

for required in kvapply kvbrowse kvreport kvcheck kvmaint kvexport; do
  [ -x "$root/bin/$required" ] || { show_tree; e2e_fail "bin/$required not installed"; }
done
programs=$(sed -n 's|^bin/||p' <<<"$listing")
pages=$(sed -n 's|^share/man/man1/\(.*\)\.1$|\1|p' <<<"$listing")
e2e_expect_eq "$pages" "$programs" "the programs in bin and their pages in share/man/man1"
expected=$( (sed 's|^|bin/|' <<<"$programs"; echo share/kv/KV.HLP; sed 's|.*|share/man/man1/&.1|' <<<"$pages") \
  | LC_ALL=C sort)
[ "$listing" = "$expected" ] || { show_tree; e2e_fail "the installed tree holds more or less than it should"; }

# --- the manual pages -----------------------------------------------------
version=$(sed -nE 's/^project\(kvhistory VERSION ([0-9.]+).*/\1/p' "$KV_SOURCE_DIR/CMakeLists.txt")
for name in $programs; do
  page="$root/share/man/man1/$name.1"
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || e2e_fail "$name.1 renders with warnings: $warnings"
  head -n 1 "$page" | grep -qF "KV history $version" || e2e_fail "$name.1 does not carry version $version"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS"; do
    grep -q "^\.SH \"\?$section\"\?$" "$page" || e2e_fail "$name.1 has no $section section"
  done
  # Every long option of --help, written in the page as \-\-name.
  for option in $("$root/bin/$name" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -qF -- "${option//-/\\-}" "$page" || e2e_fail "$name.1 does not describe $option"
  done
done
for name in kvapply kvbrowse kvreport; do
  for word in NO_COLOR RETURN FILES EXAMPLES; do
    grep -qF "$word" "$root/share/man/man1/$name.1" || e2e_fail "$name.1 does not mention $word"
  done
done
grep -qF KVPRINTER "$root/share/man/man1/kvreport.1" || e2e_fail "kvreport.1 does not explain KVPRINTER"

# --- the installed programs work from the installed tree -----------------
e2e_expect_eq "$("$root/bin/kvapply" --version)" "kvapply (KV history) $version" "installed kvapply --version"
work="$E2E_DIR/work"
mkdir -p "$work"
cp "$KV_SOURCE_DIR/examples/run1/TALLY.TXT" "$work/TALLY.TXT"
(cd "$work" && "$root/bin/kvapply" TALLY.TXT </dev/null >/dev/null 2>&1) || e2e_fail "installed kvapply failed"
# No KV.HLP in the working directory nor in bin: F1 finds share/kv's.
[ ! -e "$work/KV.HLP" ] && [ ! -e "$root/bin/KV.HLP" ] || e2e_fail "a KV.HLP outside share/kv"
e2e_start "$work" "$root/bin/kvreport" TALLY.TXT
e2e_wait_for "Lines per page:"
e2e_send F1
e2e_wait_for "[ Help ]"
e2e_shows "not found" && e2e_fail "the installed kvreport did not find KV.HLP"
e2e_send Escape
e2e_wait_gone "[ Help ]"
e2e_send Escape
e2e_expect_eq "$(e2e_wait_exit)" 1 "installed kvreport after Esc"
e2e_stop

# --- uninstalling leaves nothing of it -----------------------------------
DESTDIR="$stage" bash "$KV_SOURCE_DIR/cmake/uninstall.sh" "$KV_BINARY_DIR/install_manifest.txt" >/dev/null
left=$(tree "$stage")
[ -z "$left" ] || e2e_fail "left after uninstalling: $left"
[ ! -d "$root/share/kv" ] || e2e_fail "share/kv left after uninstalling"

# --- the Debian package holds the same tree under /usr -------------------
package_dir="$E2E_DIR/package"
cpack --config "$KV_BINARY_DIR/CPackConfig.cmake" -G DEB -B "$package_dir" >/dev/null \
  || e2e_fail "cpack failed"
deb=$(ls "$package_dir"/*.deb)
in_package=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed -n 's|^\./usr/||p' | LC_ALL=C sort)
e2e_expect_eq "$in_package" "$listing" "the package's files under /usr"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libncursesw6 libstdc++6; do
  grep -qF "$library" <<<"$depends" || e2e_fail "the package does not depend on $library: $depends"
done
echo "PASS"
